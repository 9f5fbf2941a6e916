#include "lemonade/setup.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "lemonade/paths.h"
#include "platform/random.h"
#include "setup/fetch.h"
#include "setup/release_data.h"

namespace lemonade {
namespace {

// The folder of an unpacked release that holds the program: the
// upstream packs its release inside one top-level folder named after it.
std::string releaseRoot(const std::string& unpacked) {
  namespace fs = std::filesystem;
  if (base::Exists(base::JoinPath({unpacked, std::string(ServerProgramName())}))) return unpacked;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(base::FsPath(unpacked), ec)) entries.push_back(e.path());
  if (entries.size() == 1 && fs::is_directory(entries[0], ec)) return base::PathText(entries[0]);
  return unpacked;
}

// Unpacks beside the server's folder first, then moves the release in one
// top-level entry at a time, the program last: a kill at any moment leaves
// either no program (the next install unpacks again) or the whole
// release, never a program without its files.
base::Status unpackStaged(const std::string& archive, const std::string& serverDir) {
  namespace fs = std::filesystem;
  const std::string staging = serverDir + ".unpacking";
  std::error_code ec;
  fs::remove_all(base::FsPath(staging), ec);
  if (auto unpacked = setup::Unpack(archive, staging); !unpacked) return unpacked;
  if (auto made = base::MakeDirs(serverDir); !made) return made;
  const std::string root = releaseRoot(staging);
  const std::string programEntry(ServerProgramName());
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(base::FsPath(root), ec)) entries.push_back(base::PathText(e.path().filename()));
  if (ec) return base::Failf("unpack {}: {}", archive, ec.message());
  std::stable_partition(entries.begin(), entries.end(), [&](const std::string& n) { return n != programEntry; });
  for (const auto& name : entries) {
    const fs::path from = base::FsPath(base::JoinPath({root, name}));
    const fs::path to = base::FsPath(base::JoinPath({serverDir, name}));
    fs::remove_all(to, ec);  // what a cut-short install left
    fs::rename(from, to, ec);
    if (ec) return base::Failf("unpack {}: move {} into {}: {}", archive, name, serverDir, ec.message());
  }
  fs::remove_all(base::FsPath(staging), ec);
  return {};
}

// This program's earlier releases unpacked a release of another shape
// into bin/; once the new one is in place the old one goes, so that
// nothing of it is started or left beside the new one.
void removeEarlierLayout(const setup::ProgressFunc& say) {
  const std::string earlier = EarlierLayoutDir();
  if (earlier.empty() || !base::Exists(base::JoinPath({earlier, "LemonadeServer"}))) return;
  std::error_code ec;
  std::filesystem::remove_all(base::FsPath(earlier), ec);
  say(ec ? "Could not remove the earlier server at " + earlier + ": " + ec.message()
         : "Removed the earlier server at " + earlier);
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
    // The cache keeps the release's own name beside the Windows one.
    // Without a cache folder a temporary file is used and deleted.
    const bool cached = !o_.cachePath.empty();
    const std::string archive =
        cached ? base::JoinPath({base::DirName(o_.cachePath), SetupArtifact(version)})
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

    const std::string artifact = SetupArtifact(version);
    auto pin = setup::ReadArtifactPin(o_.releaseData, artifact);
    if (!pin) return fail(pin.error());
    // The stand-in's digest would only make a real download look damaged.
    if (pin->sha256.empty() || (pin->standIn && !setup::IsLoopbackURL(url))) {
      return fail(base::Error::WrapWithMessage(
          fmt::format("this build of the program has no checksum for {}; it cannot install the LLM server — use a "
                      "release build or a server you already run",
                      artifact),
          ErrNoPin));
    }
    const std::string& pinned = pin->sha256;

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
    if (*digest != pinned) {
      std::error_code ec;
      std::filesystem::remove(base::FsPath(archive), ec);
      say("Checksum mismatch for " + archive + " (deleted)");
      return fail(base::Error::WrapWithMessage(
          "checksum mismatch for " + archive + ": got sha256 " + *digest + ", want " + pinned, setup::ErrDamagedDownload));
    }
    const std::string serverDir = o_.serverDir.empty() ? ServerDir() : o_.serverDir;
    const std::string program = base::JoinPath({serverDir, std::string(ServerProgramName())});
    say("Unpacking " + archive + " into " + serverDir);
    if (auto unpacked = unpackStaged(archive, serverDir); !unpacked) return fail(unpacked.error());
    if (!base::Exists(program)) return fail(base::Error("the archive holds no " + program));
    if (o_.serverDir.empty()) removeEarlierLayout(say);
    say("Installed " + program);
    return {output, {}};
  }

 private:
  SetupOptions o_;
};

}  // namespace

std::string SetupArtifact(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  return fmt::format("lemonade-embeddable-{}-ubuntu-x64.tar.gz", version);
}

std::shared_ptr<setup::Installer> NewSetupInstaller(SetupOptions options) {
  return std::make_shared<ReleaseInstaller>(std::move(options));
}

}  // namespace lemonade
