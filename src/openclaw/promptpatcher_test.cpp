#include "openclaw/promptpatcher.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/support.h"

namespace openclaw {
namespace {

// Holds three matches, two of one kind and one of the other. The mixed line endings show that all
// other bytes are kept as they are.
constexpr std::string_view kScript =
    "const a = params.promptMode ?? \"full\";\r\n"
    "const b = isSub ? \"minimal\" : \"full\";\n"
    "const c = params.promptMode ?? \"full\";\n";
constexpr std::string_view kPatched =
    "const a = params.promptMode ?? \"none\";\r\n"
    "const b = isSub ? \"none\" : \"none\";\n"
    "const c = params.promptMode ?? \"none\";\n";

class PromptPatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFileOrDie(file("a.js"), kScript);
    testsupport::WriteFileOrDie(file("sub/b.js"), kScript);
    // Has the text but not the suffix; plain.js below has the suffix but not the text.
    testsupport::WriteFileOrDie(file("entry.mjs"), kScript);
    testsupport::WriteFileOrDie(file("plain.js"), "console.log(1)");
  }
  std::string file(std::string_view name) const { return base::JoinPath({dist_.path(), name}); }
  std::string read(std::string_view name) const { return base::ReadFile(file(name)).value(); }

  testsupport::TempDir dist_;
};

TEST_F(PromptPatchTest, PatchRestoreRoundTrip) {
  const PatchReport patch = PatchPromptMode(dist_.path());
  EXPECT_FALSE(patch.AnchorsMissing());
  EXPECT_EQ(patch.scanned, 3);
  EXPECT_EQ(patch.changed, 2);
  EXPECT_EQ(patch.hits, 6);
  EXPECT_TRUE(patch.errors.empty());
  EXPECT_EQ(read("a.js"), kPatched);
  EXPECT_EQ(read("sub/b.js"), kPatched);
  EXPECT_EQ(read("a.js.bak.npupatch"), kScript);
  EXPECT_EQ(read("entry.mjs"), kScript);
  EXPECT_FALSE(base::Exists(file("plain.js.bak.npupatch")));

  const PatchReport again = PatchPromptMode(dist_.path());
  EXPECT_EQ(again.changed, 0);
  EXPECT_EQ(again.hits, 0);
  EXPECT_EQ(again.alreadyPatched, 2);
  EXPECT_FALSE(again.AnchorsMissing());
  EXPECT_EQ(read("a.js.bak.npupatch"), kScript);

  const UnpatchReport unpatch = UnpatchPromptMode(dist_.path());
  EXPECT_EQ(unpatch.scanned, 2);
  EXPECT_EQ(unpatch.restored, 2);
  EXPECT_TRUE(unpatch.errors.empty());
  EXPECT_EQ(read("a.js"), kScript);
  EXPECT_EQ(read("sub/b.js"), kScript);
  EXPECT_FALSE(base::Exists(file("a.js.bak.npupatch")));
  EXPECT_EQ(UnpatchPromptMode(dist_.path()).scanned, 0);
}

// An unpatched file is its own original: a backup left from before (torn
// by a crash, or of an older package) is replaced by it, and a backup that
// does not patch into the current file is never restored over it.
TEST_F(PromptPatchTest, BackupsAreWholeOrNeverRestored) {
  testsupport::WriteFileOrDie(file("a.js.bak.npupatch"), "const a = params.prom");  // torn
  PatchPromptMode(dist_.path());
  EXPECT_EQ(read("a.js.bak.npupatch"), kScript);
  EXPECT_EQ(read("a.js"), kPatched);

  // This time the script is already patched, so the damaged backup cannot be made anew and has to
  // be refused.
  testsupport::WriteFileOrDie(file("sub/b.js.bak.npupatch"), "const a = params.prom");
  const UnpatchReport unpatch = UnpatchPromptMode(dist_.path());
  // The good backup of a.js is still restored, as one bad file does not stop the rest.
  EXPECT_EQ(unpatch.restored, 1);
  ASSERT_EQ(unpatch.errors.size(), 1u);
  EXPECT_EQ(unpatch.errors[0], "restore " + file("sub/b.js") + ": the backup " + file("sub/b.js.bak.npupatch") +
                                   " does not match the file — left as it is");
  EXPECT_EQ(read("a.js"), kScript);
  EXPECT_EQ(read("sub/b.js"), kPatched);
}

TEST(PromptPatchMissingTest, MissingFolderIsOneErrorLine) {
  const PatchReport patch = PatchPromptMode("/nonexistent/dist");
  EXPECT_EQ(patch.errors, std::vector<std::string>{"dist dir not found: /nonexistent/dist"});
  // Both directions share the folder check and so give the same line.
  EXPECT_EQ(UnpatchPromptMode("/nonexistent/dist").errors, patch.errors);
}

#ifndef _WIN32
TEST_F(PromptPatchTest, UnwritableBackupLeavesTheFileUnpatched) {
  // A script whose name leaves no room for the backup suffix: the backup
  // cannot be created by any user, root included.
  const std::string name = std::string(245, 'n') + ".js";
  // The name is 248 bytes long, within the usual limit of 255, but the 13 bytes of the suffix take
  // the backup's name to 261.
  testsupport::WriteFileOrDie(file(name), kScript);
  const PatchReport patch = PatchPromptMode(dist_.path());
  ASSERT_EQ(patch.errors.size(), 1u);
  EXPECT_TRUE(patch.errors[0].starts_with("write backup " + file(name) + ".bak.npupatch: "))
      << patch.errors[0];
  EXPECT_EQ(read(name), kScript);
  // The two fixture scripts are patched all the same.
  EXPECT_EQ(patch.changed, 2);
}
#endif

// A release whose bundled scripts no longer say it the patch's way (as
// the agent's newer releases, minified): nothing is touched, and the
// report says the anchors are missing.
TEST(PromptPatchAnchors, AReleaseWithoutThemIsLeftAsItIsAndSaidSo) {
  testsupport::TempDir dist;
  constexpr std::string_view kMinified = "const m=e.promptMode||t?`minimal`:`full`;";
  testsupport::WriteFileOrDie(base::JoinPath({dist.path(), "index.js"}), kMinified);
  const PatchReport patch = PatchPromptMode(dist.path());
  EXPECT_EQ(patch.scanned, 1);
  EXPECT_EQ(patch.changed, 0);
  EXPECT_TRUE(patch.AnchorsMissing());
  EXPECT_EQ(base::ReadFile(base::JoinPath({dist.path(), "index.js"})).value(), kMinified);
  EXPECT_FALSE(base::Exists(base::JoinPath({dist.path(), "index.js.bak.npupatch"})));
}

}  // namespace
}  // namespace openclaw
