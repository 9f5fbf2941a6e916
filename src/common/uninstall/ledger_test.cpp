/*
 * Checks the ledgers through real files in temporary folders, and the folder search and pattern
 * matcher they are used with. The ledger tests record, save and load again, comparing the saved
 * text byte for byte where the format matters. Others feed in damaged, missing or unreadable files
 * and check which of these count as empty and which as errors. The last two tests cover the search
 * for model folders and a table of patterns.
 */
#include "common/uninstall/ledger.h"

#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "common/uninstall/glob.h"
#include "testing/support.h"

namespace uninstall {
namespace {

using ::testing::ElementsAre;

TEST(LedgerTest, TimestampIsRFC3339UTCWholeSeconds) {
  // regex_match must cover the whole string, so fractional seconds or a numeric offset in place of
  // Z would fail.
  EXPECT_TRUE(std::regex_match(Timestamp(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(LedgerTest, DaemonRecordsAreUniqueByNameAndKeepOrder) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("config/installed-daemons.json");
  DaemonLedger ledger;
  ledger.RecordDaemon("git", "2.45.0");
  ledger.RecordDaemon("lemonade", "v10.6.0");
  // The second "git" must update the first record: two records remain, "git" still comes first,
  // and its version is now 2.46.0.
  ledger.RecordDaemon("git", "2.46.0");
  ASSERT_TRUE(ledger.Save(path));

  auto back = LoadDaemonLedger(path);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Daemons.size(), 2u);
  EXPECT_EQ(back->Daemons[0].Name, "git");
  EXPECT_EQ(back->Daemons[0].Version, "2.46.0");
  EXPECT_EQ(back->Daemons[1].Name, "lemonade");
  EXPECT_TRUE(back->WasInstalledByTolvane("lemonade"));
  EXPECT_FALSE(back->WasInstalledByTolvane("ollama"));

  // The times are not known beforehand, so they are taken from the loaded records and put into the
  // expected text. Everything else, including member order, indentation and the missing final
  // newline, is fixed.
  const std::string ts = back->Daemons[0].InstalledAt;
  EXPECT_EQ(testsupport::ReadFileOrDie(path),
            "{\n  \"daemons\": [\n    {\n      \"name\": \"git\",\n"
            "      \"version\": \"2.46.0\",\n      \"installedAt\": \"" + ts +
                "\"\n    },\n    {\n      \"name\": \"lemonade\",\n"
                "      \"version\": \"v10.6.0\",\n      \"installedAt\": \"" +
                back->Daemons[1].InstalledAt + "\"\n    }\n  ]\n}");
}

TEST(LedgerTest, SameModelTwiceIsOneRecord) {
  ModelLedger ledger;
  ledger.RecordModel("lemonade", "Gemma-4-E2B-it-GGUF");
  // The same id under another backend is a record of its own. The third call repeats the first
  // pair, so the count stays at two.
  ledger.RecordModel("other", "Gemma-4-E2B-it-GGUF");
  ledger.RecordModel("lemonade", "Gemma-4-E2B-it-GGUF");
  ASSERT_EQ(ledger.Models.size(), 2u);
  EXPECT_THAT(ledger.ModelsInstalledByTolvane("lemonade"),
              ElementsAre("Gemma-4-E2B-it-GGUF"));
}

TEST(LedgerTest, EmptyLedgerWritesNull) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("m.json");
  ASSERT_TRUE(ModelLedger{}.Save(path));
  EXPECT_EQ(testsupport::ReadFileOrDie(path), "{\n  \"models\": null\n}");
  // The null written for an empty list must load again as an empty ledger, not as a damaged one.
  EXPECT_TRUE(LoadLedger(path)->Models.empty());
}

// A missing ledger is empty; a damaged one is an error (what it recorded
// must not be overwritten by the next record) and can be kept aside.
TEST(LedgerTest, MissingIsEmptyAndDamagedIsAnError) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("m.json");
  EXPECT_TRUE(LoadLedger(path)->Models.empty());
  // In turn: text that is not JSON, a list that is a string, a member that is a number, an array
  // at the top level, and a file cut off in the middle of a value.
  for (std::string_view text :
       {"{not json", R"({"models": "x"})", R"({"models": [{"id": 5}]})", "[]", "{\"models\": [{\"backend\": \"lem"}) {
    testsupport::WriteFileOrDie(path, text);
    auto models = LoadLedger(path);
    ASSERT_FALSE(models) << text;
    EXPECT_TRUE(models.error().Is(ErrDamagedLedger)) << text;
    // The path is part of the message, and the fixed error must still be recognisable beneath it.
    EXPECT_EQ(models.error().Message(), "ledger " + path + ": damaged ledger");
  }
  // A good first record does not save the file: the 7 after it is not an object, so the whole
  // ledger is damaged.
  testsupport::WriteFileOrDie(path, R"({"daemons": [{"name": "git"}, 7]})");
  EXPECT_TRUE(LoadDaemonLedger(path).error().Is(ErrDamagedLedger));
  testsupport::WriteFileOrDie(path, "{\"models\": [{\"backend\": \"lem");
  auto aside = KeepDamagedAside(path);
  ASSERT_TRUE(aside) << aside.error().Message();
  EXPECT_THAT(*aside, ::testing::StartsWith(path + ".damaged-"));
  // The old path must be free for a new ledger, while the torn text survives unchanged under the
  // new name.
  EXPECT_FALSE(base::Exists(path));
  EXPECT_EQ(testsupport::ReadFileOrDie(*aside), "{\"models\": [{\"backend\": \"lem");
}

TEST(LedgerTest, UnreadableFileIsAnError) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("m.json");
  // The path exists, so this must not pass for a missing file, which would load as an empty
  // ledger.
  ASSERT_TRUE(base::MakeDirs(path));  // a folder cannot be read as a file
  EXPECT_FALSE(LoadLedger(path));
  EXPECT_FALSE(LoadDaemonLedger(path));
}

TEST(ModelHubDirsTest, OnlyExactCaseFoldersMatch) {
  testsupport::TempDir hub;
  ASSERT_TRUE(base::MakeDirs(hub.Join("models--org--Gemma-4-E2B-it-GGUF")));
  ASSERT_TRUE(base::MakeDirs(hub.Join("models--b--Gemma-4-E2B-it-GGUF")));
  // A plain file with a fitting name must be left out, because only folders are returned.
  testsupport::WriteFileOrDie(hub.Join("models--other--Gemma-4-E2B-it-GGUF"), "");
  // This name differs in letter case alone, and the next one has extra text after the tag; neither
  // may match.
  ASSERT_TRUE(base::MakeDirs(hub.Join("models--org--gemma-4-e2b-it-gguf")));
  ASSERT_TRUE(base::MakeDirs(hub.Join("models--org--Gemma-4-E2B-it-GGUF-Q8")));
  // "models--b" is expected before "models--org" although it was created later, which pins the
  // sorting by name.
  EXPECT_THAT(ModelHubDirsForTag(hub.path(), "Gemma-4-E2B-it-GGUF"),
              ElementsAre(hub.Join("models--b--Gemma-4-E2B-it-GGUF"),
                          hub.Join("models--org--Gemma-4-E2B-it-GGUF")));
  EXPECT_TRUE(ModelHubDirsForTag("", "x").empty());
  EXPECT_TRUE(ModelHubDirsForTag(hub.path(), "").empty());
  // The unclosed bracket makes the pattern malformed, and that gives an empty list.
  EXPECT_TRUE(ModelHubDirsForTag(hub.path(), "[bad").empty());
}

TEST(GlobTest, Table) {
  // The rows cover a star matching an empty run ("models----x") and one running across further
  // dashes, letter case, classes with and without negation, and malformed patterns. "x[" against
  // "y" is bad even though the first character already differs.
  struct Case {
    std::string_view pattern, name;
    GlobResult want;
  } cases[] = {
      {"models--*--x", "models--a--x", GlobResult::kMatch},
      {"models--*--x", "models----x", GlobResult::kMatch},
      {"models--*--x", "models--a--b--x", GlobResult::kMatch},
      {"models--*--x", "models--a--X", GlobResult::kNoMatch},
      {"a?c", "abc", GlobResult::kMatch},
      {"a[b-d]c", "acc", GlobResult::kMatch},
      {"a[^b-d]c", "acc", GlobResult::kNoMatch},
      {"a[^b-d]c", "aec", GlobResult::kMatch},
      {"*", "", GlobResult::kMatch},
      {"a*", "b", GlobResult::kNoMatch},
      {"[", "x", GlobResult::kBadPattern},
      {"a[]", "a", GlobResult::kBadPattern},
      {"x[", "y", GlobResult::kBadPattern},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace uninstall
