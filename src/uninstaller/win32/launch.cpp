// Windows: uninstallers on a hidden desktop of our own, and the deferred
// deletion through Task Scheduler or, failing that, a detached hidden
// PowerShell.
#include <windows.h>

#include <cstdio>

#include "base/files.h"
#include "base/shell_quote.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/win32/wide.h"
#include "uninstaller/launch.h"
#include "uninstaller/ps_scripts.h"

namespace uninstaller {
namespace {

constexpr wchar_t kHiddenDesktop[] = L"TolvaneNimboDrovetHidden";

// Created once; it ends with the process.
bool ensureHiddenDesktop() {
  // A function-local static runs the call at most once, and a failure is remembered too. The
  // handle is never closed here, which keeps the desktop in being between one uninstaller and the
  // next.
  static const HDESK desk = CreateDesktopW(kHiddenDesktop, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  return desk != nullptr;
}

void warn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// An empty result tells scheduleDeleteViaTask that the task route is closed.
std::string wscriptPath() {
  std::string root = platform::GetEnvOr("SystemRoot");
  if (root.empty()) root = "C:\\Windows";
  const std::string path = base::JoinPath({root, "System32", "wscript.exe"});
  return base::Exists(path) ? path : "";
}

// Windows does not remove a folder that is a running process's current directory, so the deleting
// child is started in a system folder.
std::string uninstallWorkingDir() {
  if (auto root = platform::GetEnvOr("SystemRoot"); !root.empty()) return root;
  // "C:" alone means the current directory on that drive; the backslash makes it the root.
  if (auto drive = platform::GetEnvOr("SystemDrive"); !drive.empty()) return drive + "\\";
  return "C:\\";
}

// stderr is merged into the output so that the warnings below can quote the error text of
// schtasks.
base::Result<platform::CommandResult> schtasks(std::vector<std::string> args) {
  return platform::RunCommand({.exe = "schtasks", .args = std::move(args), .merge_stderr = true, .hidden = true});
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// A task whose start failed would still run at 23:59 and could delete a
// reinstall made later that day: it goes, with its files.
void withdrawTask(const std::string& script, const std::string& launcher) {
  (void)schtasks({"/Delete", "/TN", std::string(kCleanupTaskName), "/F"});
  // The files go after the task, so that the task is not left pointing at a launcher already
  // deleted. Failures are ignored, as there is nothing further to undo.
  DeleteFileW(platform::win32::Widen(script).c_str());
  DeleteFileW(platform::win32::Widen(launcher).c_str());
}

// Writes the script, then its launcher, then registers the task and starts it. A step that fails
// clears away what the earlier ones left before returning false, so the caller can fall back
// without a second cleanup pending.
bool scheduleDeleteViaTask(const std::string& deleteBody) {
  std::string temp = platform::GetEnvOr("TEMP");
  if (temp.empty()) temp = platform::GetEnvOr("TMP");
  if (temp.empty()) return false;
  const std::string wscript = wscriptPath();
  if (wscript.empty()) {
    warn("[WARN] cleanup: wscript.exe not found; falling back to detached child");
    return false;
  }
  // The process id keeps the files of two runs apart, while the task name is the same for each
  // run.
  const std::string pid = std::to_string(platform::CurrentPid());
  const std::string script = base::JoinPath({temp, "tolvane-nimbo-cleanup-" + pid + ".ps1"});
  const std::string launcher = base::JoinPath({temp, "tolvane-nimbo-cleanup-" + pid + ".vbs"});
  // Windows PowerShell reads a script without a byte order mark in the ANSI code page, which would
  // garble non-ASCII characters in paths.
  if (auto w = base::WriteFileAtomic(script, WithUTF8BOM(BuildCleanupScript(deleteBody, kCleanupTaskName, script, launcher)));
      !w) {
    warn("[WARN] cleanup: write task script failed: " + w.error().Message());
    return false;
  }
  // Windows Script Host does not read UTF-8 scripts, so the launcher is written as UTF-16 with its
  // mark.
  if (auto w = base::WriteFileAtomic(launcher, AsUTF16LEWithBOM(LauncherLine(script))); !w) {
    warn("[WARN] cleanup: write vbs launcher failed: " + w.error().Message());
    DeleteFileW(platform::win32::Widen(script).c_str());
    return false;
  }
  // //B keeps script errors from opening a box. The inner quotes hold a launcher path with blanks
  // together when the task splits this single /TR value.
  const std::string command = base::WindowsArgument(wscript) + " //B //Nologo \"" + launcher + "\"";
  // ONCE needs a start time, but /Run below starts the task right away. /F replaces a task of the
  // same name without asking.
  auto created = schtasks({"/Create", "/TN", std::string(kCleanupTaskName), "/SC", "ONCE", "/ST", "23:59", "/TR",
                           command, "/F"});
  if (!created || created->exit_code != 0) {
    warn("[WARN] cleanup: schtasks /Create failed: " +
         (created ? "exit status " + std::to_string(created->exit_code) + ": " + trimmed(created->output)
                  : created.error().Message()));
    withdrawTask(script, launcher);
    return false;
  }
  auto run = schtasks({"/Run", "/TN", std::string(kCleanupTaskName)});
  if (!run || run->exit_code != 0) {
    warn("[WARN] cleanup: schtasks /Run failed: " +
         (run ? "exit status " + std::to_string(run->exit_code) + ": " + trimmed(run->output) : run.error().Message()));
    withdrawTask(script, launcher);
    return false;
  }
  warn("[INFO] cleanup scheduled via Task Scheduler (task \"" + std::string(kCleanupTaskName) + "\", script " +
       script + ")");
  // True means that the task was started, not that the deletion has finished.
  return true;
}

}  // namespace

// Any exit code the program ends with is a result, even a non-zero one; errors are kept for a
// failed start, wait or read. A timeout stops the waiting but does not end the process.
base::Result<int> RunHidden(std::string_view exe, const std::vector<std::string>& args, std::chrono::seconds limit) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  // lpDesktop takes a non-const pointer, so this writable copy has to live until CreateProcessW
  // returns.
  std::wstring desktop = kHiddenDesktop;
  // If the desktop could not be made, lpDesktop stays null and the program starts on the caller's
  // desktop, with SW_HIDE still asked for.
  if (ensureHiddenDesktop()) si.lpDesktop = desktop.data();
  const std::string line = base::WindowsCommandLine(exe, args);
  // CreateProcessW stops at the first NUL, so the program would otherwise run with part of its
  // arguments cut off.
  if (line.find('\0') != std::string::npos) return base::Failf("command line for {}: holds a NUL character", exe);
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring wline = platform::win32::Widen(line);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, wline.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return std::unexpected(base::Error::Wrap("CreateProcess " + std::string(exe), platform::win32::LastError("start")));
  }
  base::Result<int> out;
  // 90 s becomes 90000 ms. A DWORD holds limits up to 4294967 s.
  const DWORD waited = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count() * 1000));
  DWORD code = 0;
  if (waited == WAIT_TIMEOUT) {
    out = base::Failf("wait {}: still running after {} s", exe, limit.count());
  } else if (waited != WAIT_OBJECT_0) {
    // The error has to be read before CloseHandle below, which may change the thread's last error.
    out = std::unexpected(base::Error::Wrap("wait " + std::string(exe), platform::win32::LastError("wait")));
  } else if (!GetExitCodeProcess(pi.hProcess, &code)) {
    out = std::unexpected(base::Error::Wrap("exit code " + std::string(exe), platform::win32::LastError("read")));
  } else {
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    out = static_cast<int>(code);
  }
  // All outcomes of the wait meet here, so both handles are closed once. Closing them does not end
  // the process.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return out;
}

bool StartDeferredDelete(const DeletePlan& plan) {
  const std::string body = BuildDeferredDeleteScript(plan);
  if (scheduleDeleteViaTask(body)) return true;
  warn("[WARN] cleanup: scheduled-task path unavailable, falling back to detached child");
  auto pid = platform::SpawnDetached({.exe = "powershell.exe",
                                      .args = {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                                               body},
                                      .working_dir = uninstallWorkingDir(),
                                      .outlives_us = true});
  if (!pid) {
    warn("[WARN] cleanup: detached delete also failed to start: " + pid.error().Message());
    return false;
  }
  return true;
}

}  // namespace uninstaller
