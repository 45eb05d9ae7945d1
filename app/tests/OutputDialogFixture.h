// The forms over a real decoder in a private folder holding a copy of the 10 s clip, with the
// program's folder (and so "Setup.ini") inside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/FFVideoDecoder.h"
#include "app/tests/TestIO.h"
#include "app/tests/WindowTest.h"
#include "app/windows/MainWindow.h"
#include "app/windows/OutputDialog.h"

class OutputWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("outwin_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "app");
    video_ = dir_ / "clip10.mp4";
    fs::copy_file(fs::path(STILLEX_FIXTURE_DIR) / "clip10.mp4", video_);
    forms_ = std::make_unique<TForms>(std::make_unique<FFVideoDecoder>());
    MainWindow->AppFolder = (dir_ / "app").string() + "/";
  }
  void TearDown() override {
    forms_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Open() {
    MainWindow->openDialog.Prompt = [this](TOpenDialog& d) {
      d.FileName = QString::fromStdString(video_.string());
      return true;
    };
    MainWindow->ChooseAndOpen();
    ASSERT_TRUE(MainWindow->VideoOpen());
  }
  // Shows the output dialog through the Run button and acts in it while it is up.
  void InRunDialog(std::function<void(TOutputDialog&)> action) {
    bool acted = false;
    OnNextModal([&](QWidget* modal) {
      ASSERT_EQ(modal, OutputDialog);
      acted = true;
      action(*OutputDialog);
      if (OutputDialog->isVisible()) OutputDialog->CloseClicked();
    });
    MainWindow->RunClicked();
    EXPECT_TRUE(acted);
  }
  std::string Ini() const { return ReadAll(dir_ / "app" / "Setup.ini"); }

  std::filesystem::path dir_;
  std::filesystem::path video_;
  std::unique_ptr<TForms> forms_;
};
