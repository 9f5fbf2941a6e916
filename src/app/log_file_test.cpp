/*
 * Runs setupLogFile and closeLogFile against a temporary folder and checks the files and messages
 * they leave. Tests that get a stream close it before reading sizes, text or permissions, which
 * flushes what is buffered and points the process-wide logger back at its default for the next
 * test.
 */
#include "app/log_file.h"

#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/log.h"
#include "testing/support.h"

namespace app {
namespace {

class LogFileTest : public ::testing::Test {
 protected:
  std::string LogPath() const { return dir_.Join("logs/app.log"); }
  // resize_file pads the empty log with zero bytes up to the wanted size. Rewriting app.log.1 as
  // well gives each case the same start, although the loop below reuses one folder.
  void PreMake(std::uintmax_t size) {
    testsupport::WriteFileOrDie(LogPath(), "");
    std::filesystem::resize_file(base::FsPath(LogPath()), size);
    testsupport::WriteFileOrDie(LogPath() + ".1", "older generation");
  }
  testsupport::TempDir dir_;
};

TEST_F(LogFileTest, RotatesOnlyAboveEightMiB) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  } cases[] = {{kLogRotateBytes, false}, {kLogRotateBytes + 1, true}};
  // The limit itself still passes: 8388608 bytes stay in place, 8388609 are moved aside.
  for (const auto& c : cases) {
    PreMake(c.size);
    std::FILE* f = setupLogFile(dir_.path());
    ASSERT_NE(f, nullptr);
    base::Logf("hello");
    closeLogFile(f);
    const auto app_log = std::filesystem::file_size(base::FsPath(LogPath()));
    const auto previous = std::filesystem::file_size(base::FsPath(LogPath() + ".1"));
    if (c.rotated) {
      EXPECT_EQ(previous, c.size);
      EXPECT_LT(app_log, 100u);
    } else {
      EXPECT_EQ(previous, std::string("older generation").size());
      // Strictly greater, since "hello" was appended behind the existing bytes.
      EXPECT_GT(app_log, c.size);
    }
  }
}

// A program that runs for days, or a flood of logged requests, rotates
// the same way as soon as the file has passed the cap.
TEST_F(LogFileTest, RotatesWhileRunningOnceTheFilePassesTheCap) {
  // Exactly at the cap, so the start does not rotate and the first line written is what crosses
  // it.
  PreMake(kLogRotateBytes);
  std::FILE* f = setupLogFile(dir_.path());
  ASSERT_NE(f, nullptr);
  base::Logf("fills it past the cap");
  base::Logf("starts the next file");
  // The rotation has already closed `f`; closeLogFile only tests it for nullptr and closes the
  // logger's current stream.
  closeLogFile(f);
  const std::string previous = testsupport::ReadFileOrDie(LogPath() + ".1");
  // The date only supplies a length: 20 characters of stamp, 21 of text and a newline make 8388650
  // bytes.
  EXPECT_EQ(previous.size(), kLogRotateBytes + std::string("2026/01/01 00:00:00 fills it past the cap\n").size());
  EXPECT_THAT(testsupport::ReadFileOrDie(LogPath()), ::testing::EndsWith(" starts the next file\n"));
  EXPECT_LT(std::filesystem::file_size(base::FsPath(LogPath())), 100u);
}

TEST_F(LogFileTest, LinesGoToTheFileWithDateAndTime) {
  std::FILE* f = setupLogFile(dir_.path());
  ASSERT_NE(f, nullptr);
  base::Logf("first");
  // A message with its own newline must not produce an empty line after it.
  base::Logf("second\n");
  closeLogFile(f);
  const std::string text = testsupport::ReadFileOrDie(LogPath());
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d first\n)"
                       R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d second\n)")))
      << text;
}

TEST_F(LogFileTest, UncreatableFolderStaysOnDefault) {
  // A plain file in place of the data folder makes both MakeDirs calls fail; only the one for
  // "logs" is logged, hence one message.
  testsupport::WriteFileOrDie(dir_.Join("blocker"), "a file where a folder should be");
  testsupport::LogCapture capture;
  EXPECT_EQ(setupLogFile(dir_.Join("blocker")), nullptr);
  const auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0], ::testing::StartsWith("logfile: mkdir "));
  EXPECT_THAT(messages[0], ::testing::EndsWith(" — staying on default"));
}

#ifndef _WIN32
// The data folder and the log are the owner's alone, whatever the umask,
// and a log made before that rule is closed to others at the next start.
TEST_F(LogFileTest, TheDataFolderAndTheLogAreTheOwnersAlone) {
  namespace fs = std::filesystem;
  testsupport::WriteFileOrDie(LogPath(), "from an older build\n");
  fs::permissions(base::FsPath(LogPath()), fs::perms(0644));
  fs::permissions(base::FsPath(dir_.path()), fs::perms(0755));
  std::FILE* file = setupLogFile(dir_.path());
  ASSERT_NE(file, nullptr);
  closeLogFile(file);
  EXPECT_EQ(fs::status(base::FsPath(dir_.path())).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(base::FsPath(LogPath())).permissions(), fs::perms(0600));
}
#endif

}  // namespace
}  // namespace app
