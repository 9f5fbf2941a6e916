// Git for the agent: whether a usable git is there, and its installer.
// Windows installs the pinned Git for Windows for the current user through
// a generated PowerShell script (signature-checked); Linux takes Git from
// the distribution, so its installer only says which package to add.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "setup/installer.h"
#include "setup/powershell.h"

namespace gitdetect {

inline constexpr std::string_view kGitVersion = "2.46.0";

// "git --version" (through PATH, hidden) runs, exits 0 and prints text
// starting "git version" (letter case and surrounding blanks ignored).
bool Detect();
// The same judgement over a finished run's exit code and output.
bool LooksLikeGit(int exitCode, std::string_view output);

// <host>/git-for-windows/git/releases/download/v<v>.windows.1/Git-<v>-64-bit.exe
std::string SetupURL(std::string_view host, std::string_view version);

struct PowerShellInstaller {
  std::string Version;    // "" means kGitVersion
  std::string CachePath;  // "" means a temporary file
  std::string Host;       // "" means the public release host
  std::string SHA256;     // the installer's pinned digest; "" when none is pinned
  // The program's release data, which pins the installer (read by
  // NewSetupInstaller; SHA256 is then taken from it).
  std::string ReleaseData;
  setup::ScriptSpec spec() const;
  std::string buildPSCommand() const;
};

// The installer's file name, as the release data names it.
std::string SetupArtifact(std::string_view version);

std::shared_ptr<setup::Installer> NewSetupInstaller(PowerShellInstaller options);

}  // namespace gitdetect
