/*
 * Writes pictures as PCX and bundles PCX pages into DCX containers. EncodePcx picks a depth and
 * turns the picture into 1-bit or 24-bit rows. For 4 and 8 bits it builds the palette through
 * TPicQuantizer. It then writes the 128-byte header and each line, run-length coded or padded,
 * with an 8-bit palette after the lines. EncodeDcx reads an existing container's offsets from the
 * stream's start, builds a new container in memory with the picture inserted among the old pages,
 * and then replaces the stream's contents with it.
 */
#include "writers/PcxWriter.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "writers/PicQuantizer.h"
#include "writers/PutBytes.h"
#include "writers/WorkingPicture.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

// Bytes() views palette arrays as packed three-byte entries; the header takes 16 of them as 48
// bytes.
static_assert(sizeof(TPicRGB) == 3, "palette entries are three bytes");

namespace {

// Bits per pixel asked for; depths the format does not have fall back to 8 bits with a palette
// (one sample) or 24 bits.
int DepthOf(const TIOParamsVals& params) {
  if (params.BitsPerSample == 1) return 1;
  int depth = params.BitsPerSample * params.SamplesPerPixel;
  if (depth == 4 || depth == 8 || depth == 24) return depth;
  // Examples: 1 bit gives 1; 4 × 1 gives 4; 8 × 3 gives 24; 16 × 1 falls back to 8; 16 × 3 falls
  // back to 24.
  return params.SamplesPerPixel == 1 ? 8 : 24;
}

std::uint8_t* Bytes(TPicRGB* entries) {
  return reinterpret_cast<std::uint8_t*>(entries);
}

}  // namespace

void SwapRedBlue(std::uint8_t* entries, int count) {
  // The palettes built here hold blue first, while the file stores red first.
  for (int i = 0; i < count; ++i) std::swap(entries[3 * i], entries[3 * i + 2]);
}

int PcxRleLine(std::uint8_t* out, const std::uint8_t* input, int count, int step, int offset) {
  const std::uint8_t* in = input + offset;
  int o = 0, i = 0;
  while (i < count) {
    std::uint8_t v = in[static_cast<std::size_t>(i) * step];
    int run = 1;
    while (run < 63 && i + run < count && in[static_cast<std::size_t>(i + run) * step] == v) ++run;
    // A single byte of 0xC0 or more also gets a count byte, or a reader would take it for a count.
    // For example, 5, 5, 5, 200 codes as 0xC3, 5, 0xC1, 200.
    if (run >= 2 || v >= 0xC0) out[o++] = static_cast<std::uint8_t>(0xC0 + run);
    out[o++] = v;
    i += run;
  }
  // The extra literal 0 decodes as one more byte, bringing an odd count up to an even line length.
  if (count % 2 != 0) out[o++] = 0;
  return o;
}

