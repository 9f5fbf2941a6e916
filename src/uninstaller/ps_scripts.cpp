/*
 * Builds the text of the Windows deletion scripts and runs nothing itself.
 * BuildDeferredDeleteScript turns a plan into one line of PowerShell statements, and
 * BuildCleanupScript puts such a body in front of the removal of the task and its files. The
 * removal statements call Remove-TndPath, whose definition comes from DeletePSScript, so that part
 * must stand before any InstallDirCleanupClause. Paths are quoted where a statement is built, so
 * callers pass them raw.
 */
#include "uninstaller/ps_scripts.h"

#include "base/shell_quote.h"
#include "base/utf8.h"

namespace uninstaller {
namespace {

// Windows PowerShell 5.1's recursive Remove-Item walks into junctions, so
// the walk is our own: a reparse point or a file is deleted as itself, a
// real folder is emptied first. Read-only files are made writable.
constexpr std::string_view kRemoveFunction =
    "function Remove-TndPath([string]$p) { "
    "$i = Get-Item -LiteralPath $p -Force -ErrorAction SilentlyContinue; if ($null -eq $i) { return }; "
    "if (($i.Attributes -band [System.IO.FileAttributes]::ReparsePoint) -or -not $i.PSIsContainer) { "
    "try { if ($i.PSIsContainer) { [System.IO.Directory]::Delete($p, $false) } else { "
    "[System.IO.File]::SetAttributes($p, [System.IO.FileAttributes]::Normal); [System.IO.File]::Delete($p) } } "
    "catch {}; return }; "
    "Get-ChildItem -LiteralPath $p -Force -ErrorAction SilentlyContinue | ForEach-Object { Remove-TndPath "
    "$_.FullName }; try { [System.IO.Directory]::Delete($p, $false) } catch {} }";

// Empty statements are left out, so {"a", "", "b"} gives "a; b" and a clause with nothing to do
// leaves no stray separator.
std::string join(const std::vector<std::string>& statements) {
  std::string out;
  for (const auto& s : statements) {
    if (s.empty()) continue;
    if (!out.empty()) out += "; ";
    out += s;
  }
  return out;
}

// Our walk, then the .NET recursive delete, which deletes a reparse point
// it meets without following it.
std::string twoStepRemoval(std::string_view path) {
  const std::string q = base::PSSingleQuote(path);
  // The second step runs only if the path is still there. Its error is swallowed, so that one
  // stuck folder does not keep the next from being tried.
  return "Remove-TndPath " + q + "; if (Test-Path -LiteralPath " + q + ") { try { [System.IO.Directory]::Delete(" + q +
         ", $true) } catch {} }";
}

// -Force makes hidden entries count as content. The fallback passes $false to Directory.Delete,
// which then refuses a folder that is not empty.
std::string removeIfEmpty(std::string_view dir) {
  const std::string q = base::PSSingleQuote(dir);
  return "if ((Test-Path -LiteralPath " + q + ") -and -not (Get-ChildItem -LiteralPath " + q +
         " -Force -ErrorAction SilentlyContinue)) { Remove-Item -LiteralPath " + q +
         " -Force -ErrorAction SilentlyContinue; if (Test-Path -LiteralPath " + q +
         ") { try { [System.IO.Directory]::Delete(" + q + ", $false) } catch {} } }";
}

}  // namespace

std::string DeletePSScript(const std::vector<std::string>& dirs) {
  // The function and the pause are written even when `dirs` is empty, because the clauses that
  // follow in a full script still need the function.
  std::vector<std::string> s = {std::string(kRemoveFunction), "Start-Sleep -Seconds 3"};
  for (const auto& dir : dirs) {
    if (!dir.empty()) s.push_back(twoStepRemoval(dir));
  }
  return join(s);
}

std::string InstallDirCleanupClause(std::string_view installDir, const std::vector<std::string>& items,
                                    bool removeFolderIfEmpty) {
  // Without a folder the item paths would begin with a bare backslash and point at the root of the
  // current drive.
  if (installDir.empty()) return "";
  std::vector<std::string> s;
  // Windows paths, whichever system builds the text.
  const std::string dir = installDir.ends_with('\\') ? std::string(installDir) : std::string(installDir) + "\\";
  for (const auto& item : items) s.push_back(twoStepRemoval(dir + item));
  // Comes after the items, as the folder can be found empty only once they are gone.
  if (removeFolderIfEmpty) s.push_back(removeIfEmpty(installDir));
  return join(s);
}

std::string BuildDeferredDeleteScript(const DeletePlan& plan) {
  std::vector<std::string> s = {DeletePSScript(plan.fullDirs),
                                InstallDirCleanupClause(plan.installDir, plan.items, plan.removeInstallFolder)};
  // Parents come last: they can only be empty after the folders inside them have been deleted.
  for (const auto& dir : plan.emptyParents) s.push_back(removeIfEmpty(dir));
  return join(s);
}

std::string BuildCleanupScript(std::string_view deleteBody, std::string_view taskName, std::string_view selfPath,
                               std::string_view vbsPath) {
  // The body runs before the task and the files that started it are removed. 2>$null hides the
  // complaint about a task that does not exist.
  std::vector<std::string> s = {std::string(deleteBody),
                                "schtasks /Delete /TN " + base::PSSingleQuote(taskName) + " /F 2>$null"};
  if (!vbsPath.empty()) {
    s.push_back("Remove-Item -LiteralPath " + base::PSSingleQuote(vbsPath) + " -Force -ErrorAction SilentlyContinue");
  }
  // The script deletes its own file last. PowerShell has read the whole file by the time it runs
  // the first statement.
  s.push_back("Remove-Item -LiteralPath " + base::PSSingleQuote(selfPath) + " -Force -ErrorAction SilentlyContinue");
  return join(s);
}

std::string LauncherLine(std::string_view scriptPath) {
  // In a VBScript string a double quote is written twice; Windows paths
  // hold none, but the rule costs nothing.
  std::string path;
  for (char c : scriptPath) path += c == '"' ? std::string("\"\"") : std::string(1, c);
  // Inside the VBScript string the doubled quotes become one, so the path reaches PowerShell
  // quoted and a space in it does not split it.
  return "CreateObject(\"WScript.Shell\").Run \"powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -File "
         "\"\"" +
         path + "\"\"\", 0, False\r\n";
}

std::string WithUTF8BOM(std::string_view text) { return "\xEF\xBB\xBF" + std::string(text); }

std::string AsUTF16LEWithBOM(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  for (std::size_t pos = 0; pos < utf8.size();) {
    const base::Rune r = base::DecodeRune(utf8, pos);
    pos += r.length;
    char32_t c = r.code_point;
    const auto put = [&](char16_t unit) {
      // Low byte first, as the little-endian mark at the start announces.
      out += static_cast<char>(unit & 0xFF);
      out += static_cast<char>(unit >> 8);
    };
    if (c >= 0x10000) {
      // Beyond 16 bits a character becomes a surrogate pair: U+1F600 leaves 0xF600, which gives
      // 0xD83D and 0xDE00.
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace uninstaller
