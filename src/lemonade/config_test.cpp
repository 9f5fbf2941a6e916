/*
 * Checks the config editors against real files in a temporary directory, comparing what is left on
 * disk with exact expected text. The fixture tests put a file in place, call an editor, then look
 * at both the returned result and the file. The mode table is tested apart and needs no file.
 */
#include "lemonade/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/support.h"

namespace lemonade {
namespace {

using ::testing::StartsWith;

class ConfigFileTest : public ::testing::Test {
 protected:
  void Write(std::string_view text) { testsupport::WriteFileOrDie(path_, text); }
  std::string Read() { return testsupport::ReadFileOrDie(path_); }
  testsupport::TempDir dir_;
  // Has to stay declared after dir_, which its initialiser uses. The file itself does not exist
  // until Write is called.
  std::string path_ = dir_.Join("config.json");
};

TEST(CtxPolicyTest, Table) {
  EXPECT_EQ(CtxSizeForMode("chat", true), 8192);
  EXPECT_EQ(CtxSizeForMode("read", true), 16384);
  EXPECT_EQ(CtxSizeForMode("full", true), 65536);
  // An empty or unknown mode falls through to the full-mode sizes.
  EXPECT_EQ(CtxSizeForMode("", false), 32768);
  EXPECT_EQ(CtxSizeForMode("weird", false), 32768);
  EXPECT_TRUE(CtxModeAllowsLower("chat"));
  EXPECT_TRUE(CtxModeAllowsLower("read"));
  EXPECT_FALSE(CtxModeAllowsLower("full"));
  EXPECT_FALSE(CtxModeAllowsLower(""));
}

TEST_F(ConfigFileTest, BackendPinKeepsEveryOtherMemberText) {
  // The input is out of key order and holds text that a full reparse could alter, such as 1.50.
  // The two rebuilt levels come out sorted, while zeta keeps b before a.
  Write("{\"zeta\": {\"b\": 1.50, \"a\": [1, 2,3], \"e\": {}},\n"
        "  \"ctx_size\": 65536, \"llamacpp\": {\"threads\": 8, \"backend\": \"cpu\"},"
        " \"name\": \"caf\\u00e9 <x>\"}");
  ASSERT_TRUE(EnsureLlamaCppBackend(path_, "vulkan").value());
  EXPECT_EQ(Read(),
            "{\n"
            "  \"ctx_size\": 65536,\n"
            "  \"llamacpp\": {\n"
            "    \"backend\": \"vulkan\",\n"
            "    \"threads\": 8\n"
            "  },\n"
            "  \"name\": \"caf\\u00e9 \\u003cx\\u003e\",\n"
            "  \"zeta\": {\n"
            "    \"b\": 1.50,\n"
            "    \"a\": [\n"
            "      1,\n"
            "      2,\n"
            "      3\n"
            "    ],\n"
            "    \"e\": {}\n"
            "  }\n"
            "}");
  // Already pinned: the file is not rewritten.
  const std::string before = Read();
  // The extra trailing blank is a marker: a rewrite would indent the text afresh and lose it.
  Write(before + " ");
  EXPECT_FALSE(EnsureLlamaCppBackend(path_, "vulkan").value());
  EXPECT_EQ(Read(), before + " ");
}

TEST_F(ConfigFileTest, BackendPinAddsTheBlockAndNeverCreatesTheFile) {
  EXPECT_FALSE(EnsureLlamaCppBackend(path_, "cpu").value());
  EXPECT_FALSE(base::Exists(path_));
  Write(R"({"ctx_size":8192})");
  ASSERT_TRUE(EnsureLlamaCppBackend(path_, "cpu").value());
  EXPECT_EQ(Read(), "{\n  \"ctx_size\": 8192,\n  \"llamacpp\": {\n    \"backend\": \"cpu\"\n  }\n}");
  EXPECT_FALSE(EnsureLlamaCppBackend("", "cpu").value());
  EXPECT_FALSE(EnsureLlamaCppBackend(path_, "").value());
}

TEST_F(ConfigFileTest, ContextSizeRaiseOnlyAndExact) {
  Write(R"({"ctx_size": 65536})");
  EXPECT_FALSE(EnsureCtxSize(path_, 32768).value());
  EXPECT_EQ(Read(), R"({"ctx_size": 65536})");
  ASSERT_TRUE(SetCtxSizeExact(path_, 8192).value());
  EXPECT_EQ(Read(), "{\n  \"ctx_size\": 8192\n}");
  EXPECT_FALSE(SetCtxSizeExact(path_, 8192).value());
  // 8192 is below 16384, so the raise-only call does write here.
  ASSERT_TRUE(EnsureCtxSize(path_, 16384).value());
  Write(R"({"ctx_size": "big", "x": null})");
  ASSERT_TRUE(EnsureCtxSize(path_, 4096).value());  // not an integer counts as 0
  EXPECT_EQ(Read(), "{\n  \"ctx_size\": 4096,\n  \"x\": null\n}");
}

TEST_F(ConfigFileTest, BrokenFilesAreErrorsAndLeftUntouched) {
  // Valid JSON but not an object, so the error comes from the top-level parse and names the path.
  Write("[1, 2]");
  auto r = SetCtxSizeExact(path_, 8192);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), StartsWith("parse lemonade config " + path_ + ": "));
  EXPECT_EQ(Read(), "[1, 2]");
  // Here the top level parses and only the llamacpp value is not an object, which gives the
  // block's own message.
  Write(R"({"llamacpp": "cpu"})");
  auto block = EnsureLlamaCppBackend(path_, "vulkan");
  ASSERT_FALSE(block);
  EXPECT_THAT(block.error().Message(), StartsWith("parse lemonade config llamacpp block: "));
  // Reading a folder as a file fails with something other than not-exist, so the call must give an
  // error and not false.
  ASSERT_TRUE(base::MakeDirs(dir_.Join("folder.json")));
  auto unreadable = EnsureCtxSize(dir_.Join("folder.json"), 1);
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().Message(), StartsWith("read lemonade config: "));
}

}  // namespace
}  // namespace lemonade
