// Helpers for running the uninstaller as a user would: a home of the
// test's own, install folders laid out as the release folder is, the
// uninstaller copied in, and snapshots of every file, folder and link
// under a folder (links read, never followed) to prove what changed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/process.h"
#include "stack_support.h"
#include "testing/support.h"

namespace uninstalltest {

namespace fs = std::filesystem;

// Relative path -> "dir", "file:<content>" or "link:<target>".
using Snapshot = std::map<std::string, std::string>;

inline Snapshot Take(const std::string& root) {
  Snapshot out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(base::FsPath(root), fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string rel = base::PathText(p.lexically_relative(base::FsPath(root)));
    if (it->is_symlink()) {
      out[rel] = "link:" + base::PathText(fs::read_symlink(p));
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = "file:" + base::ReadFile(base::PathText(p)).value_or("<unreadable>");
    }
  }
  return out;
}

// What `before` has and `after` lacks or holds differently, and what
// `after` adds.
inline std::vector<std::string> Diff(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> out;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      out.push_back("- " + path);
    } else if (it->second != what) {
      out.push_back("~ " + path);
    }
  }
  for (const auto& [path, what] : after) {
    if (!before.contains(path)) out.push_back("+ " + path);
  }
  return out;
}

// An install folder as the release lays it out, with the real uninstaller.
inline void LayInstall(const std::string& dir) {
  ASSERT_TRUE(base::MakeDirs(dir + "/node"));
  ASSERT_TRUE(base::MakeDirs(dir + "/offline"));
  ASSERT_TRUE(base::MakeDirs(dir + "/icons"));
  fs::copy_file(base::FsPath(testsupport::SiblingExecutable("Uninstall")), base::FsPath(dir + "/Uninstall"),
                fs::copy_options::overwrite_existing);
  testsupport::WriteFileOrDie(dir + "/TolvaneNimboDrovet", "program");
  testsupport::WriteFileOrDie(dir + "/manifest.json", "{}");
  testsupport::WriteFileOrDie(dir + "/release.json", "{}");
  testsupport::WriteFileOrDie(dir + "/node/node", "node");
  testsupport::WriteFileOrDie(dir + "/offline/addon.node", "addon");
  testsupport::WriteFileOrDie(dir + "/icons/icon-256.png", "png");
}

struct RunResult {
  int code = -1;
  std::string output;  // standard error and output
};

// Runs `<dir>/Uninstall` with `args`, HOME at `home`, no display.
inline RunResult RunUninstall(const std::string& dir, const std::string& home, std::vector<std::string> args,
                              std::vector<std::string> extraEnv = {}) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  auto run = platform::RunCommand(
      {.exe = dir + "/Uninstall", .args = std::move(args), .env = std::move(env), .merge_stderr = true});
  if (!run) return {-1, run.error().Message()};
  return {run->exit_code, run->output};
}

// The uninstaller starts its deferred deletion before it exits, with the
// environment it was given: once no process carries `home` any more, the
// deletion (if one was started) has ended. False after 30 s.
inline bool DeletionEnded(const std::string& home) {
  return testsupport::Eventually([&] { return testsupport::processesMentioning(home).empty(); },
                                 std::chrono::seconds(30));
}

}  // namespace uninstalltest
