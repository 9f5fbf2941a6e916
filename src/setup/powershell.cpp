/*
 * Turns a ScriptSpec into PowerShell text and runs it through powershell.exe, passing its output
 * on line by line. NewPinnedScriptInstaller fills the digest and publisher from the release data
 * and hands over to NewScriptInstaller, which checks the address and the pins before it builds the
 * script. A failed check yields an installer whose Run only reports the reason, so callers get a
 * usable object either way. BuildInstallerScript makes neither of these checks itself, so code
 * that means to run an installer should go through the two factories.
 */
#include "setup/powershell.h"

#include <fmt/format.h>

#include "base/shell_quote.h"

namespace setup {
namespace {

// Builds the inside of a PowerShell @(...) list: {"/a", "/b c"} becomes '/a', '/b c'. Each
// argument is quoted by itself, so a comma or space in it does not split it.
std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ", ";
    out += base::PSSingleQuote(a);
  }
  return out;
}

}  // namespace

std::string BuildInstallerScript(const ScriptSpec& spec) {
  const bool cached = !spec.cachePath.empty();
  // This is the name of a PowerShell variable, not a path. Later steps insert it unquoted so that
  // PowerShell expands it when the script runs.
  const std::string file = cached ? "$cache" : "$file";
  // With 'Stop' a failed cmdlet, such as the download, ends the script instead of letting it go on
  // to the next step.
  std::string s = "$ErrorActionPreference = 'Stop'\n$ProgressPreference = 'SilentlyContinue'\n";
  if (cached) {
    // The file gets its cache name only after the whole download succeeded, so an interrupted one
    // is never taken for a cached installer. A cached file skips the download but not the checks
    // below. Doubled braces are fmt's escape for a single one. `label` goes into a quoted literal
    // as it stands, so it must not contain an apostrophe.
    s += fmt::format(
        "$cache = {}\n"
        "$partial = $cache + '.partial'\n"
        "$dir = Split-Path -Parent $cache\n"
        "if (-not (Test-Path -LiteralPath $dir)) {{ New-Item -ItemType Directory -Force -Path $dir | Out-Null }}\n"
        "if (Test-Path -LiteralPath $cache) {{\n"
        "  Write-Output ('Using cached {} installer at ' + $cache)\n"
        "}} else {{\n"
        "  Remove-Item -LiteralPath $partial -Force -ErrorAction SilentlyContinue\n"
        "  Write-Output ('Downloading ' + {})\n"
        "  Invoke-WebRequest -Uri {} -OutFile $partial -UseBasicParsing\n"
        "  Move-Item -LiteralPath $partial -Destination $cache -Force\n"
        "}}\n",
        base::PSSingleQuote(spec.cachePath), spec.label, base::PSSingleQuote(spec.url), base::PSSingleQuote(spec.url));
  } else {
    // The GUID in 'N' form is 32 hex digits without hyphens, so runs do not share a file. The
    // suffix stays last to keep the file's extension.
    s += fmt::format(
        "$file = Join-Path $env:TEMP ('{}' + [guid]::NewGuid().ToString('N') + '{}')\n"
        "Write-Output ('Downloading ' + {})\n"
        "Invoke-WebRequest -Uri {} -OutFile $file -UseBasicParsing\n",
        spec.tempPrefix, spec.tempSuffix, base::PSSingleQuote(spec.url), base::PSSingleQuote(spec.url));
  }
  // A mismatch deletes the file before exiting; otherwise a bad cached copy would be found again
  // on every later run.
  if (!spec.sha256.empty()) {
    s += fmt::format(
        "$hash = (Get-FileHash -Algorithm SHA256 -LiteralPath {0}).Hash.ToLowerInvariant()\n"
        "if ($hash -ne {1}) {{\n"
        "  Remove-Item -LiteralPath {0} -Force -ErrorAction SilentlyContinue\n"
        "  Write-Output ('Checksum mismatch for ' + {0} + ': ' + $hash)\n"
        "  exit 1\n"
        "}}\n",
        file, base::PSSingleQuote(spec.sha256));
  }
  // Runs with or without a digest, and after it, so a file must pass both when a digest is pinned.
  s += fmt::format(
      "$sig = Get-AuthenticodeSignature -LiteralPath {0}\n"
      "if ($sig.Status -ne 'Valid') {{\n"
      "  Remove-Item -LiteralPath {0} -Force -ErrorAction SilentlyContinue\n"
      "  Write-Output ('Signature check failed for ' + {0} + ': ' + $sig.Status)\n"
      "  exit 1\n"
      "}}\n",
      file);
  // GetNameInfo with $false reads the subject's name, not the issuer's, and -cne compares
  // case-sensitively, so the publisher must match to the letter.
  if (spec.sha256.empty() && !spec.publisher.empty()) {
    // Any valid signature would do for any signer: without a digest, the
    // signer must be the one the release names.
    s += fmt::format(
        "$signer = $sig.SignerCertificate.GetNameInfo('SimpleName', $false)\n"
        "if ($signer -cne {1}) {{\n"
        "  Remove-Item -LiteralPath {0} -Force -ErrorAction SilentlyContinue\n"
        "  Write-Output ('Signature check failed for ' + {0} + ': signed by ' + $signer + ', not by ' + {1})\n"
        "  exit 1\n"
        "}}\n",
        file, base::PSSingleQuote(spec.publisher));
  }
  s += fmt::format("Write-Output ('Running ' + {} + ' (silent)')\n", file);
  // For an MSI the process is msiexec and the file is an argument. Start-Process joins arguments
  // with spaces, so the path gets its own double quotes, or a folder such as "Ana O'Neil" would
  // split it.
  if (spec.msi) {
    s += fmt::format(
        "$p = Start-Process -FilePath 'msiexec.exe' -ArgumentList @('/i', ('\"' + {} + '\"'), {}) -Wait -PassThru\n",
        file, joinArgs(spec.installerArgs));
  } else {
    s += fmt::format("$p = Start-Process -FilePath {} -ArgumentList @({}) -Wait -PassThru\n", file,
                     joinArgs(spec.installerArgs));
  }
  // Start-Process waited, so the installer has ended before its temporary file goes. A cached file
  // stays for the next run.
  if (!cached) s += "Remove-Item -LiteralPath $file -Force -ErrorAction SilentlyContinue\n";
  s += fmt::format("Write-Output ('{}' + $p.ExitCode)\n", spec.exitLabel);
  // 1641 and 3010 are Windows Installer's codes for success with a restart started or still
  // needed. Without the flag, 3010 falls through to the last line and reaches RunPowerShell as a
  // failure.
  s += spec.restartCodesSucceed
           ? "if ($p.ExitCode -eq 0 -or $p.ExitCode -eq 1641 -or $p.ExitCode -eq 3010) { exit 0 }\n"
           : "if ($p.ExitCode -eq 0) { exit 0 }\n";
  s += "exit $p.ExitCode\n";
  return s;
}

}  // namespace setup

