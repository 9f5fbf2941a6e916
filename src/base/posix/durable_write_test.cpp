#include "base/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/support.h"

namespace base {
namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The file's access comes with its creation, whatever the umask lets
// through, and replacing a file gives it the access asked for.
TEST(DurableWriteTest, AccessIsSetFromCreation) {
  testsupport::TempDir dir;
  const mode_t old = ::umask(0);
  struct Case {
    FileAccess access;
    unsigned mode;
  } cases[] = {{FileAccess::kOwnerOnly, 0600}, {FileAccess::kShared, 0644}, {FileAccess::kOwnerOnly, 0600}};
  const std::string path = dir.Join("state.json");
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(path, "{}", c.access));
    EXPECT_EQ(modeOf(path), c.mode);
  }
  ::umask(old);
}

// A full disk (here a file-size limit): the save fails with the reason,
// the old file stays whole and no temporary file is left.
TEST(DurableWriteTest, AFullDiskKeepsTheOldFile) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("settings.json");
  ASSERT_TRUE(WriteFileAtomic(path, "old content"));

  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit limit{}, saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  limit = saved;
  limit.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto written = WriteFileAtomic(path, std::string(64 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().Message(), ::testing::StartsWith("write " + path + ": "));
  EXPECT_EQ(testsupport::ReadFileOrDie(path), "old content");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace base
