/*
 * Starts, follows and ends processes through the Win32 API. CreateProcessW is reached through
 * launch: RunCommand calls it directly, puts the command in a job of its own and reads its output
 * to the end, while SpawnDetached and Child::Start go through launchBound, which ties the child to
 * the process-wide lifeJob unless it is to outlive us. Killing by pid or image and the PATH search
 * run system tools through runTool and so through RunCommand. Other queries open a process by pid
 * or walk a snapshot of the process list. A Child keeps its process handle until release, and
 * waited_ records that the exit code was collected.
 */
#include "platform/process.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/win32/user.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::UniqueHandle;

// Lays the entries out as CreateProcessW expects: each ends in a NUL and one more NUL closes the
// block, so {"A=1", "B=2"} becomes A=1 NUL B=2 NUL NUL.
std::vector<wchar_t> environmentBlock(const std::vector<std::string>& env) {
  std::vector<wchar_t> block;
  for (const auto& entry : env) {
    const std::wstring w = win32::Widen(entry);
    block.insert(block.end(), w.begin(), w.end());
    block.push_back(L'\0');
  }
  // An empty list still yields two NULs. The block is then not empty, which launch relies on to
  // tell "no variables" from "no environment given".
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Duplicates the handle with inheritance on and leaves the original's own flag as it was. The copy
// closes with its owner, so the parent's inheritable handles last only as long as the launch.
UniqueHandle inheritableCopy(HANDLE h) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  return UniqueHandle(copy);
}

UniqueHandle openNullDevice(DWORD access) {
  return UniqueHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
}

// What launch needs for one child. args and env are borrowed, so the vectors behind them must live
// until launch returns; args is dereferenced without a test and has to be set, while a null or
// unset env gives the child our own environment.
struct Launch {
  std::string exe;
  const std::vector<std::string>* args = nullptr;
  const std::optional<std::vector<std::string>>* env = nullptr;
  HANDLE out = nullptr;  // nullptr: the null device
  HANDLE err = nullptr;  // nullptr: the null device
  std::string working_dir;
  bool suspended = false;
  bool shown = false;  // a program with windows the user sees
};

// Starts a hidden child without a console. Only its three standard
// handles are inherited (an explicit handle list), so concurrent launches
// never leak each other's files.
base::Result<PROCESS_INFORMATION> launch(const Launch& l) {
  // Standard input is the null device for every child, so one that reads it gets end of file at
  // once instead of waiting.
  UniqueHandle in = openNullDevice(GENERIC_READ);
  UniqueHandle null_out = openNullDevice(GENERIC_WRITE);
  UniqueHandle in_copy = inheritableCopy(in.get());
  UniqueHandle out_copy = inheritableCopy(l.out ? l.out : null_out.get());
  UniqueHandle err_copy = inheritableCopy(l.err ? l.err : null_out.get());

  HANDLE handles[3] = {in_copy.get(), out_copy.get(), err_copy.get()};
  std::size_t handle_count = 3;
  if (handles[2] == handles[1]) handle_count = 2;

  SIZE_T attr_size = 0;
  // This first call is only there to learn the size of the list: with no buffer it fails and
  // writes the bytes needed to attr_size.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
    return std::unexpected(win32::LastError("start " + l.exe));
  }
  // The list stores a pointer to the handles array and does not copy it, so the array has to stay
  // in place until the process is created.
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                            handle_count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  // The size is that of the extended structure; together with EXTENDED_STARTUPINFO_PRESENT it
  // makes the system read lpAttributeList.
  si.StartupInfo.cb = sizeof si;
  // wShowWindow counts only when STARTF_USESHOWWINDOW is set, so a shown child ignores the SW_HIDE
  // below and opens its windows as usual.
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (l.shown ? 0 : STARTF_USESHOWWINDOW);
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in_copy.get();
  si.StartupInfo.hStdOutput = out_copy.get();
  si.StartupInfo.hStdError = err_copy.get();
  si.lpAttributeList = attrs;

  // Kept in a mutable string because CreateProcessW may write to the command line it is given.
  std::wstring command_line = win32::BuildCommandLine(l.exe, *l.args);
  std::vector<wchar_t> env_block;
  if (l.env != nullptr && l.env->has_value()) env_block = environmentBlock(**l.env);
  const std::wstring cwd = win32::Widen(l.working_dir);

  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT |
                      (l.suspended ? CREATE_SUSPENDED : 0);
  // No application name is passed, so the system takes the program from the first word of the
  // command line and searches for it if it has no path. Inheritance must be TRUE for the handle
  // list to work; the list then narrows it to the handles named there.
  const BOOL ok = CreateProcessW(
      nullptr, command_line.data(), nullptr, nullptr, TRUE, flags,
      env_block.empty() ? nullptr : env_block.data(),
      cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  // Read before the clean-up call below, which could replace the error code.
  const DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return std::unexpected(win32::ErrorFromCode("exec " + l.exe, err));
  // Both handles in pi, process and main thread, now belong to the caller, who has to close them.
  return pi;
}

