/*
 * Runs the path, read, atomic write and copy helpers, the latter three against real files in a
 * TempDir that each test makes for itself. Writes are judged by what they leave on disk: a test
 * reads the file back through ReadFile and lists its folder with namesIn, so a leftover temporary
 * shows up as an extra name. Expected paths are spelled with '/' and pass through native before
 * they are compared.
 */
#include "base/files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/support.h"

namespace base {
namespace {

// JoinPath answers with the platform separator, so on Windows "a/b" has to become "a\b" before
// comparing; elsewhere the text is unchanged. The cast is needed because preferred_separator is a
// wide character on Windows.
std::string native(std::string s) {
  for (char& c : s) {
    if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
  }
  return s;
}

TEST(JoinPathTest, Table) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string want;
  } cases[] = {
      {{"", "Tolvane", "Openclaw"}, "Tolvane/Openclaw"},
      {{"a/", "b"}, "a/b"},
      {{"a", "", "b/"}, "a/b"},
      {{"a", "..", "b"}, "b"},
      {{"a", "./b"}, "a/b"},
      {{"", ""}, ""},
      {{"/"}, "/"},
  };
  // An empty first part adds no leading separator, while "/" alone keeps its own although it is
  // also a trailing one.
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.parts), native(c.want)) << c.want;
}

TEST(FilesTest, MissingFileIsErrNotExistThroughWrapping) {
  testsupport::TempDir dir;
  auto r = ReadFile(dir.Join("nope.json"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNotExist));
  // ReadFile has already wrapped the error once, so Is must look through two layers here.
  EXPECT_TRUE(Error::Wrap("load", r.error()).Is(ErrNotExist));
}

// The names in `dir`, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(FsPath(dir))) names.push_back(PathText(e.path().filename()));
  // directory_iterator gives no particular order, so the comparisons below need the sort.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilesTest, AtomicWriteCreatesFoldersAndLeavesNoTemporary) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("a/b/c.json");
  ASSERT_TRUE(WriteFileAtomic(path, "one"));
  // The second write meets an existing file, so replacing is covered as well as creating.
  ASSERT_TRUE(WriteFileAtomic(path, "two"));
  EXPECT_EQ(ReadFile(path).value(), "two");
  EXPECT_EQ(namesIn(dir.Join("a/b")), std::vector<std::string>{"c.json"});
}

// What a killed save left behind goes with the next save once it is a
// minute old; a save under way elsewhere keeps its fresh one.
TEST(FilesTest, ASaveRemovesStaleTemporaries) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("settings.json");
  testsupport::WriteFileOrDie(dir.Join(".settings.json.tmp-old123"), "{\"cut");
  testsupport::WriteFileOrDie(dir.Join(".settings.json.tmp-new456"), "{\"under way");
  testsupport::WriteFileOrDie(dir.Join(".other.json.tmp-old789"), "{}");
  // Five minutes is well past the one-minute limit. The other.json temporary gets the same age but
  // must stay: a save clears only temporaries named after its own target.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  std::filesystem::last_write_time(FsPath(dir.Join(".settings.json.tmp-old123")), old);
  std::filesystem::last_write_time(FsPath(dir.Join(".other.json.tmp-old789")), old);
  ASSERT_TRUE(WriteFileAtomic(path, "{}"));
  EXPECT_EQ(namesIn(dir.path()),
            (std::vector<std::string>{".other.json.tmp-old789", ".settings.json.tmp-new456", "settings.json"}));
}

TEST(FilesTest, FailedRenameKeepsOldFileAndLeavesNoTemporary) {
  testsupport::TempDir dir;
  // A folder in the way of the rename.
  const std::string path = dir.Join("target");
  ASSERT_TRUE(MakeDirs(JoinPath({path, "inner"})));
  auto written = WriteFileAtomic(path, "x");
  ASSERT_FALSE(written);
  // The prefix shows that the write got as far as the rename, when the temporary already existed,
  // so the listing below really tests its removal.
  EXPECT_THAT(written.error().Message(), ::testing::StartsWith("rename "));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"target"});
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(path)));
}

TEST(CopyFileTest, OverwritesAndReportsAMissingSource) {
  testsupport::TempDir dir;
  testsupport::WriteFileOrDie(dir.Join("a"), "new");
  // The old content is longer on purpose: without truncation the copy would leave "new and
  // longer".
  testsupport::WriteFileOrDie(dir.Join("b"), "old and longer");
  ASSERT_TRUE(CopyFile(dir.Join("a"), dir.Join("b")));
  EXPECT_EQ(ReadFile(dir.Join("b")).value(), "new");
  // An empty source has no bytes to write, yet the target must still be emptied.
  testsupport::WriteFileOrDie(dir.Join("empty"), "");
  ASSERT_TRUE(CopyFile(dir.Join("empty"), dir.Join("b")));
  EXPECT_EQ(ReadFile(dir.Join("b")).value(), "");
  EXPECT_FALSE(CopyFile(dir.Join("missing"), dir.Join("c")));
}

}  // namespace
}  // namespace base
