// One installed agent tree per build folder, shared by every test that
// runs the real gateway: build/test-cache/openclaw-<version>, installed
// with the program's own npm installer the first time a test asks, under
// a file lock so that concurrent test processes install it once. A
// version change installs a new tree beside the old one; a tree installed
// under another bundled Node.js is installed again (its native add-ons
// are built for that Node).
#pragma once

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "openclaw/env.h"
#include "openclaw/gateway.h"
#include "openclaw/installer.h"
#include "openclaw/paths.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "stack_support.h"

namespace testsupport {

// The shared npm download cache: build/test-cache/npm/_cacache, linked
// into `home`/.npm so that npm run with that home finds it.
inline void LinkNpmCache(const std::string& home) {
  const std::string cache = base::JoinPath({binDir(), "..", "test-cache", "npm", "_cacache"});
  ASSERT_TRUE(base::MakeDirs(cache));
  ASSERT_TRUE(base::MakeDirs(base::JoinPath({home, ".npm"})));
  std::filesystem::create_directory_symlink(std::filesystem::absolute(base::FsPath(cache)),
                                            base::FsPath(base::JoinPath({home, ".npm", "_cacache"})));
}

// The build's bundled Node.js and npm (build/bin/node), as the agent's
// install runs them.
inline openclaw::Paths BundledNodePaths() {
  openclaw::Paths paths;
  paths.InstallDir = binDir();
  paths.NodeExe = base::JoinPath({paths.InstallDir, "node", "node"});
  paths.NpmCli = base::JoinPath({paths.InstallDir, "node", "node_modules", "npm", "bin", "npm-cli.js"});
  return paths;
}

// Points `paths.OpenclawDir` at the shared tree, installing it first when
// it is not complete. The caller's environment (HOME with the npm cache
// linked) is the one npm runs in.
inline void UseSharedAgentTree(openclaw::Paths& paths) {
  const std::string cacheDir = base::JoinPath({binDir(), "..", "test-cache"});
  ASSERT_TRUE(base::MakeDirs(cacheDir));
  const std::string tree =
      base::PathText(std::filesystem::absolute(base::FsPath(
          base::JoinPath({cacheDir, "openclaw-" + std::string(openclaw::kOpenclawVersion)}))));
  const std::string stamp = base::JoinPath({tree, ".complete"});
  const auto manifest = nlohmann::json::parse(
      base::ReadFile(base::JoinPath({binDir(), "manifest.json"})).value_or("{}"), nullptr, false);
  const std::string installed = std::string(openclaw::kOpenclawVersion) + " on node " +
                                (manifest.is_object() ? manifest.value("/node/version"_json_pointer, "") : "");
  const int lock = ::open((tree + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  paths.OpenclawDir = tree;
  if (base::ReadFile(stamp).value_or("") != installed) {
    std::filesystem::remove_all(base::FsPath(tree));
    openclaw::RunOutput out = openclaw::NewNpmInstaller(paths).Install("", nullptr);
    if (out.status && openclaw::IsOpenclawInstalled(paths)) {
      (void)base::WriteFileAtomic(stamp, installed);
    } else {
      ADD_FAILURE() << (out.status ? std::string("no command shim") : out.status.error().Message())
                    << "\n" << out.output;
    }
  }
  ::close(lock);
}

// One agent turn through the agent's own command line, with the
// configuration the program wrote; the command's result.
inline base::Result<platform::CommandResult> RunAgentTurn(const openclaw::Paths& paths,
                                                          const std::string& session,
                                                          const std::string& message) {
  std::vector<std::string> env = openclaw::IsolatedEnv(paths);
  env.push_back("OPENCLAW_CONFIG_PATH=" + paths.ConfigPath);
  return platform::RunCommand({.exe = paths.NodeExe,
                               .args = {openclaw::OpenclawEntry(paths), "agent", "--session-id", session,
                                        "--message", message, "--json", "--timeout", "90"},
                               .env = env});
}

}  // namespace testsupport
