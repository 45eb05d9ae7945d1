// Helpers of the installer's tests: a private home with its XDG folders, and a prompt that
// records every box and gives a chosen answer.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <string>
#include <vector>

#include "installer/Tip.h"

// Box texts show as text when a test fails.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace uninstaller {
class TForm1;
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

std::string ReadFile(const std::string& name);
// The lines without their ends ("\r\n" or "\n").
std::vector<std::string> ReadLines(const std::string& name);
void WriteFile(const std::string& name, const std::string& text);
// Shows the uninstaller as its program does and waits until the removal run has fired.
void RunRemoval(uninstaller::TForm1& form);