void EncodePcx(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress) {
  int depth = DepthOf(params);
  // The header holds width - 1, height - 1 and the even bytes per line in 16 bits each.
  RequireSize(picture.Width(), picture.Height(), depth == 1 || depth == 4 ? 65536 : 65534, 65536,
              "PCX");
  std::unique_ptr<TPicBitmap> copy;
  TPicRGB colour0, colour1;
  const TPicBitmap& work =
      depth == 1 ? AsOneBit(picture, copy, colour0, colour1) : As24Bits(picture, copy);
  int width = work.Width(), height = work.Height();
  int planes = depth == 24 ? 3 : 1;
  // For width 13 this gives 2 bytes at 1 bit, 7 bytes at 4 bits (padded to 8), and 13 bytes at 8
  // or 24 bits (padded to 14 per plane).
  int lineBytes = depth == 1 ? (width + 7) / 8 : depth == 4 ? (width + 1) / 2 : width;
  lineBytes += lineBytes % 2;

  std::array<TPicRGB, 16> headerPalette{};
  std::array<TPicRGB, 256> palette{};
  std::unique_ptr<TPicQuantizer> quantizer;
  // 1-bit pictures carry their two colours in the header palette and 4-bit pictures use all 16
  // entries. 8-bit pictures write their 256 entries after the lines, and 24-bit pictures leave the
  // header palette zero.
  if (depth == 1) {
    headerPalette[0] = colour0;
    headerPalette[1] = colour1;
    SwapRedBlue(Bytes(headerPalette.data()), 2);
  } else if (depth == 4) {
    quantizer = std::make_unique<TPicQuantizer>(work, headerPalette.data(), 16);
    SwapRedBlue(Bytes(headerPalette.data()), 16);
  } else if (depth == 8) {
    quantizer = std::make_unique<TPicQuantizer>(work, palette.data(), 256);
    SwapRedBlue(Bytes(palette.data()), 256);
  }

  std::vector<std::uint8_t> h;
  // The leading 10 comes first, then the version, 1 when run-length coded, and bits per plane (8
  // for the three planes of 24 bits). The window from 0,0 to width − 1, height − 1 and the
  // resolution follow.
  h.insert(h.end(), {10, static_cast<std::uint8_t>(params.PcxVersion),
                     static_cast<std::uint8_t>(params.PcxCompressed ? 1 : 0),
                     static_cast<std::uint8_t>(depth == 24 ? 8 : depth)});
  Put16(h, 0);
  Put16(h, 0);
  Put16(h, static_cast<unsigned>(width - 1));
  Put16(h, static_cast<unsigned>(height - 1));
  Put16(h, static_cast<unsigned>(params.DpiX));
  Put16(h, static_cast<unsigned>(params.DpiY));
  h.insert(h.end(), Bytes(headerPalette.data()), Bytes(headerPalette.data()) + 48);
  // A zero byte, then the plane count.
  h.insert(h.end(), {0, static_cast<std::uint8_t>(planes)});
  Put16(h, static_cast<unsigned>(lineBytes));
  // This field is 1 for palette pictures and 0 for 24 bits; resize then pads the header to 128
  // bytes.
  Put16(h, depth == 24 ? 0 : 1);
  h.resize(128, 0);
  WriteChecked(stream, progress.Aborting, h.data(), h.size());

  // out must hold the worst coded line, 2 × count + 1 bytes with count at most width; 3 × width +
  // 8 covers that and a padded raw line.
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) + 8);
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(width) + 8);
  auto put = [&](const std::uint8_t* data, int count, int step, int offset, int padTo) {
    int n;
    if (params.PcxCompressed) {
      // Coded lines are not padded to lineBytes, because PcxRleLine's extra 0 for an odd count
      // already brings every count to lineBytes. For example, a 13-pixel plane codes 13 bytes plus
      // the 0.
      n = PcxRleLine(out.data(), data, count, step, offset);
    } else {
      std::fill(out.begin(), out.begin() + padTo, 0);
      for (int i = 0; i < count; ++i) out[i] = data[static_cast<std::size_t>(i) * step + offset];
      n = padTo;
    }
    WriteChecked(stream, progress.Aborting, out.data(), static_cast<std::size_t>(n));
  };
  progress.Start(height);
  for (int y = 0; y < height; ++y) {
    // RowCounter is set before the row is written, so it counts only finished rows.
    progress.RowCounter = y;
    progress.Report();
    if (progress.Aborted()) break;
    const std::uint8_t* row = work.ScanLine(y);
    if (depth == 1) {
      put(row, (width + 7) / 8, 1, 0, lineBytes);
    } else if (depth == 24) {
      // Offsets 2, 1 and 0 of the BGR row give the red, green and blue planes, in that order.
      for (int offset : {2, 1, 0}) put(row, width, 3, offset, lineBytes);
    } else {
      for (int x = 0; x < width; ++x)
        indices[x] = static_cast<std::uint8_t>(
            quantizer->ColorToIndex({row[3 * x], row[3 * x + 1], row[3 * x + 2]}));
      if (depth == 4) {
        // Packing in place works because the byte written, at x/2, never lies ahead of the two
        // indices still to be read.
        for (int x = 0; x < width; x += 2)
          indices[x / 2] = static_cast<std::uint8_t>(indices[x] << 4 |
                                                     (x + 1 < width ? indices[x + 1] & 0x0F : 0));
        put(indices.data(), (width + 1) / 2, 1, 0, lineBytes);
      } else {
        put(indices.data(), width, 1, 0, lineBytes);
      }
    }
  }
  // After an abort the palette is left out, and the file ends after the last line written.
  if (depth == 8 && !progress.Aborted()) {
    // The byte 12 marks the 768 palette bytes that follow at the file's end.
    const std::uint8_t kPaletteFollows = 12;
    WriteChecked(stream, progress.Aborting, &kPaletteFollows, 1);
    WriteChecked(stream, progress.Aborting, palette.data(), 768);
  }
}

