/*
 * Checks the settings file from both sides: the exact text that Save writes, and the record that
 * Load makes of old, partial, missing or broken files. Each test works on a path in its own
 * temporary folder, and most go through the file instead of comparing records in memory.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/support.h"

namespace settings {
namespace {

// Fixes key order, two-space indent and the absence of a final newline. The server and release
// host keys are missing because they are empty in the defaults.
constexpr std::string_view kDefaultsFile =
    "{\n"
    "  \"backend\": \"cpu\",\n"
    "  \"gpuMode\": false,\n"
    "  \"defaultModel\": \"Gemma-4-E2B-it-GGUF\",\n"
    "  \"autoOpenWindow\": true,\n"
    "  \"autoStartAtLogin\": false,\n"
    "  \"unlockAgentTools\": false,\n"
    "  \"allowWebSearch\": false,\n"
    "  \"ctxManual\": false,\n"
    "  \"toolMode\": \"\"\n"
    "}";

class SettingsTest : public ::testing::Test {
 protected:
  base::Result<Settings> LoadText(std::string_view text) {
    testsupport::WriteFileOrDie(path_, text);
    return Load(path_);
  }
  testsupport::TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::string path_ = dir_.Join("config/settings.json");
};

TEST_F(SettingsTest, DefaultsFileIsByteExact) {
  ASSERT_TRUE(Save(path_, Default()));
  EXPECT_EQ(testsupport::ReadFileOrDie(path_), kDefaultsFile);
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndWritesNothing) {
  auto s = Load(path_);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Default());
  // Loading must not create the file as a side effect.
  EXPECT_FALSE(base::Exists(path_));
}

TEST_F(SettingsTest, LoadUpgradesOldFiles) {
  struct Case {
    std::string_view text;
    std::string backend;
    bool gpu_mode;
    std::string tool_mode;
  } cases[] = {
      {R"({"gpuMode": true})", "gpu", true, ""},
      {R"({"gpuMode": false})", "cpu", false, ""},
      {R"({"backend": "", "gpuMode": true})", "", true, ""},
      {R"({"backend": "npu"})", "npu", false, ""},
      {R"({"toolMode": "chat"})", "cpu", false, "read"},
      {R"({"toolMode": "weird"})", "cpu", false, "weird"},
      // Keys match regardless of case, but only the exact "backend" counts
      // as a backend choice.
      {R"({"Backend": "npu", "GPUMODE": true})", "gpu", true, ""},
      {R"({"backend": null, "unknown": [1]})", "cpu", false, ""},
  };
  for (const auto& c : cases) {
    auto s = LoadText(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().Message();
    EXPECT_EQ(s->Backend, c.backend) << c.text;
    EXPECT_EQ(s->GPUMode, c.gpu_mode) << c.text;
    EXPECT_EQ(s->ToolMode, c.tool_mode) << c.text;
    // Keys the text does not name keep their default values.
    EXPECT_EQ(s->DefaultModel, "Gemma-4-E2B-it-GGUF") << c.text;
    EXPECT_TRUE(s->AutoOpenWindow) << c.text;
  }
}

TEST_F(SettingsTest, BrokenFilesAreErrors) {
  // In turn: a number for text, text for a bool, cut-off JSON, an array, and an empty file, which
  // unlike a missing one is an error.
  for (std::string_view text :
       {R"({"defaultModel": 5})", R"({"gpuMode": "yes"})", "{", "[1,2]", ""}) {
    EXPECT_FALSE(LoadText(text)) << text;
  }
}

TEST_F(SettingsTest, SaveRecomputesGPUModeInTheFileOnly) {
  Settings s = Default();
  s.Backend = "npu";
  s.GPUMode = true;
  s.ToolMode = "read";
  ASSERT_TRUE(Save(path_, s));
  EXPECT_TRUE(s.GPUMode);
  auto back = Load(path_);
  ASSERT_TRUE(back);
  // GPUMode went in as true, but "npu" is not "gpu", so the file holds false.
  EXPECT_FALSE(back->GPUMode);
  EXPECT_EQ(back->Backend, "npu");
  EXPECT_EQ(back->ToolMode, "read");

  // The opposite case: a stale false becomes true in the file.
  s.Backend = "gpu";
  s.GPUMode = false;
  ASSERT_TRUE(Save(path_, s));
  EXPECT_TRUE(Load(path_)->GPUMode);
}

TEST_F(SettingsTest, ChatIsSavedAsRead) {
  auto s = LoadText(R"({"toolMode": "chat"})");
  ASSERT_TRUE(s);
  ASSERT_TRUE(Save(path_, *s));
  EXPECT_NE(testsupport::ReadFileOrDie(path_).find("\"toolMode\": \"read\""),
            std::string::npos);
}

}  // namespace
}  // namespace settings
