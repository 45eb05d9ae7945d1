// The launch tests' probe: the launch_probe program (built beside the tests) in a folder every
// user can reach, started through a launch function, and what it reported of itself.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Launch.h"

struct TProbeReport {
  bool ran = false;
  std::vector<uid_t> uids;  // real, effective, saved
  std::vector<gid_t> gids;
  std::vector<gid_t> groups;
  std::map<int, std::string> fds;  // what each descriptor leads to
  std::string cwd;
  std::vector<std::string> env;
};

class TLaunchProbe {
 public:
  TLaunchProbe() {
    folder_ = os::MakePrivateTempFolder("launch-probe-");
    if (folder_.empty()) return;
    chmod(folder_.c_str(), 0755);
    std::error_code error;
    if (!std::filesystem::copy_file(STILLEX_BINARY_DIR "/installer/launch_probe", Path(), error)) {
      ADD_FAILURE() << "no launch_probe beside the tests: " << error.message();
      return;
    }
    chmod(Path().c_str(), 0755);
    std::filesystem::create_directory(folder_ + "out");
    chmod((folder_ + "out").c_str(), 01777);
  }
  ~TLaunchProbe() {
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
  }
  TLaunchProbe(const TLaunchProbe&) = delete;
  TLaunchProbe& operator=(const TLaunchProbe&) = delete;

  // The folder, with "/" appended.
  const std::string& Folder() const { return folder_; }
  std::string Path() const { return folder_ + "launch_probe"; }

  // Starts the probe through the launch function and waits for its report, 20 s at most.
  TProbeReport Run(const std::function<bool(const std::string&)>& launch) const {
    TProbeReport report;
    std::string file = folder_ + "out/report";
    std::error_code error;
    std::filesystem::remove(file, error);
    if (folder_.empty() || !launch(Path())) return report;
    for (int i = 0; i < 2000 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      report.ran = true;
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "uid") {
        for (uid_t id; words >> id;) report.uids.push_back(id);
      } else if (key == "gid") {
        for (gid_t id; words >> id;) report.gids.push_back(id);
      } else if (key == "groups") {
        for (gid_t id; words >> id;) report.groups.push_back(id);
      } else if (key == "fd") {
        int fd = -1;
        words >> fd;
        std::string target;
        std::getline(words, target);
        report.fds[fd] = target.empty() ? "" : target.substr(1);
      } else if (key == "cwd") {
        report.cwd = line.substr(4);
      } else if (key == "env") {
        report.env.push_back(line.substr(4));
      }
    }
    return report;
  }

 private:
  std::string folder_;
};
