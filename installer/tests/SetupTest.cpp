#include "installer/tests/SetupTest.h"

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "installer/uninstaller/Unit1.h"
#include "platform/os/Launch.h"

void HomeTest::SetUp() {
  root = os::MakePrivateTempFolder("setup-test-");
  ASSERT_FALSE(root.empty());
  std::filesystem::create_directories(Documents());
  std::filesystem::create_directories(Desktop());
  setenv("HOME", (root + "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "home/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "home/data").c_str(), 1);
  setenv("XDG_DESKTOP_DIR", Desktop().c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", Documents().c_str(), 1);
}

void HomeTest::TearDown() {
  std::error_code error;
  std::filesystem::remove_all(root, error);
}

std::string ReadFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadLines(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file << text;
}

void RunRemoval(uninstaller::TForm1& form) {
  if (form.Terminated) return;  // the program ends before its window shows
  form.show();
  EXPECT_TRUE(QTest::qWaitFor([&form] { return !form.Timer1->isActive(); }, 60000));
}
