// The TIFF writer: one picture as a little-endian TIFF page, a new file or a page linked into
// an existing one; without a picture only the tag structure (the body of an EXIF block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

// Returns 1 for a new file, the number of pages after the new one for an append, 0 when an
// append finds no little-endian TIFF (the abort flag is then set). An empty picture raises
// EPicException. The normalised BitsPerSample, SamplesPerPixel, TiffPhotometric and
// TiffCompression stay in the record.
std::uint32_t EncodeTiff(vcl::TStream& stream, bool append, const pic::TPicBitmap* picture,
                         TIOParamsVals& params, TPicWriterProgress& progress);

// One row coded as PackBits: runs of 4 to 128 equal bytes as a run, the rest as literals of
// at most 128 bytes.
void PackBitsRow(const std::uint8_t* row, std::size_t n, std::vector<std::uint8_t>& out);

// The real number x as a rational: the denominator 1000000, divided by 10 while x times it
// is above 2147483640; the numerator rounded to nearest, halves to even.
void TiffRational(double x, std::uint32_t& numerator, std::uint32_t& denominator);

// The entries of one IFD. Values of up to four bytes stand in the entry; longer ones are
// written to the stream when the entry is made, at an even offset from the TIFF's start.
class TTiffEntries {
 public:
  enum Type : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    Undefined = 7
  };

  TTiffEntries(vcl::TStream& stream, std::int64_t base, bool* aborting)
      : stream_(stream), base_(base), aborting_(aborting) {}

  void AddShort(std::uint16_t tag, int value) { AddShorts(tag, {value}); }
  void AddShorts(std::uint16_t tag, const std::vector<int>& values);
  void AddLong(std::uint16_t tag, std::uint32_t value) { AddLongs(tag, {value}); }
  void AddLongs(std::uint16_t tag, const std::vector<std::uint32_t>& values);
  // Numerator and denominator as given.
  void AddRational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator);
  // Each value by TiffRational.
  void AddRationals(std::uint16_t tag, const std::vector<double>& values);
  // No entry for an empty text; 1 to 4 characters in the entry without a terminator, longer
  // ones out of line with one.
  void AddAscii(std::uint16_t tag, const std::string& text);
  // Always an entry, the first four characters in it at most.
  void AddAsciiInEntry(std::uint16_t tag, const std::string& text);
  // Bytes of any type counted in bytes: in the entry when four or fewer.
  void AddBytes(std::uint16_t tag, Type type, const std::vector<std::uint8_t>& bytes);
  // UTF-16 little-endian with two zero bytes, as BYTE, always out of line.
  void AddUtf16(std::uint16_t tag, const std::u16string& text);

  // Offset from the TIFF's start of the stream's position, after a pad byte when it is odd.
  std::uint32_t EvenPosition();
  std::uint32_t Offset() { return static_cast<std::uint32_t>(stream_.Position() - base_); }
  // Writes the IFD at the next even position (entries sorted by tag) and returns its offset.
  std::uint32_t WriteIfd(std::uint32_t next);
  bool* Aborting() const { return aborting_; }
  vcl::TStream& Stream() const { return stream_; }
  std::int64_t Base() const { return base_; }

 private:
  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint8_t value[4];
  };
  void Add(std::uint16_t tag, Type type, std::uint32_t count, const std::vector<std::uint8_t>& data,
           bool outOfLine);

  vcl::TStream& stream_;
  std::int64_t base_;
  bool* aborting_;
  std::vector<Entry> entries_;
};
