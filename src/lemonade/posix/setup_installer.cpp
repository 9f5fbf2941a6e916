#include "lemonade/setup.h"

#include <filesystem>

#include "base/files.h"
#include "lemonade/paths.h"
#include "platform/random.h"
#include "setup/fetch.h"
#include "setup/release_data.h"

namespace lemonade {
namespace {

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
      if (auto got = setup::Download(url, archive, say); !got) return fail(got.error());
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
    if (auto unpacked = setup::Unpack(archive, serverDir); !unpacked) return fail(unpacked.error());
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