// The job every bound child joins at creation: the system ends its
// processes, and theirs, when the last handle to it closes, that is when
// this process ends, however it ends. The handle is never inherited.
HANDLE lifeJob() {
  // Built once, on first use, even when several threads arrive together. The handle is
  // deliberately kept for the life of the process, since closing it would end every child in the
  // job.
  static const HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j == nullptr) return j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return j;
  }();
  return job;
}

// Starts a child, bound to our life unless it is to outlive us (created
// suspended, so that it is in the job before it runs any code or starts
// children of its own).
base::Result<PROCESS_INFORMATION> launchBound(Launch l, bool outlivesUs) {
  l.suspended = !outlivesUs;
  auto pi = launch(l);
  if (!pi || outlivesUs) return pi;
  if (HANDLE job = lifeJob()) AssignProcessToJobObject(job, pi->hProcess);
  // A bound child was created suspended and starts to run here, whether or not there was a job to
  // put it in.
  ResumeThread(pi->hThread);
  return pi;
}

// Blocks until the tool has ended. An error means that it could not be started or read; a tool
// that ran and failed shows in exit_code instead, so callers look at both.
base::Result<CommandResult> runTool(std::string exe, std::vector<std::string> args) {
  return RunCommand({.exe = std::move(exe), .args = std::move(args), .hidden = true});
}

}  // namespace

// Creates the file when it is missing and keeps the content of an existing one. The sharing flags
// let others read, write, rename or delete it while it is open here.
base::Result<OutputFile> OutputFile::OpenAppend(std::string_view path) {
  HANDLE h = CreateFileW(win32::Widen(path).c_str(),
                         (GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::LastError("open " + std::string(path)));
  }
  // Append-only access puts every write at the end on Windows; starting at
  // the end also covers file systems (and Wine) that ignore it.
  LARGE_INTEGER zero{};
  SetFilePointerEx(h, zero, nullptr, FILE_END);
  return OutputFile(reinterpret_cast<std::intptr_t>(h));
}

// A native_ of 0 means that nothing is owned, so the moved-from object's destructor closes
// nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept : native_(other.native_) {
  other.native_ = 0;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (native_ != 0) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = other.native_;
    other.native_ = 0;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (native_ != 0) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

// Clears the inherit flag, so that a child started elsewhere with plain handle inheritance does
// not receive this handle either.
void KeepFromChildren(std::intptr_t native) {
  SetHandleInformation(reinterpret_cast<HANDLE>(native), HANDLE_FLAG_INHERIT, 0);
}

// Output and errors both go to spawn.output, or to the null device without one. The child is known
// by its pid alone afterwards, unlike with Child::Start, which keeps the process handle.
base::Result<int> SpawnDetached(const DetachedSpawn& spawn) {
  // A channel of -1 stands for none; with any other value the call fails before a process is
  // created.
  if (spawn.channel != -1) return base::Failf("exec {}: a channel to the child is not built here", spawn.exe);
  HANDLE out = spawn.output ? reinterpret_cast<HANDLE>(spawn.output->Native()) : nullptr;
  auto pi = launchBound({.exe = spawn.exe, .args = &spawn.args, .env = &spawn.env,
                         .out = out, .err = out, .working_dir = spawn.working_dir},
                        spawn.outlives_us);
  if (!pi) return std::unexpected(pi.error());
  // The runner keeps no handle to the child.
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return static_cast<int>(pi->dwProcessId);
}

