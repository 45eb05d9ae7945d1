// Names outside 7-bit ASCII reach the codec library as "unicode:utf8:" URLs, which the decoder
// reads through its own input context on top of plain POSIX file calls.
#pragma once

#include <cstdint>
#include <string>

struct AVIOContext;

// The name takes the "unicode" route: it has a character outside 7-bit ASCII and is no URL of a
// scheme the library reads itself.
bool NeedsUnicodeProtocol(const std::string& name);
// The string handed to the codec library for a file name.
std::string FileNameToURL(const std::string& name);
// A file name back from such a string.
std::string URLToFileName(const std::string& url);
bool IsUnicodeURL(const std::string& url);

// One file opened through the protocol, read-only; also the input of block devices.
class TUnicodeFile {
 public:
  // Opens the file a "unicode:utf8:" URL names; 0, or a negative errno code on failure.
  int Open(const std::string& url);
  // The same for a file name as it is.
  int OpenPath(const std::string& path);
  ~TUnicodeFile();
  // Bytes read, AVERROR_EOF at the end of the file, a negative code on failure.
  int Read(std::uint8_t* buffer, int size);
  // The new position, or the size for AVSEEK_SIZE (a block device's from the device); a
  // negative code on failure.
  std::int64_t Seek(std::int64_t position, int whence);
  void Close();

 private:
  int fd_ = -1;
};

// An input context of the codec library over an open TUnicodeFile; null when out of memory.
AVIOContext* OpenUnicodeIO(TUnicodeFile& file);
// Frees the context and its buffer.
void CloseUnicodeIO(AVIOContext*& context);
