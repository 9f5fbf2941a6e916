// Helpers for the tests that run the stack's real processes: where the
// built programs are, a free loopback port, and which processes are still
// around from a test (found by their environment, since the gateway
// renames itself).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <memory>
#include <optional>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "net/client.h"
#include "net/server.h"
#include "platform/environment.h"

namespace testsupport {

// The model the stand-in LLM server offers; the stack tests pull and chat
// with it.
inline constexpr std::string_view kTestModel = "Qwen3.5-0.8B-GGUF";

// The first of the program's fixed ports (the server's, the adapter's,
// the gateway's) that something already listens on.
inline std::optional<int> BusyStackPort() {
  // The test before may still be ending what it started (a gateway's own
  // children take a moment after it): a port counts as busy only when it
  // stays taken for a while.
  std::optional<int> busy;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  do {
    busy.reset();
    for (int port : {13305, 13901, 18789}) {
      if (net::DialTCP("127.0.0.1", port, std::chrono::milliseconds(300))) {
        busy = port;
        break;
      }
    }
    if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (busy && std::chrono::steady_clock::now() < deadline);
  return busy;
}

// Whether this is CI's run (.ci/run sets TND_CI).
inline bool InCI() { return platform::GetEnv("TND_CI").has_value(); }

inline std::string binDir() { return base::DirName(platform::ExecutablePath().value()); }

inline std::string standin(std::string_view name) {
  return base::JoinPath({binDir(), "standin", platform::ExeName(name)});
}

// Processes other than this one whose environment mentions `needle`, as
// "pid: command line".
inline std::vector<std::string> processesMentioning(const std::string& needle) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (pid == std::to_string(getpid())) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (environ.find(needle) == std::string::npos) continue;
    std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    found.push_back(pid + ": " + cmdline);
  }
  return found;
}

// Where a secret shows on this machine: each process whose command line
// or environment holds it ("pid: cmdline" / "pid: environment"), and each
// file under `home` that holds it, apart from the `allowed` ones.
struct SecretSightings {
  std::vector<int> pids;             // the processes, in /proc's order
  std::vector<std::string> inCommandLines;
  std::vector<std::string> inFiles;
};

inline SecretSightings FindSecret(const std::string& secret, const std::string& home,
                                  const std::set<std::string>& allowed) {
  namespace fs = std::filesystem;
  const auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  SecretSightings seen;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
    const std::string cmdline = slurp(entry.path() / "cmdline");
    const bool inCommand = cmdline.find(secret) != std::string::npos;
    if (inCommand) seen.inCommandLines.push_back(pid);
    if (inCommand || slurp(entry.path() / "environ").find(secret) != std::string::npos) {
      seen.pids.push_back(std::stoi(pid));
    }
  }
  for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || allowed.contains(it->path().string())) continue;
    if (slurp(it->path()).find(secret) != std::string::npos) seen.inFiles.push_back(it->path().string());
  }
  return seen;
}

// Descriptors beyond the standard streams that a process mentioning
// `needle` holds and that this process holds too (the same socket or
// file): what a child inherited from us. "pid: fd -> target" each.
inline std::vector<std::string> descriptorsSharedWith(const std::string& needle) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::set<std::string> ours;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const auto target = fs::read_symlink(fd.path(), ec);
    // Sockets and pipes are named by inode, files by path; the other
    // kinds (eventfd, epoll) share one name and cannot be told apart.
    const std::string t = target.string();
    if (!ec && !t.starts_with("anon_inode:") && !t.starts_with("/dev/")) ours.insert(t);
  }
  std::vector<std::string> shared;
  for (const auto& p : processesMentioning(needle)) {
    const std::string pid = p.substr(0, p.find(':'));
    for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
      if (std::stoi(fd.path().filename().string()) <= 2) continue;
      const auto target = fs::read_symlink(fd.path(), ec);
      if (!ec && ours.contains(target.string())) {
        shared.push_back(pid + ": " + fd.path().filename().string() + " -> " + target.string());
      }
    }
  }
  return shared;
}

// A release host on loopback: the pinned path answers with a redirect to
// a storage path (as the public host hands downloads on), which serves
// the stand-in's release archive from `root` (the build folder's unless
// told; a release folder's own with its release.json); `truncate` cuts
// the body short of its announced length.
class ReleaseHost {
 public:
  explicit ReleaseHost(std::string root = base::JoinPath({binDir(), "release-host"})) : root_(std::move(root)) {
    auto server = net::Server::Listen("127.0.0.1", 0, [this](net::Request& r, net::ResponseWriter& w) {
      const std::string path(r.Path());
      if (path.starts_with("/lemonade-sdk/")) {
        net::SetHeader(w.Header(), "Location", "/storage" + path);
        w.WriteHeader(302);
        return;
      }
      auto bytes = base::ReadFile(base::JoinPath({root_, path.substr(9)}));
      if (!path.starts_with("/storage/") || !bytes) {
        net::WritePlainText(w, 404, "not found");
        return;
      }
      ++downloads;
      net::SetHeader(w.Header(), "Content-Type", "application/gzip");
      net::SetHeader(w.Header(), "Content-Length", std::to_string(bytes->size()));
      w.WriteHeader(200);
      if (stall) {
        // Half, then nothing more until the caller gives up (a slow line).
        (void)w.Write(std::string_view(*bytes).substr(0, bytes->size() / 2));
        for (int i = 0; i < 600 && !r.caller_gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
      }
      (void)w.Write(truncate ? std::string_view(*bytes).substr(0, bytes->size() / 2) : std::string_view(*bytes));
    });
    EXPECT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

  std::atomic<bool> truncate{false};
  std::atomic<bool> stall{false};
  std::atomic<int> downloads{0};

 private:
  const std::string root_;
  std::unique_ptr<net::Server> server_;
};

}  // namespace testsupport

// A test that needs what another program holds (the fixed ports, the
// instance lock) is skipped on a developer's machine, where a running copy
// of the program is no fault; in CI it fails, since a skip would read as a
// pass there.
#define TND_SKIP_UNLESS_CI(why)                                              \
  do {                                                                      \
    if (::testsupport::InCI()) GTEST_FAIL() << (why) << " (in CI this fails)"; \
    GTEST_SKIP() << (why);                                                  \
  } while (0)