// taskkill ends the process by force (/F) together with its descendants (/T). A non-zero exit
// status, as for a pid that does not exist, comes back as an error.
base::Status KillProcessTree(int pid) {
  auto run = runTool("taskkill", {"/F", "/T", "/PID", std::to_string(pid)});
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) return base::Failf("exit status {}", run->exit_code);
  return {};
}

// The duration is not used: the tree is killed at once, without a request to end first.
base::Status EndProcessTree(int pid, std::chrono::milliseconds) { return KillProcessTree(pid); }

bool IsProcessRunning(int pid) {
  if (pid <= 0) return false;
  UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                   static_cast<DWORD>(pid)));
  if (!process.get()) return false;
  // A process handle becomes signalled when the process ends, so a zero wait that times out means
  // it still runs. Opening it is not proof enough, because an ended process can be opened for as
  // long as someone holds a handle to it.
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Gives "" when the process cannot be opened or asked, or when its code is STILL_ACTIVE; otherwise
// text such as "exit status 3".
std::string HowChildEnded(int pid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  DWORD code = 0;
  if (!process.get() || !GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE) return "";
  return "exit status " + std::to_string(code);
}

void KillProcessesByImage(std::string_view image) {
  (void)runTool("taskkill", {"/F", "/IM", std::string(image)});
}

// Collects the whole process list first and kills afterwards. An empty `under` matches the image
// in any folder. The result counts the matching processes for which a kill was tried, whether or
// not it succeeded.
int KillProcessTreesByImage(std::string_view image, std::string_view under) {
  struct Entry {
    DWORD pid;
    std::wstring name;
  };
  std::vector<Entry> entries;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL more = Process32FirstW(snapshot, &pe); more; more = Process32NextW(snapshot, &pe)) {
    entries.push_back({pe.th32ProcessID, pe.szExeFile});
  }
  CloseHandle(snapshot);
  // Lower case and without closing slashes, so that one backslash can be added for the comparison:
  // "C:\Apps\" becomes "c:\apps", which matches "C:\Apps\x.exe" but not "C:\Apps2\x.exe".
  std::string folder = base::ToLowerASCII(under);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  int matched = 0;
  for (const Entry& e : entries) {
    // Our own process is passed over, since it may carry the same image name.
    if (e.pid == GetCurrentProcessId() || !base::EqualFoldASCII(win32::Narrow(e.name), image)) continue;
    if (!folder.empty()) {
      HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.pid);
      // Without its full path a process cannot be shown to lie under the folder, so it is left
      // running.
      if (h == nullptr) continue;
      wchar_t path[32768];
      DWORD size = 32768;
      const BOOL ok = QueryFullProcessImageNameW(h, 0, path, &size);
      CloseHandle(h);
      if (!ok || !base::ToLowerASCII(win32::Narrow(std::wstring_view(path, size))).starts_with(folder + "\\")) continue;
    }
    ++matched;
    (void)KillProcessTree(static_cast<int>(e.pid));
  }
  return matched;
}

// Pairs the start time with the program's path, because Windows reuses pids: a later process with
// the same number has another start time. Gives nullopt for a process that has ended, runs as
// another user or cannot be asked.
std::optional<ProcessIdentity> IdentifyProcess(int pid) {
  if (pid <= 0 || !win32::RunsAsThisUser(static_cast<DWORD>(pid))) return std::nullopt;
  // Exit code, times and path are all read through this one handle, so they describe the same
  // process even if the pid is reused meanwhile.
  UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h.get()) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(h.get(), &code) || code != STILL_ACTIVE) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(h.get(), 0, path.data(), &size)) return std::nullopt;
  // The creation time comes as two 32-bit halves; a high half of 1 and a low half of 5 give
  // 4294967301. The unit is 100 nanoseconds.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return ProcessIdentity{.started = std::to_string(ticks),
                         .exe = win32::Narrow(std::wstring_view(path.data(), size))};
}

