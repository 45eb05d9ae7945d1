/*
 * Builds freedesktop entry text from a TDesktopEntry and reads the program or address back out of
 * such text. DesktopEntryText chooses an Application entry when the target is not an address and
 * is an executable regular file, and a Link entry otherwise, passing every value through
 * StringValue. WriteDesktopEntry writes that text through WriteFileNoFollow. DesktopEntryTarget
 * undoes the layers in reverse order: UnescapedValue first, then ExecProgram's unquoting or
 * FilePath's percent decoding.
 */
#include "platform/os/DesktopEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/os/Files.h"

namespace os {

namespace {

// Escapes of every string value: backslash and the control characters a line cannot hold.
std::string StringValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One Exec argument, quoted so blanks and the reserved characters reach the program as they are.
std::string ExecArgument(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // '%' starts an Exec field code, so it is doubled; "50%" becomes "50%%", and ExecProgram
    // halves it again.
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string FileUrl(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool IsProgram(const std::string& target) {
  struct stat info {};
  return stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(target.c_str(), X_OK) == 0;
}

}  // namespace

std::string DesktopEntryText(const TDesktopEntry& entry) {
  std::string text = "[Desktop Entry]\n";
  // Any "://" makes the target an address, even when a file of that name exists.
  bool address = entry.target.find("://") != std::string::npos;
  if (!address && IsProgram(entry.target)) {
    text += "Type=Application\n";
    text += "Name=" + StringValue(entry.name) + "\n";
    std::string exec = ExecArgument(entry.target);
    // The arguments go in as given, without ExecArgument's quoting.
    if (!entry.arguments.empty()) exec += " " + entry.arguments;
    // A backslash in the program path is escaped twice. ExecArgument turns "\" into "\\", and
    // StringValue turns that into "\\\\"; the reading side undoes each step.
    text += "Exec=" + StringValue(exec) + "\n";
    if (!entry.workingFolder.empty()) text += "Path=" + StringValue(entry.workingFolder) + "\n";
  } else {
    text += "Type=Link\n";
    text += "Name=" + StringValue(entry.name) + "\n";
    text += "URL=" + StringValue(address ? entry.target : FileUrl(entry.target)) + "\n";
  }
  if (!entry.description.empty()) text += "Comment=" + StringValue(entry.description) + "\n";
  return text;
}

void WriteDesktopEntry(const std::string& fileName, const TDesktopEntry& entry,
                       const TMaking& making) {
  WriteFileNoFollow(fileName, DesktopEntryText(entry), 0755, making);
}

namespace {

std::string UnescapedValue(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone trailing backslash is kept. An unknown escape yields the character after the
    // backslash.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char c = value[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The program: the first argument of the command line, quoted or not.
std::string ExecProgram(const std::string& exec) {
  std::string out;
  // Unquoted, the program runs up to the first space, or is the whole string when there is none.
  if (exec.empty() || exec.front() != '"') {
    out = exec.substr(0, exec.find(' '));
  } else {
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      // The backslash is dropped and the next character kept, so an escaped quote does not end the
      // argument.
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      out += exec[i];
    }
  }
  std::string plain;
  // Collapses "%%" back to "%".
  for (std::size_t i = 0; i < out.size(); ++i) {
    plain += out[i];
    if (out[i] == '%' && i + 1 < out.size() && out[i + 1] == '%') ++i;
  }
  return plain;
}

std::string FilePath(const std::string& url) {
  std::string out;
  for (std::size_t i = 7; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() &&
        std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

}  // namespace

std::string DesktopEntryTarget(const std::string& text) {
  for (const std::string& line : Lines(text)) {
    // The first Exec or URL line decides; the Type line is not consulted.
    if (line.rfind("Exec=", 0) == 0) return ExecProgram(UnescapedValue(line.substr(5)));
    if (line.rfind("URL=", 0) == 0) {
      std::string url = UnescapedValue(line.substr(4));
      return url.rfind("file://", 0) == 0 ? FilePath(url) : url;
    }
  }
  return "";
}

}  // namespace os
