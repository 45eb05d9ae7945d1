#include "platform/os/DesktopEntry.h"

#include <sys/stat.h>
#include <unistd.h>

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
  bool address = entry.target.find("://") != std::string::npos;
  if (!address && IsProgram(entry.target)) {
    text += "Type=Application\n";
    text += "Name=" + StringValue(entry.name) + "\n";
    std::string exec = ExecArgument(entry.target);
    if (!entry.arguments.empty()) exec += " " + entry.arguments;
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

void WriteDesktopEntry(const std::string& fileName, const TDesktopEntry& entry) {
  WriteFileNoFollow(fileName, DesktopEntryText(entry), 0755);
}

}  // namespace os