#include "platform/process.h"
#include "setup/fetch.h"
#include "setup/release_data.h"

namespace setup {

RunOutput RunPowerShell(const std::string& script, const ProgressFunc& progress) {
  std::string pending;
  auto ran = platform::RunCommand({
      .exe = "powershell.exe",
      .args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script},
      .merge_stderr = true,
      .hidden = true,
      .on_output =
          [&](std::string_view chunk) {
            pending += chunk;
            // Chunks may end anywhere in a line: "ab\r\ncd" reports "ab" and keeps "cd" until its
            // newline arrives. The '\r' is removed only once the '\n' is there, so a pair split
            // over two chunks works too.
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
              std::string line = pending.substr(0, nl);
              pending.erase(0, nl + 1);
              if (!line.empty() && line.back() == '\r') line.pop_back();
              if (progress && !line.empty()) progress(line);
            }
          },
  });
  if (!ran) return {.output = "", .status = base::WrapErr("powershell", ran.error())};
  // The last line may come without a newline and would otherwise not be reported.
  if (progress && !pending.empty()) progress(pending);
  if (ran->exit_code != 0) {
    // The output is kept beside the error, since the script prints its reason there and the status
    // holds only the exit code.
    return {.output = ran->output, .status = base::Failf("exit status {}", ran->exit_code)};
  }
  return {.output = ran->output, .status = {}};
}

namespace {

class ScriptInstaller final : public Installer {
 public:
  explicit ScriptInstaller(std::string script) : script_(std::move(script)) {}
  RunOutput Run(const ProgressFunc& progress) override { return RunPowerShell(script_, progress); }

 private:
  const std::string script_;
};

// A refused download: nothing runs, the reason is the outcome.
class RefusedInstaller final : public Installer {
 public:
  explicit RefusedInstaller(base::Error why) : why_(std::move(why)) {}
  // Gives the reason as progress, output and status alike, so a caller can treat a refusal like a
  // failed run.
  RunOutput Run(const ProgressFunc& progress) override {
    if (progress) progress(why_.Message());
    return {.output = why_.Message(), .status = std::unexpected(why_)};
  }

 private:
  const base::Error why_;
};

}  // namespace

// The prefixes are compared case-sensitively, and an HTTPS address passes with any host.
base::Status CheckInstallerURL(std::string_view url) {
  if (url.starts_with("https://") || (url.starts_with("http://") && IsLoopbackURL(url))) return {};
  return base::Failf("refusing to download {}: only HTTPS, or plain HTTP from this machine", url);
}

std::shared_ptr<Installer> NewScriptInstaller(const ScriptSpec& spec) {
  if (auto allowed = CheckInstallerURL(spec.url); !allowed) {
    return std::make_shared<RefusedInstaller>(allowed.error());
  }
  if (spec.sha256.empty() && spec.publisher.empty()) {
    return std::make_shared<RefusedInstaller>(base::Error(
        fmt::format("this build of the program pins neither a checksum nor a publisher for the {} installer; "
                    "it cannot install it",
                    spec.label)));
  }
  return std::make_shared<ScriptInstaller>(BuildInstallerScript(spec));
}

// Both pins in `spec` are overwritten, even with empty values, so whatever the caller had set does
// not count. An artifact without an entry thus ends in NewScriptInstaller's refusal.
std::shared_ptr<Installer> NewPinnedScriptInstaller(ScriptSpec spec, const std::string& releaseData,
                                                   std::string_view artifact) {
  auto pin = ReadArtifactPin(releaseData, artifact);
  if (!pin) {
    return std::make_shared<RefusedInstaller>(base::Error::WrapWithMessage(
        fmt::format("this build of the program has no usable release data ({}); it cannot install {}",
                    pin.error().Message(), artifact),
        pin.error()));
  }
  spec.sha256 = pin->sha256;
  spec.publisher = pin->publisher;
  return NewScriptInstaller(spec);
}

}  // namespace setup
