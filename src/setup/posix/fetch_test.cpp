/*
 * Feeds Unpack, Download and FileSHA256 real files and real connections rather than mocks.
 * Archives are built on the spot with libarchive, so a test can hold entries that ordinary tar
 * tools would not write, and downloads come from a loopback server. Each test works in its own
 * TempDir and checks both the returned error and what is left on disk afterwards.
 */
#include "setup/fetch.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "net/http.h"
#include "net/server.h"
#include "testing/support.h"

namespace setup {
namespace {

using ::testing::HasSubstr;

// One archive member; the defaults give a plain 0644 file, so a test names only what differs. A
// set `symlink` overrides `type`.
struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string hardlink;  // a hard link to this archive path when set
  std::string symlink;   // a symbolic link to this target when set
};

// A .tar.gz holding `entries`; the files hold "hi".
void writeArchive(const std::string& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // ASSERT_EQ returns from this helper only, not from the calling test, and it compiles here
  // because the helper returns void.
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& entry : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entry.name.c_str());
    archive_entry_set_filetype(e, entry.symlink.empty() ? entry.type : AE_IFLNK);
    archive_entry_set_perm(e, entry.perm);
    if (!entry.hardlink.empty()) archive_entry_set_hardlink(e, entry.hardlink.c_str());
    if (!entry.symlink.empty()) archive_entry_set_symlink(e, entry.symlink.c_str());
    // The size goes into the header ahead of the data, so it must match what follows: 2 bytes for
    // "hi", none for a link, which has no body of its own.
    const bool data = entry.hardlink.empty() && entry.symlink.empty();
    archive_entry_set_size(e, data ? 2 : 0);
    archive_write_header(a, e);
    if (data) archive_write_data(a, "hi", 2);
    archive_entry_free(e);
  }
  // Closing writes the end of the archive and flushes the gzip stream, so the file is complete
  // before Unpack reads it.
  archive_write_close(a);
  archive_write_free(a);
}

TEST(Unpack, EntriesLandInsideTheFolderOrNothingIsWrittenFromThem) {
  testsupport::TempDir dir;
  const std::string good = dir.Join("good.tar.gz");
  writeArchive(good, {{.name = "bin/LemonadeServer"}, {.name = "bin/resources/server_models.json"}});
  ASSERT_TRUE(Unpack(good, dir.Join("server")));
  EXPECT_EQ(base::ReadFile(dir.Join("server/bin/LemonadeServer")).value_or(""), "hi");

  // Both relative names lead from "server" to its parent: "bin/../../escaped" enters bin, returns
  // to server, then climbs once more. One check for "escaped" after the loop therefore covers the
  // two.
  for (const std::string evil : {"../escaped", "bin/../../escaped", "/tmp/tnd-escaped-absolute"}) {
    const std::string path = dir.Join("evil.tar.gz");
    writeArchive(path, {{.name = evil}});
    auto unpacked = Unpack(path, dir.Join("server"));
    ASSERT_FALSE(unpacked) << evil;
    EXPECT_THAT(unpacked.error().Message(), HasSubstr("would land outside the folder")) << evil;
  }
  EXPECT_FALSE(base::Exists(dir.Join("escaped")));
  EXPECT_FALSE(base::Exists("/tmp/tnd-escaped-absolute"));
}

