/*
 * Writes raw bytes, single bytes and little-endian 16-bit words to an output stream, and throws
 * std::runtime_error when the stream fails.
 */
#include "gifwriter/GIFStream.h"

#include <ostream>
#include <stdexcept>

void WriteStreamBytes(std::ostream& stream, const void* data, std::size_t count) {
  stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
  if (!stream) throw std::runtime_error("Stream write error");
}

void WriteStreamByte(std::ostream& stream, std::uint8_t value) {
  WriteStreamBytes(stream, &value, 1);
}

void WriteStreamWord(std::ostream& stream, std::uint16_t value) {
  // Low byte first, as GIF stores words.
  const std::uint8_t bytes[2] = {std::uint8_t(value & 0xFF), std::uint8_t(value >> 8)};
  WriteStreamBytes(stream, bytes, 2);
}
