#include "testing/support.h"

#include "net/server.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/log.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace testsupport {

TempDir::TempDir() {
  std::random_device rd;
  const auto root = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = root / fmt::format("tnd-test-{:016x}",
                                        (std::uint64_t{rd()} << 32) | rd());
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a name clash leads to
    // another draw and not to a shared folder.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = base::PathText(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(base::FsPath(path_), ec);
}

std::string TempDir::Join(std::string_view name) const {
  return base::JoinPath({path_, name});
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) platform::SetEnv(name, value);
}

void ScopedEnv::Set(std::string_view name, std::optional<std::string> value) {
  const std::string key(name);
  // Only the first Set of a name saves the old value: after setting X to 1 and then 2, the
  // destructor restores what X was before 1.
  if (!saved_.contains(key)) saved_[key] = platform::GetEnv(key);
  platform::SetEnv(key, value);
}

LogCapture::LogCapture() : path_(dir_.Join("log.txt")) {
  auto f = platform::OpenAppendStream(path_);
  if (!f) throw std::runtime_error(f.error().Message());
  file_ = *f;
  base::ProcessLogger().SetOutput(static_cast<std::FILE*>(file_));
}

LogCapture::~LogCapture() {
  // The logger lets go of the stream before it is closed; otherwise a later log line would write
  // to a closed FILE.
  base::ProcessLogger().SetOutput(nullptr);
  std::fclose(static_cast<std::FILE*>(file_));
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> out;
  const std::string text = base::ReadFile(path_).value_or("");
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // On a last line without a newline, end is npos, and the huge count makes substr run to the
    // end of the text.
    const std::string line = text.substr(start, end - start);
    // "2006/01/02 15:04:05 " is 20 characters.
    out.push_back(line.size() >= 20 ? line.substr(20) : line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string SiblingExecutable(std::string_view stem) {
  const std::string exe = platform::ExecutablePath().value_or("");
  return base::JoinPath({base::DirName(exe), platform::ExeName(stem)});
}

std::string TestChildPath() { return SiblingExecutable("testchild"); }

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try after the deadline, so a condition met during the final sleep counts and a limit
  // of 0 still tests once.
  return pred();
}

base::Result<int> WaitAtMost(platform::Child& child, std::chrono::milliseconds limit, std::string_view what) {
  std::optional<int> ended;
  if (Eventually([&] { return (ended = child.TryWait()).has_value(); }, limit)) return *ended;
  (void)child.Terminate();
  (void)child.Wait();
  return base::Failf("{} did not end within {} s; it was ended", what,
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

bool IsOneTimeAddress(std::string_view address) {
  constexpr std::string_view kHost = "http://127.0.0.1:";
  constexpr std::string_view kCode = "/?code=";
  if (!address.starts_with(kHost)) return false;
  address.remove_prefix(kHost.size());
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
  std::size_t port = 0;
  while (port < address.size() && isDigit(address[port])) ++port;
  // port counts digits and is not the port's value: for "8080/?code=" it is 4, and 0 means there
  // was no digit.
  if (port == 0 || !address.substr(port).starts_with(kCode)) return false;
  const std::string_view code = address.substr(port + kCode.size());
  return code.size() == 32 && std::all_of(code.begin(), code.end(), isHex);
}

void WriteFileOrDie(const std::string& path, std::string_view content) {
  auto written = base::WriteFileAtomic(path, content);
  // ASSERT_TRUE returns from this helper only; the calling test goes on unless it checks for a
  // fatal failure.
  ASSERT_TRUE(written) << written.error().Message();
}

std::string ReadFileOrDie(const std::string& path) {
  auto text = base::ReadFile(path);
  EXPECT_TRUE(text) << text.error().Message();
  return text.value_or("");
}

int FreePort() {
  auto server = net::Server::Listen("127.0.0.1", 0, [](net::Request&, net::ResponseWriter&) {});
  // The listener is destroyed on return, which frees the port; nothing reserves it, so another
  // program may take it first. 0 means listening failed.
  return server ? (*server)->Port() : 0;
}

}  // namespace testsupport
