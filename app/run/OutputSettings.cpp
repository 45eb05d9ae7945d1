/*
 * Keeps the output dialog's lists and rules apart from the window, and loads and stores its three
 * settings. The serial format list is built once from SerialFormats(). The animated mode gets a
 * one-entry GIF list. OptionGroupOf and ReadOutputSettings both check indexes against these lists.
 * Setup.ini's path is chosen first, then read or written through vcl::TIniFile.
 */
#include "app/run/OutputSettings.h"

#include <charconv>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "platform/vcl/IniFiles.h"

const std::vector<TFormatItem>& FormatItems(TOutputMode mode) {
  // Built on the first call and shared after that; C++11 makes this function-local static
  // initialization thread-safe.
  static const std::vector<TFormatItem> kSerial = [] {
    std::vector<TFormatItem> items;
    for (const TSerialFormat& format : SerialFormats())
      items.push_back({format.Text, format.Extension, format.Group});
    return items;
  }();
  static const std::vector<TFormatItem> kAnimated = {
      {"Animation GIF (*.gif)", "gif", TOptionGroup::Gif}};
  // Every mode other than AnimatedGif gets the serial list.
  return mode == TOutputMode::AnimatedGif ? kAnimated : kSerial;
}

TOptionGroup OptionGroupOf(TOutputMode mode, int index) {
  const auto& items = FormatItems(mode);
  if (index < 0 || index >= static_cast<int>(items.size())) return TOptionGroup::None;
  return items[index].Group;
}

const std::vector<std::string>& DelayPresets() {
  static const std::vector<std::string> kPresets = {"No Time Delay", "0.05 Sec.", "0.1 Sec.",
                                                    "0.5 Sec.",      "0.8 Sec.",  "1 Sec.",
                                                    "2 Sec.",        "5 Sec."};
  return kPresets;
}

std::string DelayOfPreset(const std::string& preset) {
  // With no blank, find gives npos and substr keeps the whole text. For example, "0.05 Sec." gives
  // "0.05", and "No Time Delay" gives "No", which does not parse.
  const std::string number = preset.substr(0, preset.find(' '));
  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A partial parse also falls back to 0, so "1x" gives "0" rather than "1". An empty number never
  // parses, so it gives 0 as well.
  if (ec != std::errc() || ptr != number.data() + number.size() || number.empty()) value = 0;
  std::ostringstream out;
  out << value;  // the shortest form: 0.05, 1, 0
  return out.str();
}

bool DelayKeyAccepted(char key) {
  return (key >= '0' && key <= '9') || key == '.' || key == '\b';
}

const std::vector<std::string>& GifQualityItems() {
  static const std::vector<std::string> kItems = {
      "Best Quality (slowest)", "Windows 256 Colors",   "Netscape 216 Colors", "GrayScale ",
      "Windows 20 Colors",      "Windows 4 GrayScale ", "Monochrome B/W"};
  return kItems;
}

const char* const kGifHint1 =
    "Output progress may take up to 100 seconds. If you want to get faster";
const char* const kGifHint2 =
    "speed and smaller file size, you can select \"Windows 256 Colors\" or ";
const char* const kGifHint3 =
    "\"Netscape 216 Colors\", but the quality is lower than \"Best Quality\".";

std::string SetupIniPath(const std::string& appFolder) {
  // access(W_OK) tests the folder with the real user id, so Setup.ini stays beside the program
  // only where that user can write there.
  if (!appFolder.empty() && ::access(appFolder.c_str(), W_OK) == 0) {
    std::string folder = appFolder;
    if (folder.back() != '/') folder += '/';
    return folder + "Setup.ini";
  }
  std::string config;
  // A relative XDG_CONFIG_HOME is ignored. Without HOME, the path becomes
  // "/.config/Stillex/Setup.ini".
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    config = std::string(home != nullptr ? home : "") + "/.config";
  }
  return config + "/Stillex/Setup.ini";
}

TOutputSettings ReadOutputSettings(const std::string& iniPath) {
  const vcl::TIniFile ini(iniPath);
  TOutputSettings s;
  s.OutputDir = ini.ReadString("Setup", "OutputDir", "");
  // Any stored text other than "0", such as "1" or "yes", means To Folder.
  s.ToFolder = ini.ReadString("Setup", "OutputOption", "0") != "0";
  s.OutputFormat = ini.ReadInteger("Setup", "OutputFormat", 0);
  const int count = static_cast<int>(FormatItems(TOutputMode::SerialPictures).size());
  // A stored index outside the serial list falls back to 0. For example, 99, or -1 from a
  // hand-edited file, selects the first format.
  if (s.OutputFormat < 0 || s.OutputFormat >= count) s.OutputFormat = 0;
  return s;
}

void WriteOutputSettings(const std::string& iniPath, const TOutputSettings& settings) {
  vcl::TIniFile ini(iniPath);
  ini.WriteString("Setup", "OutputDir", settings.OutputDir);
  ini.WriteString("Setup", "OutputOption", settings.ToFolder ? "1" : "0");
  ini.WriteInteger("Setup", "OutputFormat", settings.OutputFormat);
}