// Lists this user's processes whose program lies in one of the folders, leaving out ourselves and
// our ancestors. Those that cannot be opened or asked for their path are skipped.
std::vector<ProcessInfo> ProcessesUnder(const std::vector<std::string>& folders) {
  struct Entry {
    DWORD pid;
    DWORD parent;
  };
  std::vector<Entry> entries;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL more = Process32FirstW(snapshot, &pe); more; more = Process32NextW(snapshot, &pe)) {
    entries.push_back({pe.th32ProcessID, pe.th32ParentProcessID});
  }
  CloseHandle(snapshot);
  std::vector<DWORD> ancestors;
  // Climbs from our pid to parent after parent. A parent may have ended and its pid may be in use
  // again, so the chain can break or loop; a missing entry stops it, and so does the limit of 64.
  for (DWORD at = GetCurrentProcessId(); at != 0 && ancestors.size() < 64;) {
    ancestors.push_back(at);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.pid == at; });
    if (entry == entries.end()) break;
    at = entry->parent;
  }
  std::vector<ProcessInfo> found;
  for (const Entry& e : entries) {
    if (std::find(ancestors.begin(), ancestors.end(), e.pid) != ancestors.end()) continue;
    if (!win32::RunsAsThisUser(e.pid)) continue;
    UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.pid));
    if (!h.get()) continue;
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(h.get(), 0, path.data(), &size)) continue;
    const std::string exe = win32::Narrow(std::wstring_view(path.data(), size));
    const std::string lower = base::ToLowerASCII(exe);
    // Compares without regard to ASCII case and with a separator after the folder, so that a
    // sibling with a longer name does not match. An empty folder, or one of slashes only, matches
    // nothing.
    const auto in = std::find_if(folders.begin(), folders.end(), [&](const std::string& folder) {
      std::string f = base::ToLowerASCII(folder);
      while (!f.empty() && (f.back() == '\\' || f.back() == '/')) f.pop_back();
      return !f.empty() && (lower.starts_with(f + "\\") || lower.starts_with(f + "/"));
    });
    // The last value is the index of the first folder that matched; where folders nest or repeat,
    // the earlier one in the list wins.
    if (in != folders.end()) found.push_back({static_cast<int>(e.pid), exe, "", static_cast<std::size_t>(in - folders.begin())});
  }
  return found;
}

// tasklist also exits with 0 when nothing matches and prints a notice instead, so the name itself
// is looked for in the output. CSV keeps long image names whole, which the table format cuts
// short.
bool IsImageRunning(std::string_view image) {
  auto run = runTool("tasklist", {"/NH", "/FI", "IMAGENAME eq " + std::string(image),
                                  "/FO", "CSV"});
  if (!run || run->exit_code != 0) return false;
  return base::ToLowerASCII(run->output).find(base::ToLowerASCII(image)) != std::string::npos;
}

// Runs the command to its end and gathers its output, passing each piece to on_output as it
// arrives. A non-zero exit code is a normal result; errors are for a failed pipe or start and for
// cancelling, which drops the output read so far.
base::Result<CommandResult> RunCommand(const CommandSpec& spec) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    return std::unexpected(win32::LastError("pipe"));
  }
  UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);

  // A job holds the command's whole tree, so cancelling ends all of it.
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Closing the job on return also ends any process the command left behind in it.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                          sizeof limits);

  // Started suspended, so that the command is in the job before it can start children outside it.
  auto pi = launch({.exe = spec.exe, .args = &spec.args, .env = &spec.env,
                    .out = writer.get(),
                    .err = spec.merge_stderr ? writer.get() : nullptr,
                    .working_dir = spec.working_dir, .suspended = true});
  // Our own write end must close here. While it stayed open the pipe would always have a writer,
  // and the loop below would not see its end.
  writer.reset();
  if (!pi) return std::unexpected(pi.error());
  UniqueHandle process(pi->hProcess);
  AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(pi->hThread);
  CloseHandle(pi->hThread);

  CommandResult result;
  bool cancelled = false;
  char buf[16384];
  for (;;) {
    if (spec.cancelled && spec.cancelled()) {
      cancelled = true;
      TerminateJobObject(job.get(), 1);
      break;
    }
    DWORD available = 0;
    // Peeking does not block, unlike a read, so spec.cancelled is asked again about every 20 ms
    // while the command is silent.
    if (!PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr)) {
      break;  // every writer has closed its end
    }
    if (available == 0) {
      Sleep(20);
      continue;
    }
    DWORD n = 0;
    // Asks for no more than is waiting, so the read returns at once; 40000 waiting bytes arrive as
    // 16384, 16384 and 7232.
    if (!ReadFile(reader.get(), buf, std::min<DWORD>(available, sizeof buf), &n,
                  nullptr) ||
        n == 0) {
      break;
    }
    const std::string_view chunk(buf, n);
    result.output.append(chunk);
    if (spec.on_output) spec.on_output(chunk);
  }
  // The pipe can close before the process has ended, and its exit code is final only after that.
  WaitForSingleObject(process.get(), INFINITE);
  if (cancelled) return std::unexpected(base::ErrCanceled);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