TEST(Unpack, LinksStayInsideTheFolderAndModesLoseSetIdAndOthersWrite) {
  testsupport::TempDir dir;
  testsupport::WriteFileOrDie(dir.Join("outside"), "the user's file");
  // A hard link names a path from the archive root, so "../outside" is already the file beside
  // "server". A symbolic link is resolved from its own folder, server/bin, so it takes
  // "../../outside" to reach the same file.
  const struct {
    Entry evil;
    const char* error;
  } refused[] = {
      {{.name = "bin/pwn", .hardlink = "../outside"}, "outside the folder"},
      {{.name = "bin/pwn", .hardlink = "/etc/passwd"}, "outside the folder"},
      {{.name = "bin/pwn", .symlink = "/etc/passwd"}, "outside the folder"},
      {{.name = "bin/pwn", .symlink = "../../outside"}, "outside the folder"},
  };
  for (const auto& c : refused) {
    const std::string path = dir.Join("evil.tar.gz");
    // The harmless first entry makes Unpack meet the bad one partway through an archive.
    writeArchive(path, {{.name = "bin/ok"}, c.evil});
    auto unpacked = Unpack(path, dir.Join("server"));
    ASSERT_FALSE(unpacked) << c.evil.name << " -> " << c.evil.hardlink << c.evil.symlink;
    EXPECT_THAT(unpacked.error().Message(), HasSubstr(c.error));
    // symlink_status does not follow links, so even a dangling "pwn" would count as existing and
    // fail the test.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.Join("server/bin/pwn"))));
  }
  EXPECT_EQ(base::ReadFile(dir.Join("outside")).value_or(""), "the user's file");

  // Links inside the folder unpack; set-id and others' write bits do not.
  const std::string good = dir.Join("good.tar.gz");
  // "bin/tool" comes first because the hard link needs an existing target. The symbolic link
  // contains ".." yet stays inside: from fresh/lib it leads to fresh/bin/tool.
  writeArchive(good, {{.name = "bin/tool", .perm = 06777},
                                        {.name = "bin/tool-link", .hardlink = "bin/tool"},
                                        {.name = "lib/libx.so", .symlink = "../bin/tool"}});
  ASSERT_TRUE(Unpack(good, dir.Join("fresh")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("fresh/bin/tool").c_str(), &st), 0);
  // 06777 without the set-id bits (06000) is 0777, and without write for group and others (0022)
  // it is 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(base::ReadFile(dir.Join("fresh/bin/tool-link")).value_or(""), "hi");
  EXPECT_EQ(base::ReadFile(dir.Join("fresh/lib/libx.so")).value_or(""), "hi");
}

// What a person can act on is marked under the technical detail: a host
// that does not answer, a disk that takes no more.
TEST(Download, NoConnectionAndAFullDiskAreMarked) {
  testsupport::TempDir dir;
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/release.tar.gz";
  auto refused = Download(closed, dir.Join("a.tar.gz"), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrNoConnection)) << refused.error().Message();
  EXPECT_THAT(refused.error().Message(), HasSubstr(closed));

  for (const bool small : {false, true}) {  // refused at a chunk, or only when the file is closed
    SCOPED_TRACE(small ? "small" : "large");
    const std::string dest = dir.Join(small ? "small.tar.gz" : "large.tar.gz");
    // Planting the link at the ".partial" name sends the download's writes to /dev/full, where
    // they fail with "no space left", without filling a real disk.
    std::filesystem::create_symlink("/dev/full", base::FsPath(dest + ".partial"));
    auto server = net::Server::Listen("127.0.0.1", 0, [small](net::Request&, net::ResponseWriter& w) {
      // 1 << 16 is 65,536 bytes against 100; the short body can sit in a write buffer until the
      // close, so both places where the error can surface are covered.
      net::WritePlainText(w, 200, std::string(small ? 100 : 1 << 16, 'x'));
    });
    ASSERT_TRUE(server);
    auto full = Download("http://127.0.0.1:" + std::to_string((*server)->Port()) + "/r.tar.gz", dest, nullptr);
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().Is(ErrDiskFull)) << full.error().Message();
    EXPECT_FALSE(base::Exists(dest));
  }
}

TEST(FileSHA256, KnownDigest) {
  testsupport::TempDir dir;
  testsupport::WriteFileOrDie(dir.Join("abc"), "abc");
  // The published SHA-256 test vector for the three bytes "abc"; the comparison also fixes the
  // output as lower-case hex.
  EXPECT_EQ(FileSHA256(dir.Join("abc")).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(FileSHA256(dir.Join("missing")));
}

}  // namespace
}  // namespace setup
