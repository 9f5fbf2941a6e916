// nimbo-adapter started as a child process in front of a given upstream,
// for tests that drive the adapter from outside. Stops it on destruction.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"

namespace testsupport {

class AdapterProcess {
 public:
  // Starts nimbo-adapter on a free port with `extra_env` added to ours.
  AdapterProcess(const std::string& target, const std::vector<std::string>& extra_env = {}) {
    auto out = platform::OutputFile::OpenAppend(dir_.Join("stdout.txt"));
    if (!out) return;
    auto env = platform::Environment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    auto child = platform::Child::Start({.exe = Path(),
                                         .args = {"--port", "0", "--target", target, "--log",
                                                  dir_.Join("adapter.log")},
                                         .env = env,
                                         .output = &*out});
    if (!child) return;
    child_.emplace(std::move(*child));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      const std::string text = base::ReadFile(dir_.Join("stdout.txt")).value_or("");
      std::sscanf(text.c_str(), "listening on 127.0.0.1:%d\n", &port_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static std::string Path() { return SiblingExecutable("nimbo-adapter"); }

  // 0 when the adapter did not come up.
  int Port() const { return port_; }
  std::string URL(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }
  std::string Log() const { return base::ReadFile(dir_.Join("adapter.log")).value_or(""); }
  // Stops the adapter with SIGTERM; its exit code.
  int Stop() {
    if (!child_) return -2;
    (void)child_->Terminate();
    const int code = child_->Wait().value_or(-2);
    child_.reset();
    return code;
  }

 private:
  TempDir dir_;
  std::optional<platform::Child> child_;
  int port_ = 0;
};

}  // namespace testsupport
