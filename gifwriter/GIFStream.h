// Byte output of the GIF blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

// Writes the bytes or raises "Stream write error" when the stream refuses them.
void WriteStreamBytes(std::ostream& stream, const void* data, std::size_t count);
void WriteStreamByte(std::ostream& stream, std::uint8_t value);
// 16 bits, least significant byte first.
void WriteStreamWord(std::ostream& stream, std::uint16_t value);
