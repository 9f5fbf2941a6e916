/*
 * Tells whether the running executable belongs to the installed package by looking up its resolved
 * path in dpkg's file list; a failure on the way counts as no.
 */
#include "platform/system_package.h"

#include <filesystem>

#include "base/files.h"
#include "platform/environment.h"

namespace platform {
namespace {

// dpkg's list of the files of an installed package, one absolute path per line.
constexpr std::string_view kDpkgInfoDir = "/var/lib/dpkg/info";

}  // namespace

bool SystemPackageHolds(const std::string& path) {
  auto list = base::ReadFile(base::JoinPath({kDpkgInfoDir, std::string(kSystemPackageName) + ".list"}));
  if (!list) return false;
  std::error_code ec;
  const std::string wanted = base::PathText(std::filesystem::weakly_canonical(base::FsPath(path), ec));
  if (ec) return false;
  // Newlines on both sides let only whole lines match: /opt/a is not found in the line /opt/a/b.
  return ("\n" + *list).find("\n" + wanted + "\n") != std::string::npos;
}

std::string SystemPackageCommand() {
  auto exe = ExecutablePath();
  if (!exe || !SystemPackageHolds(*exe)) return "";
  std::error_code ec;
  const std::string command = base::JoinPath({"/usr/bin", kSystemPackageName});
  const auto target = std::filesystem::canonical(base::FsPath(command), ec);
  // If the second canonical fails it returns an empty path, which differs from target, so the
  // answer is still "".
  if (ec || target != std::filesystem::canonical(base::FsPath(*exe), ec)) return "";
  return command;
}

}  // namespace platform
