// The download-and-install script that Windows runs with a hidden
// PowerShell: download into a ".partial" file (or a temporary file),
// check the SHA-256 pinned in the release data and the Authenticode
// signature, run the installer silently and map
// its exit code. Pure text building; the LLM server's and Git's
// installers fill in their differences.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace setup {

struct ScriptSpec {
  std::string label;         // "Lemonade", "Git": "Using cached <label> installer at "
  std::string url;           // quoted like the paths (the host is a setting)
  std::string cachePath;     // "" downloads into a temporary file
  std::string tempPrefix;    // "LemonadeSetup-"
  std::string tempSuffix;    // ".msi"
  bool msi = false;          // run through msiexec (else the file itself)
  std::vector<std::string> installerArgs;  // after the file (msiexec: after "/i" and the file)
  std::string exitLabel;     // "Installer exit: "
  bool restartCodesSucceed = false;  // 1641 and 3010 count as success
  // The file's SHA-256 (lower-case hex) from the program's release data;
  // "" when it pins none (the signature check still runs).
  std::string sha256;
  // Without a digest: the signer the file must carry (its certificate's
  // common name), from the same release data. A file pinned by neither
  // is never run.
  std::string publisher;
};

std::string BuildInstallerScript(const ScriptSpec& spec);

// Whether the script may fetch `url`: HTTPS, or plain HTTP from this
// machine; the error names the address otherwise.
base::Status CheckInstallerURL(std::string_view url);

}  // namespace setup

#include <memory>

#include "setup/installer.h"

namespace setup {

// Runs `script` with a hidden "powershell.exe -NoProfile -NonInteractive
// -ExecutionPolicy Bypass -Command", without a time limit; every line it
// prints goes to `progress`; a non-zero exit is an error naming the code.
RunOutput RunPowerShell(const std::string& script, const ProgressFunc& progress);

// An installer that runs the script of `spec` with RunPowerShell, or
// fails without running anything when its URL is refused or it pins
// neither a digest nor a publisher.
std::shared_ptr<Installer> NewScriptInstaller(const ScriptSpec& spec);

// NewScriptInstaller with the digest and publisher of `artifact` from the
// release data at `releaseData`; without readable release data it fails
// without running anything, and says so.
std::shared_ptr<Installer> NewPinnedScriptInstaller(ScriptSpec spec, const std::string& releaseData,
                                                   std::string_view artifact);

}  // namespace setup
