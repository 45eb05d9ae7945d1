// Helpers of the installer's tests: a private home with its XDG folders, and a prompt that
// records every box and gives a chosen answer.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QMessageBox>
#include <string>
#include <vector>

#include "installer/Tip.h"

// Box texts show as text when a test fails.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace uninstaller {
class TUninstallWindow;
}

struct TPromptLog {
  std::vector<TTipRequest> boxes;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  TPrompt Prompt() {
    return [this](QWidget*, const TTipRequest& request) {
      boxes.push_back(request);
      return request.buttons.testFlag(answer) ? answer : QMessageBox::Ok;
    };
  }
  std::vector<QString> Texts() const {
    std::vector<QString> texts;
    for (const auto& box : boxes) texts.push_back(box.text);
    return texts;
  }
};

// A temporary home: documents, desktop and the applications folder all inside it.
class HomeTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string root;  // with "/" appended
  std::string Documents() const { return root + "home/Documents"; }
  std::string Desktop() const { return root + "home/Desktop"; }
  std::string Programs() const { return root + "home/data/applications/"; }
};

// Files that must survive: their bytes, mode and owner, and no new names beside them.
class TDecoys {
 public:
  std::string Plant(const std::string& path, std::string text = "");
  void ExpectIntact() const;

 private:
  struct TDecoy {
    std::string path;
    std::string text;
    uid_t owner;
  };
  std::vector<TDecoy> decoys_;
};

std::string ReadFile(const std::string& name);
// The lines without their ends ("\r\n" or "\n").
std::vector<std::string> ReadLines(const std::string& name);
void WriteFile(const std::string& name, const std::string& text);
// Every name under the folders, links not followed, each with its type, mode, owner and content
// (a file's size and digest, a link's target); none for a folder that is missing.
std::vector<std::string> Contents(const std::vector<std::string>& folders);
// The names under the folder that are no folder: files, links and the like.
std::vector<std::string> FilesUnder(const std::string& folder);
// Sets or clears a flag of the file or folder (FS_IMMUTABLE_FL, FS_APPEND_FL), as chattr does;
// false where the file system or the process cannot.
bool SetFileFlag(const std::string& path, int flag, bool on);
// Shows the uninstaller as its program does and waits until the removal run has fired.
void RunRemoval(uninstaller::TUninstallWindow& form);
// The uninstaller of the install in folder, started as its menu entry starts it; the boxes it
// showed. atOnce starts the removal as soon as the window shows, not a second after.
std::vector<QString> UninstallFrom(const std::string& folder, bool atOnce = false);
