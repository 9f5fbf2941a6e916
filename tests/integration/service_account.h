// Real second accounts for the tests (root only), and an LLM server
// another account runs, as a system service would: the account
// ("tnd-service", made once), the stand-in laid
// where that account can read it (the build tree may sit in a folder only
// root can enter), a model pulled into its own home, and the server started
// as that account with a key root chose, every request it receives
// written to a log the test reads.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "lemonade/paths.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "stack_support.h"
#include "testing/support.h"

namespace testsupport {

inline constexpr const char* kServiceAccount = "tnd-service";

// The ids of the test account `name`, made if missing (a system account
// without a home or a login). Test processes may run side by side: the
// account is made under a lock, and a failed useradd is said. The lock
// lives where every test sees the same one: /run/lock and /tmp may be a
// test's own (tests/own-namespaces.sh), the account list never is.
inline base::Result<passwd> TestAccount(const char* name) {
  const int lock = ::open("/var/tmp/tnd-test-accounts.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0) return base::Fail("the accounts' lock cannot be opened");
  ::flock(lock, LOCK_EX);
  if (getpwnam(name) == nullptr) {
    auto made = platform::RunCommand(
        {.exe = "useradd", .args = {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name},
         .merge_stderr = true});
    if (!made || made->exit_code != 0) {
      ::close(lock);
      return base::Failf("useradd {}: {}", name, made ? made->output : made.error().Message());
    }
  }
  ::close(lock);
  const passwd* pw = getpwnam(name);
  if (pw == nullptr) return base::Failf("the account {} was made but cannot be found", name);
  return *pw;
}

class ServiceServer {
 public:
  // Starts the service's server on `port` (0: one the system picks) with
  // `key`; the failure in words.
  static base::Result<std::unique_ptr<ServiceServer>> Start(const std::string& key, int port) {
    auto account = TestAccount(kServiceAccount);
    if (!account) return std::unexpected(account.error());
    auto s = std::unique_ptr<ServiceServer>(new ServiceServer(*account));
    for (const std::string& dir : {s->home_.path(), s->logs_.path()}) {
      if (::chmod(dir.c_str(), 0755) != 0 || ::chown(dir.c_str(), account->pw_uid, account->pw_gid) != 0) {
        return base::Failf("{} cannot be handed to the service", dir);
      }
    }
    const std::string dir = s->home_.Join("opt/lemonade-server");
    std::filesystem::create_directories(base::FsPath(dir));
    std::filesystem::copy(base::FsPath(base::DirName(standin("lemonade"))), base::FsPath(dir),
                          std::filesystem::copy_options::recursive);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + s->home_.path(),
                                    "USERPROFILE=" + s->home_.path(), "LOCALAPPDATA=" + s->home_.Join("local"),
                                    "LEMONADE_API_KEY=" + key, "STANDIN_PULL_STEP_MS=1",
                                    "STANDIN_REQUEST_LOG=" + s->logs_.Join("requests.txt")};
    auto pulled = platform::RunCommand({.exe = "/usr/bin/setpriv",
                                        .args = s->asService({base::JoinPath({dir, "lemonade"}), "pull",
                                                              std::string(kTestModel)}),
                                        .env = env,
                                        .merge_stderr = true});
    if (!pulled || pulled->exit_code != 0) {
      return base::Failf("the service's pull: {}", pulled ? pulled->output : pulled.error().Message());
    }
    const std::string said = s->logs_.Join("service.out");
    auto out = platform::OutputFile::OpenAppend(said);
    if (!out) return std::unexpected(out.error());
    auto child = platform::Child::Start(
        {.exe = "/usr/bin/setpriv",
         .args = s->asService({base::JoinPath({dir, lemonade::ServerProgramName()}), s->home_.Join("cache"), "--port",
                               std::to_string(port)}),
         .env = env,
         .output = &*out});
    if (!child) return std::unexpected(child.error());
    s->child_.emplace(std::move(*child));
    const bool listening = Eventually([&] {
      const std::string text = base::ReadFile(said).value_or("");
      const auto at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos) s->port_ = std::atoi(text.c_str() + at + 23);
      return s->port_ > 0;
    });
    if (!listening) return base::Failf("the service did not start: {}", base::ReadFile(said).value_or(""));
    return s;
  }

  int Port() const { return port_; }
  int Pid() const { return child_->Pid(); }
  const std::string& Home() const { return home_.path(); }
  bool Running() { return !child_->TryWait().has_value(); }
  // Every request it received so far, "METHOD target" a line.
  std::string Requests() const { return base::ReadFile(logs_.Join("requests.txt")).value_or(""); }
  // What it printed.
  std::string Output() const { return base::ReadFile(logs_.Join("service.out")).value_or(""); }

  // `command` run as the service's account, through setpriv.
  std::vector<std::string> asService(std::vector<std::string> command) const {
    std::vector<std::string> args = {"--reuid", std::to_string(account_.pw_uid), "--regid",
                                     std::to_string(account_.pw_gid), "--clear-groups", "--"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }

 private:
  explicit ServiceServer(const passwd& account) : account_(account) {}

  passwd account_;
  TempDir home_;  // the service's own files: the tests compare them before and after
  TempDir logs_;  // what it prints and the requests it logs
  std::optional<platform::Child> child_;
  int port_ = 0;
};

}  // namespace testsupport
