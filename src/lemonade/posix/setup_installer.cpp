#include "lemonade/setup.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/files.h"
#include "lemonade/paths.h"
#include "platform/random.h"
#include "setup/fetch.h"
#include "setup/release_data.h"

namespace lemonade {
namespace {

// Unpacks beside the server's folder first, then moves the release in one
// top-level entry at a time, the one holding the server's program last: a
// kill at any moment leaves either no program (the next install unpacks
// again) or the whole release, never a program without its files.
base::Status unpackStaged(const std::string& archive, const std::string& serverDir) {
  namespace fs = std::filesystem;
  const std::string staging = serverDir + ".unpacking";
  std::error_code ec;
  fs::remove_all(base::FsPath(staging), ec);
  if (auto unpacked = setup::Unpack(archive, staging); !unpacked) return unpacked;
  if (auto made = base::MakeDirs(serverDir); !made) return made;
  const std::string programEntry =
      base::PathText(*fs::path(base::FsPath(DefaultExePath())).lexically_relative(base::FsPath(serverDir)).begin());
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(base::FsPath(staging), ec)) entries.push_back(base::PathText(e.path().filename()));
  if (ec) return base::Failf("unpack {}: {}", archive, ec.message());
  std::stable_partition(entries.begin(), entries.end(), [&](const std::string& n) { return n != programEntry; });
  for (const auto& name : entries) {
    const fs::path from = base::FsPath(base::JoinPath({staging, name}));
    const fs::path to = base::FsPath(base::JoinPath({serverDir, name}));
    fs::remove_all(to, ec);  // what a cut-short install left
    fs::rename(from, to, ec);
    if (ec) return base::Failf("unpack {}: move {} into {}: {}", archive, name, serverDir, ec.message());
  }
  fs::remove_all(base::FsPath(staging), ec);
  return {};
}

// Download into the cache (reused when present), verify against the
// pinned digest, unpack into the server's folder. A file that fails the
// check is deleted and nothing from it is unpacked.
class ReleaseInstaller final : public setup::Installer {
 public:
  explicit ReleaseInstaller(SetupOptions options) : o_(std::move(options)) {}

  setup::RunOutput Run(const setup::ProgressFunc& progress) override {
    std::string output;
    const setup::ProgressFunc say = [&](std::string_view line) {
      output.append(line).append("\n");
      if (progress) progress(line);
    };
    const auto fail = [&](const base::Error& e) { return setup::RunOutput{output, std::unexpected(e)}; };

    const std::string version(o_.version.empty() ? kServerVersion : o_.version);
    const std::string url = SetupURL(o_.releaseHost, version);
    // The cache name carries the Windows suffix; the archive keeps its
    // own. Without a cache folder a temporary file is used and deleted.
    const bool cached = !o_.cachePath.empty();
    const std::string archive =
        cached ? base::JoinPath({base::DirName(o_.cachePath), "LemonadeSetup-" + version + ".tar.gz"})
               : base::JoinPath({std::filesystem::temp_directory_path().string(),
                                 "LemonadeSetup-" + platform::SecureRandomHex(16).value_or("partial") + ".tar.gz"});
    struct TempRemover {
      const std::string& path;
      bool active;
      ~TempRemover() {
        std::error_code ec;
        if (active) std::filesystem::remove(base::FsPath(path), ec);
      }
    } removeTemp{archive, !cached};

    auto pinned = setup::PinnedSHA256(o_.releaseData, SetupArtifact());
    if (!pinned) return fail(pinned.error());

    if (base::Exists(archive)) {
      say("Using cached Lemonade archive at " + archive);
    } else {
      std::error_code ec;
      std::filesystem::remove(base::FsPath(archive + ".partial"), ec);
      say("Downloading " + url);
      if (auto got = setup::Download(url, archive, say, o_.cancelled); !got) return fail(got.error());
    }
    auto digest = setup::FileSHA256(archive);
    if (!digest) return fail(digest.error());
    if (*digest != *pinned) {
      std::error_code ec;
      std::filesystem::remove(base::FsPath(archive), ec);
      say("Checksum mismatch for " + archive + " (deleted)");
      return fail(base::Error("checksum mismatch for " + archive + ": got sha256 " + *digest + ", want " + *pinned));
    }
    const std::string serverDir = base::DirName(base::DirName(DefaultExePath()));
    say("Unpacking " + archive + " into " + serverDir);
    if (auto unpacked = unpackStaged(archive, serverDir); !unpacked) return fail(unpacked.error());
    if (!base::Exists(DefaultExePath())) {
      return fail(base::Error("the archive holds no " + DefaultExePath()));
    }
    say("Installed " + DefaultExePath());
    return {output, {}};
  }

 private:
  SetupOptions o_;
};

}  // namespace

std::string_view SetupArtifact() { return "lemonade-linux-x64.tar.gz"; }

std::shared_ptr<setup::Installer> NewSetupInstaller(SetupOptions options) {
  return std::make_shared<ReleaseInstaller>(std::move(options));
}

}  // namespace lemonade