std::vector<std::uint32_t> ReadDcxOffsets(vcl::TStream& stream) {
  std::vector<std::uint32_t> offsets;
  std::uint8_t b[4];
  while (offsets.size() < 1024 && stream.Read(b, 4) == 4) {
    // Entries are little-endian 32-bit values; a 0 entry ends the table and is consumed.
    std::uint32_t v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    if (v == 0) break;
    offsets.push_back(v);
  }
  return offsets;
}

bool IsDcxStream(vcl::TStream& stream) {
  std::int64_t position = stream.Position();
  std::int64_t size = stream.Size();
  std::uint8_t b[4];
  bool ok = stream.Read(b, 4) == 4 &&
            (b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24) == kDcxMagic;
  if (ok) {
    for (std::uint32_t offset : ReadDcxOffsets(stream))
      if (offset >= size) ok = false;
  }
  // The position is restored whether or not the check passes, so callers must skip the magic
  // themselves.
  stream.SetPosition(position);
  return ok;
}

// Example: offsets 100, 5000 and 2000 in an 8000-byte stream give sizes 1900, 3000 and 3000; an
// offset at or past the end gives 0.
std::vector<std::uint32_t> DcxPageSizes(const std::vector<std::uint32_t>& offsets,
                                        std::int64_t streamSize) {
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t offset : offsets) {
    std::int64_t end = streamSize;
    for (std::uint32_t other : offsets)
      if (other > offset && other < end) end = other;
    sizes.push_back(static_cast<std::uint32_t>(std::max<std::int64_t>(end - offset, 0)));
  }
  return sizes;
}

namespace {

// Empties the stream so that the container written next is all it holds.
void Truncate(vcl::TStream& stream) {
  if (auto* memory = dynamic_cast<vcl::TMemoryStream*>(&stream))
    memory->SetSize(0);
  else if (auto* file = dynamic_cast<vcl::THandleStream*>(&stream))
    (void)::ftruncate(file->Handle(), 0);
  stream.SetPosition(0);
}

}  // namespace

void EncodeDcx(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress) {
  std::vector<std::uint32_t> offsets, sizes;
  std::int64_t size = stream.Size();
  // An empty stream starts a new container with no old pages.
  if (size != 0) {
    // The container is read from the stream's start, where it is written, wherever an
    // earlier write left the position.
    stream.SetPosition(0);
    if (!IsDcxStream(stream)) {
      // A non-empty stream that is not a container is left untouched, and the write is abandoned
      // through the progress record.
      progress.Abort();
      return;
    }
    // Skips the magic, since IsDcxStream put the position back at 0.
    stream.Seek(4, vcl::TSeekOrigin::soCurrent);
    offsets = ReadDcxOffsets(stream);
    sizes = DcxPageSizes(offsets, size);
  }
  int n = static_cast<int>(offsets.size());
  // A page index past the pages puts the picture last, a negative one first.
  int at = std::clamp(params.DcxPageIndex, 0, n);

  vcl::TMemoryStream container;
  std::vector<std::uint8_t> table;
  Put32(table, kDcxMagic);
  // Makes room for the magic, one entry per old page plus the new one, and a zero end entry; with
  // 2 old pages that is 4 + 4 × 4 = 20 bytes. These zeros go out first as placeholders.
  table.resize(4 + 4 * (static_cast<std::size_t>(n) + 2), 0);
  container.WriteBuffer(table.data(), table.size());
  std::size_t entry = 4;
  // Stores the container's current position as the next little-endian entry, so entries follow the
  // order in which pages are written.
  auto record = [&] {
    auto v = static_cast<std::uint32_t>(container.Position());
    for (int i = 0; i < 4; ++i) table[entry + i] = static_cast<std::uint8_t>(v >> (8 * i));
    entry += 4;
  };
  std::vector<std::uint8_t> page;
  for (int p = 0; p <= n; ++p) {
    // The new page goes in before old page at, or after all of them when at equals n.
    if (p == at) {
      record();
      EncodePcx(container, picture, params, progress);
    }
    if (p < n) {
      record();
      page.resize(sizes[p]);
      stream.SetPosition(offsets[p]);
      // A short read shrinks the page to the bytes actually read.
      page.resize(stream.Read(page.data(), page.size()));
      container.WriteBuffer(page.data(), page.size());
    }
  }
  // The table can be filled only once every position is known; it is then copied over the
  // placeholder at the container's start.
  std::memcpy(container.Memory(), table.data(), table.size());

  // The whole stream is replaced, even though the old pages were read from it above.
  Truncate(stream);
  WriteChecked(stream, progress.Aborting, container.Memory(),
               static_cast<std::size_t>(container.Size()));
}