// where.exe prints one match per line. A non-zero status, its answer when nothing is found, gives
// an empty list; an error means that the tool could not be run.
base::Result<std::vector<std::string>> FindAllOnPath(std::string_view name) {
  auto run = runTool("where.exe", {std::string(name)});
  if (!run) return std::unexpected(run.error());
  std::vector<std::string> found;
  if (run->exit_code != 0) return found;
  std::size_t start = 0;
  const std::string& out = run->output;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    // A last line without a newline runs to the end of the text.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    // Trimming removes the "\r" of each line ending; a line with nothing else on it is skipped.
    if (first != std::string::npos) found.push_back(line.substr(first, last - first + 1));
    start = end + 1;
  }
  return found;
}

// Keeps the process handle for Wait, TryWait and Terminate. While it is open the system does not
// give the pid to another process.
base::Result<Child> Child::Start(const DetachedSpawn& spawn) {
  HANDLE out = spawn.output ? reinterpret_cast<HANDLE>(spawn.output->Native()) : nullptr;
  auto pi = launchBound({.exe = spawn.exe, .args = &spawn.args, .env = &spawn.env,
                         .out = out, .err = out, .working_dir = spawn.working_dir, .shown = spawn.shown},
                        spawn.outlives_us);
  if (!pi) return std::unexpected(pi.error());
  CloseHandle(pi->hThread);
  return Child(static_cast<int>(pi->dwProcessId),
               reinterpret_cast<std::intptr_t>(pi->hProcess));
}

// Shared by the destructor and move assignment. A child whose end was not collected is terminated
// and waited for first, so dropping a Child ends its process, though not that process's own
// children. A second call finds -1 and does nothing.
void Child::release() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (!waited_) {
    TerminateProcess(h, 1);
    WaitForSingleObject(h, INFINITE);
    waited_ = true;
  }
  CloseHandle(h);
  handle_ = -1;
}

// Only requests the end and leaves waited_ alone, so Wait or TryWait can still collect the exit
// code, which is 1 when this call ended the process. After the code has been collected, or on a
// moved-from Child, it fails.
base::Status Child::Terminate() {
  if (waited_ || !TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1)) {
    return base::Failf("terminate process {}: no such process", pid_);
  }
  return {};
}

// Blocks until the child ends. The code is handed out once; the handle stays open until release,
// which then closes it without terminating anything.
base::Result<int> Child::Wait() {
  if (waited_) return base::Failf("wait process {}: already waited", pid_);
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  waited_ = true;
  return static_cast<int>(code);
}

// Never blocks. nullopt means still running, but also already collected or moved from, so a caller
// that polls has to keep the code it receives.
std::optional<int> Child::TryWait() {
  if (waited_ || handle_ == -1) return std::nullopt;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  waited_ = true;
  return static_cast<int>(code);
}

int CurrentPid() { return static_cast<int>(GetCurrentProcessId()); }

// Wine's ntdll exports wine_get_version, which Windows' own does not. The library is loaded in
// every process, so looking up its handle is enough.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

base::Status OpenWithDefaultHandler(std::string_view target) {
  // The shell may hand the address to an extension that needs COM on this
  // thread; a thread that already has it keeps its own.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring wide = win32::Widen(target);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Read before CoUninitialize, which could replace the error code.
  const DWORD err = GetLastError();
  // Only a successful CoInitializeEx is balanced, including one that found COM already set up in
  // the same mode on this thread.
  if (SUCCEEDED(com)) CoUninitialize();
  // Values up to 32 are the shell's errors.
  if (result <= 32) return std::unexpected(win32::ErrorFromCode("open " + std::string(target), err));
  return {};
}

}  // namespace platform
