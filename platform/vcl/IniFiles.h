// An ini file in the manner of the VCL's TIniFile: every write goes to the file at once, and
// whatever the file holds besides the written value (other keys, sections, comments, blank
// lines, line endings) is kept as it was. Section and key names compare without regard to case.
#pragma once

#include <stdexcept>
#include <string>

namespace vcl {

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const { return fileName_; }

  // The value, trimmed and without one pair of enclosing quotes; the default when the file,
  // the section or the key is missing.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) const;
  // The value as a decimal integer; the default when it is missing or not one.
  int ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const;

  // Writes one value, creating the file and its folder when needed. Raises EIniFileException
  // when the file cannot be written or the value holds a line break; the file is then as it was.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int value);

 private:
  std::string fileName_;
};

}  // namespace vcl
