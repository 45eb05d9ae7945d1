/*
 * Writes a picture as a binary PBM, PGM or PPM file. KindOf picks the variant from the requested
 * bits and samples and the source pixel format. EncodePxm then reads the source directly or
 * through a one-bit or 24-bit copy. It writes the header with the comments escaped, then converts
 * and writes one row at a time, reporting progress after each row.
 */
#include "writers/PxmWriter.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "writers/PutBytes.h"
#include "writers/WorkingPicture.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

// P6From24As16 widens 8-bit samples to 16 bits; P6From48 carries the source's 16-bit samples
// through.
enum class Kind { P4, P5, P6From24As16, P6From48, P6 };

// The checks run in order, so a one-bit source is always P4 whatever was asked. An 8-bit
// one-sample request is P5 even from a 48-bit source, which then goes through a 24-bit copy.
Kind KindOf(const TPicBitmap& picture, const TIOParamsVals& params) {
  int bits = params.BitsPerSample, samples = params.SamplesPerPixel;
  TPicPixelFormat f = picture.PixelFormat();
  if ((bits == 1 && samples == 1) || f == TPicPixelFormat::pf1Bit) return Kind::P4;
  if (bits == 8 && samples == 1) return Kind::P5;
  if (bits == 16 && samples == 3 && f == TPicPixelFormat::pf24Bgr) return Kind::P6From24As16;
  if (f == TPicPixelFormat::pf48Rgb) return Kind::P6From48;
  return Kind::P6;
}

// "\n# text\n" a comment; a line break inside a text starts a new comment line, so no comment
// text can end the header early.
std::string Comments(const std::vector<std::string>& comments) {
  std::string out;
  for (const std::string& text : comments) {
    out += "\n# ";
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n') {
        // A \r\n pair counts as one break, so it starts a single new comment line, not two.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\n# ";
      } else {
        out += c;
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace

void EncodePxm(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress) {
  RequireSize(picture.Width(), picture.Height(), INT_MAX, INT_MAX, "PNM");
  Kind kind = KindOf(picture, params);
  // The rows below read one-bit, 24-bit or 48-bit pixels; anything else goes through a copy.
  std::unique_ptr<TPicBitmap> copy;
  const TPicBitmap* work = &picture;
  TPicPixelFormat f = picture.PixelFormat();
  if (kind == Kind::P4) {
    TPicRGB c0, c1;
    work = &AsOneBit(picture, copy, c0, c1);
  } else if (kind != Kind::P6From48 && f != TPicPixelFormat::pf24Bgr) {
    work = &As24Bits(picture, copy);
  }

  int width = work->Width(), height = work->Height();
  // The magic's trailing space separates it from the width when there are no comments; P4 has no
  // maxval field. Example: a 2 by 3 P6 without comments gives "P6 2 3 255\n".
  const char* magic = kind == Kind::P4 ? "P4 " : kind == Kind::P5 ? "P5 " : "P6 ";
  const char* maxval = kind == Kind::P4                                       ? ""
                       : kind == Kind::P6From24As16 || kind == Kind::P6From48 ? " 65535"
                                                                              : " 255";
  std::string header = magic + Comments(params.PxmComments) + std::to_string(width) + " " +
                       std::to_string(height) + maxval + "\n";
  WriteChecked(stream, progress.Aborting, header.data(), header.size());

  // Example: a P4 row 10 pixels wide packs into (10 + 7) / 8 = 2 bytes; the 16-bit kinds take 6
  // bytes a pixel.
  std::size_t rowBytes = kind == Kind::P4   ? (static_cast<std::size_t>(width) + 7) / 8
                         : kind == Kind::P5 ? static_cast<std::size_t>(width)
                         : kind == Kind::P6 ? 3 * static_cast<std::size_t>(width)
                                            : 6 * static_cast<std::size_t>(width);
  std::vector<std::uint8_t> out(rowBytes);
  progress.Start(height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = work->ScanLine(y);
    switch (kind) {
      case Kind::P4:
        // The bitmap's 1 bits are white, the file's black.
        for (std::size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(~row[i]);
        break;
      case Kind::P5:
        // Each pixel's three bytes from the 24-bit copy go through GrayOf to become one level.
        for (int x = 0; x < width; ++x)
          out[x] =
              static_cast<std::uint8_t>(pic::GrayOf({row[3 * x], row[3 * x + 1], row[3 * x + 2]}));
        break;
      case Kind::P6From24As16:
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c) PutBig16(&out[6 * x + 2 * c], row[3 * x + 2 - c] * 257u);
        break;
      case Kind::P6From48:
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c) {
            std::uint16_t v;
            // memcpy reads the sample in host order from a possibly unaligned position; PutBig16
            // then stores it big-endian, as the format requires.
            std::memcpy(&v, row + 6 * x + 2 * c, 2);
            PutBig16(&out[6 * x + 2 * c], v);
          }
        break;
      case Kind::P6:
        for (int x = 0; x < width; ++x) {
          // The 24-bit rows hold B, G, R, while the file wants R, G, B.
          out[3 * x] = row[3 * x + 2];
          out[3 * x + 1] = row[3 * x + 1];
          out[3 * x + 2] = row[3 * x];
        }
        break;
    }
    WriteChecked(stream, progress.Aborting, out.data(), out.size());
    ++progress.RowCounter;
    progress.Report();
  }
}
