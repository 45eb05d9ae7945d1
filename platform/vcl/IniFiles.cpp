/*
 * Reads and writes INI values by loading the whole file on every call; no state is kept but the
 * file name. The text is split into lines, and Find locates a key and the last non-blank line of
 * the first section with the wanted name. Writes edit the line list and save the whole file
 * through an atomic file, keeping CRLF line ends when the first line has them. Section and key
 * names match ASCII case-insensitively.
 */
#include "platform/vcl/IniFiles.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/os/FilesAtomic.h"

namespace vcl {
namespace {

std::string_view Trim(std::string_view s) {
  // "\r" counts as blank, so CRLF lines compare without their line end.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Only ASCII A-Z are folded; every other byte must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The file's text split into lines without their "\n" (a "\r" stays with its line).
struct TLines {
  std::vector<std::string> lines;
  // Starts true so that a file which is missing or empty gets a final newline when it is written.
  bool endsWithNewline = true;
  // Decided from the first line alone.
  bool crlf = false;
};

TLines ReadLines(const std::string& fileName) {
  TLines t;
  std::ifstream f(fileName, std::ios::binary);
  // A missing or unreadable file reads as no lines: reads then return their defaults and writes
  // create the file.
  if (!f) return t;
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  std::size_t start = 0;
  // "a\nb" gives lines "a" and "b" with endsWithNewline false; "a\n" gives one line with it true.
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      t.lines.push_back(text.substr(start));
      t.endsWithNewline = false;
      break;
    }
    t.lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // A first line of "\r\n" leaves "\r", so crlf is true; an empty first line makes it false.
  t.crlf = !t.lines.empty() && !t.lines[0].empty() && t.lines[0].back() == '\r';
  return t;
}

std::string_view SectionName(std::string_view line) {
  line = Trim(line);
  // "[x" with no "]" is not a section.
  if (line.size() < 2 || line.front() != '[') return {};
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return {};
  // Text after "]" is ignored, so "[ Main ] ; note" gives "Main".
  return Trim(line.substr(1, close - 1));
}

bool IsSection(std::string_view line) {
  line = Trim(line);
  // Uses the same tests as SectionName, so the two always agree on what a header is.
  return line.size() >= 2 && line.front() == '[' && line.find(']') != std::string_view::npos;
}

// The key of a "key=value" line, empty for anything else (comments included).
std::string_view KeyOf(std::string_view line) {
  const std::string_view t = Trim(line);
  // Comment and header lines give no key even when they contain "=".
  if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return {};
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  // e.g. "  Width = 640" gives "Width".
  return Trim(line.substr(0, eq));
}

// Index of the key's line, and of the section's last line, or npos.
struct TPlace {
  std::size_t key = std::string::npos;
  std::size_t sectionEnd = std::string::npos;
};

TPlace Find(const TLines& t, const std::string& section, const std::string& ident) {
  TPlace p;
  bool inside = false;
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    const std::string& line = t.lines[i];
    if (IsSection(line)) {
      if (inside) break;  // the first section of that name is the one read and written
      inside = SameName(SectionName(line), section);
      // sectionEnd starts at the header, so a key added to an empty section goes right after the
      // header.
      if (inside) p.sectionEnd = i;
      continue;
    }
    if (!inside) continue;
    // Blank lines do not move sectionEnd, so new keys go after the last content line and before
    // any blank lines that separate sections.
    if (!Trim(line).empty()) p.sectionEnd = i;
    // The first matching key wins; reads and writes both use it and leave later duplicates alone.
    if (p.key == std::string::npos && SameName(KeyOf(line), ident)) p.key = i;
  }
  return p;
}

void WriteFile(const std::string& fileName, const TLines& t) {
  const std::filesystem::path path(fileName);
  std::error_code ec;
  // Errors here are ignored; a missing folder then shows up as the error from Open.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string text;
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    text += t.lines[i];
    // The last line gets a newline only if the file ended with one.
    if (i + 1 < t.lines.size() || t.endsWithNewline) text += '\n';
  }
  // Saved like the pictures: a failed write leaves the old file whole, and the file keeps its
  // permissions and stays where a link points.
  os::TAtomicFile file;
  int error = file.Open(fileName);
  for (std::size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t n = ::write(file.Handle(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is recorded as ENOSPC; either way the loop ends because error is no
    // longer 0.
    if (n <= 0) error = n < 0 ? errno : ENOSPC;
    done += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // Commit runs only after every byte has been written.
  if (error == 0) error = file.Commit();
  if (error != 0)
    throw EIniFileException("Unable to write to " + fileName + ": " + std::strerror(error));
}

}  // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const {
  // The file is read again on each call, so changes made since the last call are seen.
  const TLines t = ReadLines(fileName_);
  const TPlace p = Find(t, section, ident);
  if (p.key == std::string::npos) return defaultValue;
  const std::string& line = t.lines[p.key];
  // The value is everything after the first "=", so "key = a=b" gives "a=b".
  std::string_view value = Trim(std::string_view(line).substr(line.find('=') + 1));
  // Strips one pair of matching quotes: "'x'" gives x, while "\"x'" is kept as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident,
                          int defaultValue) const {
  const std::string text = ReadString(section, ident, "");
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must parse: "12" gives 12, while "12px", "", "+5" or an overflowing value give
  // the default.
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty() ? value
                                                                                : defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
  // A line break would split the value onto another line and change the file's structure, so it is
  // refused before anything is read.
  if (value.find_first_of("\r\n") != std::string::npos)
    throw EIniFileException("Unable to write to " + fileName_ + ": the value of " + ident +
                            " holds a line break");
  TLines t = ReadLines(fileName_);
  // Appends "\r" so that new lines match a CRLF file.
  const std::string eol = t.crlf ? "\r" : "";
  // The line is written as ident=value with no spaces, replacing whatever spacing the old line
  // had.
  const std::string line = ident + "=" + value + eol;
  const TPlace p = Find(t, section, ident);
  if (p.key != std::string::npos) {
    t.lines[p.key] = line;
  } else if (p.sectionEnd != std::string::npos) {
    // Inserted after the last non-blank line of the section.
    t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(p.sectionEnd) + 1, line);
  } else {
    if (!t.lines.empty() && !t.endsWithNewline) t.endsWithNewline = true;
    // The new section goes at the end of the file, under the name as given.
    t.lines.push_back("[" + section + "]" + eol);
    t.lines.push_back(line);
    t.endsWithNewline = true;
  }
  WriteFile(fileName_, t);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  // e.g. -5 is written as "-5", which ReadInteger reads back.
  WriteString(section, ident, std::to_string(value));
}

}  // namespace vcl
