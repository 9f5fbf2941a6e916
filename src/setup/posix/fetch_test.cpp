#include "setup/fetch.h"

#include <archive.h>
#include <archive_entry.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/support.h"

namespace setup {
namespace {

using ::testing::HasSubstr;

// A .tar.gz holding `names`, each a small file.
void writeArchive(const std::string& path, const std::vector<std::string>& names) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& name : names) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, 2);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, "hi", 2);
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

TEST(Unpack, EntriesLandInsideTheFolderOrNothingIsWrittenFromThem) {
  testsupport::TempDir dir;
  const std::string good = dir.Join("good.tar.gz");
  writeArchive(good, {"bin/LemonadeServer", "bin/resources/server_models.json"});
  ASSERT_TRUE(Unpack(good, dir.Join("server")));
  EXPECT_EQ(base::ReadFile(dir.Join("server/bin/LemonadeServer")).value_or(""), "hi");

  for (const std::string evil : {"../escaped", "bin/../../escaped", "/tmp/tnd-escaped-absolute"}) {
    const std::string path = dir.Join("evil.tar.gz");
    writeArchive(path, {evil});
    auto unpacked = Unpack(path, dir.Join("server"));
    ASSERT_FALSE(unpacked) << evil;
    EXPECT_THAT(unpacked.error().Message(), HasSubstr("would land outside the folder")) << evil;
  }
  EXPECT_FALSE(base::Exists(dir.Join("escaped")));
  EXPECT_FALSE(base::Exists("/tmp/tnd-escaped-absolute"));
}

TEST(FileSHA256, KnownDigest) {
  testsupport::TempDir dir;
  testsupport::WriteFileOrDie(dir.Join("abc"), "abc");
  EXPECT_EQ(FileSHA256(dir.Join("abc")).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(FileSHA256(dir.Join("missing")));
}

}  // namespace
}  // namespace setup
