// The output dialog's lists and rules without the window: the format list of each output mode
// and the option group each format shows, the delay presets and the delay edit's key filter,
// and the settings file "Setup.ini".
#pragma once

#include <string>
#include <vector>

#include "app/run/ExtractionRun.h"
#include "app/run/SaveTable.h"

struct TFormatItem {
  const char* Text;
  const char* Extension;
  TOptionGroup Group;
};

// The format list of a mode, in list order (the index is what the run and "Setup.ini" use).
const std::vector<TFormatItem>& FormatItems(TOutputMode mode);
// The option group of the selected index; None for an index outside the list.
TOptionGroup OptionGroupOf(TOutputMode mode, int index);

// The delay presets of the animated GIF group and its default ("0.1 Sec.").
const std::vector<std::string>& DelayPresets();
constexpr int kDefaultDelayPreset = 2;
// A preset's text up to its first blank as a number in its shortest form; "0" when it is not
// one ("No Time Delay").
std::string DelayOfPreset(const std::string& preset);
// Whether a typed character reaches the delay edit: digits, "." and backspace only.
bool DelayKeyAccepted(char key);

// The animated GIF quality list and the hint lines shown with the animated GIF group.
const std::vector<std::string>& GifQualityItems();
extern const char* const kGifHint1;
extern const char* const kGifHint2;
extern const char* const kGifHint3;

// The three values "Setup.ini" keeps, section "Setup".
struct TOutputSettings {
  std::string OutputDir;  // "OutputDir": the folder edit
  bool ToFolder = false;  // "OutputOption": "0" Original Image Folder, anything else To Folder
  int OutputFormat = 0;   // "OutputFormat": the format list's index
};

// "Setup.ini" in the program's folder when that folder is writable, else in
// $XDG_CONFIG_HOME/Stillex/ (default ~/.config/Stillex/).
std::string SetupIniPath(const std::string& appFolder);

// Missing file or keys give the defaults; an "OutputFormat" that is no index of the serial
// list selects the first format.
TOutputSettings ReadOutputSettings(const std::string& iniPath);
// Writes the three keys and keeps everything else in the file; raises vcl::EIniFileException.
void WriteOutputSettings(const std::string& iniPath, const TOutputSettings& settings);
