// Helpers for hermetic tests: a temporary folder removed afterwards,
// environment variables set for one test and restored, the process log
// captured, and the path of the test child program.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// Sets variables (nullopt removes one) and restores the old values.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void Set(std::string_view name, std::optional<std::string> value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Points the process logger at a temporary file until destroyed.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // The messages logged so far, without the date and time prefix.
  std::vector<std::string> Messages() const;

 private:
  TempDir dir_;
  std::string path_;
  void* file_;
};

// A loopback TCP port that was free a moment ago (the system's choice).
int FreePort();

// The program `stem` (with the platform's suffix) beside the running test
// executable; every executable of the build lands in one folder.
std::string SiblingExecutable(std::string_view stem);
// The test child program beside the running test executable.
std::string TestChildPath();

// Polls `pred` every 20 ms until it holds or `limit` passes; its last value.
bool Eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits at most `limit` for `child` to end; its exit status. Past the
// limit the child is ended with its tree and the error says what was
// waited for (`what`), so a hung process fails its test instead of
// holding the run to its timeout.
base::Result<int> WaitAtMost(platform::Child& child, std::chrono::milliseconds limit, std::string_view what);

// Whether `address` is "http://127.0.0.1:<port>/?code=<32 hex digits>", a
// one-time address of the browser shell (gtest's regular expressions
// differ between Linux and Windows; this reads the same on both).
bool IsOneTimeAddress(std::string_view address);

// Writes `content` to `path`, creating folders; fails the test on error.
void WriteFileOrDie(const std::string& path, std::string_view content);
std::string ReadFileOrDie(const std::string& path);

}  // namespace testsupport
