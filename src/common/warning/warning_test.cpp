/*
 * Pins the wording of the warning and the rules for when a stored acknowledgement counts. Files
 * with different contents are loaded and checked against the current version, and a saved record
 * is compared with its exact layout.
 */
#include "common/warning/warning.h"

#include <regex>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/support.h"

namespace warning {
namespace {

TEST(WarningTest, PayloadIsTheFixedText) {
  const WarningPayload p;
  // The exact size catches any edit to the text, even one outside the phrases checked below.
  EXPECT_EQ(p.body.size(), 1052u);
  EXPECT_EQ(p.body.find("Tolvane Inc. provides this tool solely to facilitate the installation of OpenClaw."), 0u);
  EXPECT_NE(p.body.find("<strong>USERS ARE STRONGLY ADVISED TO BACK UP ALL IMPORTANT DATA BEFORE "
                        "PROCEEDING.</strong>"),
            std::string::npos);
  EXPECT_NE(p.body.find("Tolvane Inc. shall not be held liable"), std::string::npos);
  // Three paragraphs have two gaps of two newlines each, hence four.
  EXPECT_EQ(std::count(p.body.begin(), p.body.end(), '\n'), 4);
  // The prefix is 68 characters long: 10 up to the opening quote of the title, 56 for the title, 2
  // for the closing quote and comma. It also shows that the title comes first.
  EXPECT_EQ(ToJSON(p).dump().substr(0, 68),
            R"({"title":"Important: please read and acknowledge before installing",)");
  EXPECT_EQ(ToJSON(p)["warningVersion"], "v1");
}

TEST(WarningTest, OnlyTheCurrentVersionCounts) {
  struct Case {
    std::string file;
    bool acknowledged;
  };
  // Only an exact "v1" counts. An older version, another letter case, an empty or numeric version
  // and damaged files do not.
  const std::vector<Case> cases = {
      {"", false},  // no file
      {R"({"warningVersion": "v1", "acknowledgedAt": "2026-03-01T09:30:00Z"})", true},
      {R"({"warningVersion": "v0"})", false},
      {R"({"warningVersion": "V1"})", false},
      {R"({"warningVersion": ""})", false},
      {R"({"warningVersion": 1})", false},
      {"{broken", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testsupport::TempDir dir;
    const std::string path = dir.Join("config/acknowledged.json");
    if (!c.file.empty()) testsupport::WriteFileOrDie(path, c.file);
    auto ack = LoadAck(path);
    // Loading must succeed in each case, so damage shows up as "not acknowledged" and not as an
    // error.
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->IsAcknowledged(CurrentVersion), c.acknowledged);
  }
}

TEST(WarningTest, SavedFileIsExactlyTheTwoKeys) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("acknowledged.json");
  // The "extra" member is not read by LoadAck, so it must be gone after saving.
  testsupport::WriteFileOrDie(path, R"({"warningVersion": "v0", "extra": true})");
  auto ack = LoadAck(path).value();
  ack.Acknowledge(CurrentVersion);
  ASSERT_TRUE(ack.Save(path));
  const std::string text = testsupport::ReadFileOrDie(path);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\{\n  \"warningVersion\": \"v1\",\n  \"acknowledgedAt\": "
                       "\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"\n\\}")))
      << text;
}

}  // namespace
}  // namespace warning
