// The PCX and DCX writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

void EncodePcx(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress);
// Puts the picture into the DCX container that the stream holds from its start (an empty
// stream starts one) as page Params.DcxPageIndex, and rewrites the stream.
void EncodeDcx(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress);

// Exchanges the first and third byte of `count` three-byte entries.
void SwapRedBlue(std::uint8_t* entries, int count);

// Codes `count` bytes taken every `step` bytes from input + offset; returns the coded length
// (at most 2 x count + 1, a 0 added for an odd count).
int PcxRleLine(std::uint8_t* out, const std::uint8_t* input, int count, int step, int offset);

constexpr std::uint32_t kDcxMagic = 987654321;
// True when the stream holds a container at its position: the magic and offsets all below the
// stream's size. The position is restored.
bool IsDcxStream(vcl::TStream& stream);
// The offset table after the magic: up to its first 0, at most 1024 entries.
std::vector<std::uint32_t> ReadDcxOffsets(vcl::TStream& stream);
// Each page's size: to the nearest higher offset of another page, or to the stream's end.
std::vector<std::uint32_t> DcxPageSizes(const std::vector<std::uint32_t>& offsets,
                                        std::int64_t streamSize);
