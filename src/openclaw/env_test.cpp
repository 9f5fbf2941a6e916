/*
 * Checks the entries IsolatedEnv returns, as plain text and without starting a process. The
 * helpers split the PATH entry back into folders and look for entries by whole text or by name.
 * Expected folders and names come partly from envdetail itself, so the shared tests hold on each
 * platform, while the tests under the platform switch pin literal values.
 */
#include "openclaw/env.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "testing/support.h"

namespace openclaw {
namespace {

// Cuts the five characters of "PATH=" and splits the rest at the platform's separator. With ':' as
// separator, "PATH=/a:/b" becomes "/a:/b", then "/a" and "/b". The last piece has no separator
// after it: the oversized length given to substr is cut at the end of the text, and the loop stops
// there.
std::vector<std::string> pathEntries(const std::vector<std::string>& env) {
  EXPECT_FALSE(env.empty());
  std::string path = env.front();
  EXPECT_TRUE(path.starts_with("PATH=")) << path;
  path.erase(0, 5);
  std::vector<std::string> folders;
  for (std::size_t start = 0;;) {
    const auto sep = path.find(platform::kPathListSeparator, start);
    folders.push_back(path.substr(start, sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return folders;
}

bool hasEntry(const std::vector<std::string>& env, std::string_view entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

// The "=" is part of the prefix, so a longer variable name that merely begins with `name` does not
// match.
bool hasName(const std::vector<std::string>& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.starts_with(std::string(name) + "="); });
}

// These folders need not exist: IsolatedEnv only joins their names and never looks for them on
// disk.
Paths testPaths(std::string_view root) {
  return {.NodeExe = base::JoinPath({root, "node", platform::ExeName("node")}),
          .VcRuntimeDir = base::JoinPath({root, "vcruntime"}),
          .CacheDir = base::JoinPath({root, "cache"})};
}

TEST(IsolatedEnvTest, PathStartsWithBundledNodeThenSystemAndRuntimeFolders) {
  testsupport::TempDir dir;
  const Paths paths = testPaths(dir.path());
  const auto folders = pathEntries(IsolatedEnv(paths));
  // An assertion rather than an expectation, because the lines below index into the list. On Linux
  // the node folder, three system folders and the runtime folder make 5, and Git makes 6.
  ASSERT_GE(folders.size(), 5u);
  EXPECT_EQ(folders[0], base::JoinPath({dir.path(), "node"}));
  const std::size_t system = envdetail::systemLayout().folders.size();
  EXPECT_EQ(std::vector<std::string>(folders.begin() + 1, folders.begin() + 1 + system),
            envdetail::systemLayout().folders);
  EXPECT_EQ(folders[1 + system], paths.VcRuntimeDir);
  const std::string git = findGitDir();
  EXPECT_EQ(folders.size(), system + 2 + (git.empty() ? 0 : 1));
  if (!git.empty()) {
    EXPECT_EQ(folders.back(), git);
  }
}

TEST(IsolatedEnvTest, CopiesOnlyTheFixedVariables) {
  testsupport::ScopedEnv scoped;
  scoped.Set("NODE_OPTIONS", "--require /tmp/evil.js");
  scoped.Set("HTTPS_PROXY", "http://proxy.example:3128");
  scoped.Set("LOCALAPPDATA", "/data/local");
  scoped.Set("TEMP", "");
  const auto env = IsolatedEnv(testPaths("/opt/app"));
  EXPECT_FALSE(hasName(env, "NODE_OPTIONS"));
  // Node.js compiles into a folder of ours, not the shared temporary one.
  EXPECT_TRUE(hasEntry(env, "NODE_COMPILE_CACHE=" + base::JoinPath({"/opt/app", "cache", "node-compile-cache"})));
  EXPECT_FALSE(hasName(env, "HTTPS_PROXY"));
  EXPECT_TRUE(hasEntry(env, "LOCALAPPDATA=/data/local"));
  EXPECT_TRUE(hasEntry(env, "TEMP="));  // an empty value counts as set
  EXPECT_EQ(env.back(), kDisableBonjourEntry);
  // Goes through the whole result, so a variable that slipped in without being named in the checks
  // above fails here too. The Bonjour entry is compared with its value, the others by name alone.
  for (const auto& entry : env) {
    const std::string name = entry.substr(0, entry.find('='));
    const auto copied = envdetail::copiedVariables();
    const bool fixed = name == "PATH" || name == "SystemRoot" || name == kCompileCacheVariable ||
                       entry == kDisableBonjourEntry ||
                       std::find(copied.begin(), copied.end(), name) != copied.end();
    EXPECT_TRUE(fixed) << entry;
  }
}

TEST(IsolatedEnvTest, EmptyRuntimeFolderIsLeftOut) {
  Paths paths = testPaths("/opt/app");
  paths.VcRuntimeDir.clear();
  const auto folders = pathEntries(IsolatedEnv(paths));
  // Git may or may not be installed on the machine running the test, so the expected count allows
  // for it.
  const std::size_t git = findGitDir().empty() ? 0 : 1;
  EXPECT_EQ(folders.size(), 1 + envdetail::systemLayout().folders.size() + git);
}

#ifdef _WIN32
TEST(IsolatedEnvTest, UnsetSystemRootFallsBackToCWindows) {
  testsupport::ScopedEnv scoped;
  scoped.Set("SystemRoot", std::nullopt);
  const auto env = IsolatedEnv(testPaths("C:\\App"));
  const auto folders = pathEntries(env);
  // Index 0 is the bundled node folder, so the system's folders begin at 1.
  EXPECT_EQ(folders[1], "C:\\Windows\\System32");
  EXPECT_EQ(folders[2], "C:\\Windows");
  EXPECT_EQ(env[1], "SystemRoot=C:\\Windows");
}
#else
TEST(IsolatedEnvTest, LinuxSystemFoldersAndNoSystemRoot) {
  const auto env = IsolatedEnv(testPaths("/opt/app"));
  const auto folders = pathEntries(env);
  // The range from 1 up to but not including 4 holds exactly three folders; what follows them is
  // not checked here.
  EXPECT_EQ(std::vector<std::string>(folders.begin() + 1, folders.begin() + 4),
            (std::vector<std::string>{"/usr/local/bin", "/usr/bin", "/bin"}));
  EXPECT_FALSE(hasName(env, "SystemRoot"));
}

TEST(IsolatedEnvTest, LinuxTrustsTheSystemCertificatesUnlessToldOtherwise) {
  testsupport::ScopedEnv scoped;
  scoped.Set("NODE_EXTRA_CA_CERTS", std::nullopt);
  const auto env = IsolatedEnv(testPaths("/opt/app"));
  // A system that keeps its certificates elsewhere skips this check, as there is no bundle at this
  // path to name.
  if (base::Exists("/etc/ssl/certs/ca-certificates.crt")) {
    EXPECT_TRUE(hasEntry(env, "NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt"));
  }
  scoped.Set("NODE_EXTRA_CA_CERTS", "/etc/my-ca.pem");
  const auto told = IsolatedEnv(testPaths("/opt/app"));
  // The user's value must take the place of the default, not join it: with two entries of one
  // name, it would be up to the reading process which one counts.
  EXPECT_EQ(std::count_if(told.begin(), told.end(),
                          [](const std::string& e) { return e.starts_with("NODE_EXTRA_CA_CERTS="); }),
            1);
  EXPECT_TRUE(hasEntry(told, "NODE_EXTRA_CA_CERTS=/etc/my-ca.pem"));
}
#endif

}  // namespace
}  // namespace openclaw
