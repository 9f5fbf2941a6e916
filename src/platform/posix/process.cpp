#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "platform/environment.h"
#include "platform/posix/child_guard.h"
#include "platform/posix/child_reaper.h"

extern char** environ;

namespace platform {
namespace {

constexpr int kNullDevice = -1;

// A C-style argument or environment vector over owned strings.
class CStringVector {
 public:
  explicit CStringVector(const std::vector<std::string>& items) {
    ptrs_.reserve(items.size() + 1);
    for (const auto& s : items) ptrs_.push_back(const_cast<char*>(s.c_str()));
    ptrs_.push_back(nullptr);
  }
  char** data() { return ptrs_.data(); }

 private:
  std::vector<char*> ptrs_;
};

struct ChildIO {
  int stdout_fd = kNullDevice;
  int stderr_fd = kNullDevice;
  // The caller's channel; spawnChild hands the child a copy held above
  // kChildChannelFd, which the set-up then cannot overwrite.
  int channel_fd = -1;
};

// The child side of spawnChild, between fork and exec: async-signal-safe
// calls only (this process may have had other threads at the fork).
[[noreturn]] void runHeldChild(int gate, int report, int null_fd, ChildIO io, const char* dir, const char* path,
                               char* const* argv, char* const* envp, bool outlivesUs) {
  // Nothing of ours stays open (the guard's socket among it), save the
  // gate and the report pipe, which close themselves at the exec.
  const int low = std::min(gate, report), high = std::max(gate, report);
  // An output file on a standard stream's own number (opened by a program
  // started with that stream closed) moves above them first: the set-up
  // would overwrite it, or, given its own number, leave it to close at the
  // exec. The copies close with everything else below.
  int out = io.stdout_fd == kNullDevice ? null_fd : io.stdout_fd;
  int err = io.stderr_fd == kNullDevice ? null_fd : io.stderr_fd;
  if (out <= 2) out = fcntl(out, F_DUPFD, 3);
  if (err <= 2) err = fcntl(err, F_DUPFD, 3);
  dup2(null_fd, 0);
  dup2(out, 1);
  dup2(err, 2);
  // The gate and the report pipe lie above the channel's number.
  int firstClosed = kChildChannelFd;
  if (io.channel_fd >= 0) {
    dup2(io.channel_fd, kChildChannelFd);
    firstClosed = kChildChannelFd + 1;
  }
  if (low > firstClosed) close_range(static_cast<unsigned>(firstClosed), static_cast<unsigned>(low - 1), 0);
  if (high > low + 1) close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  close_range(static_cast<unsigned>(high + 1), ~0U, 0);
  // What is handed to the desktop (an opener, a browser) is the user's: a
  // session of its own, which no end of ours signals (ReapChild).
  if (outlivesUs) {
    setsid();
  } else {
    setpgid(0, 0);
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaults, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  int failed = 0;
  if (*dir != '\0' && chdir(dir) != 0) failed = errno;
  // Held until the guard knows this group; the end of the gate without a
  // go means the program is gone, and so must this child be.
  char go = 0;
  ssize_t got = 0;
  while ((got = read(gate, &go, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) _exit(127);
  if (failed == 0) {
    execve(path, argv, envp);
    failed = errno;
  }
  (void)!write(report, &failed, sizeof failed);
  _exit(127);
}

ChildIO childIO(const DetachedSpawn& spawn) {
  ChildIO io;
  if (spawn.output != nullptr) io.stdout_fd = io.stderr_fd = static_cast<int>(spawn.output->Native());
  io.channel_fd = static_cast<int>(spawn.channel);
  return io;
}

// Starts `exe` (searched on PATH when it has no slash) in a process group
// of its own (a session of its own when it is to outlive us), with default
// signal dispositions and an empty signal mask, standard input from the
// null device; unless it is to outlive us, its group ends with this
// process (ChildGuard). The child is forked and held
// before its exec until its group is bound, so that a program killed at
// any instant leaves no child the guard does not know (spawned at once, a
// kill between the spawn and the binding left it running). The exec's
// error comes back through a pipe that the exec closes.
base::Result<pid_t> spawnChild(const std::string& exe, const std::vector<std::string>& args,
                               const std::optional<std::vector<std::string>>& env, ChildIO io,
                               const std::string& working_dir, bool outlivesUs = false) {
  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 1);
  arguments.push_back(exe);
  arguments.insert(arguments.end(), args.begin(), args.end());
  CStringVector argv(arguments);
  std::optional<CStringVector> c_env;
  if (env) c_env.emplace(*env);
  char** envp = c_env ? c_env->data() : environ;

  std::string path = exe;
  if (exe.find('/') == std::string::npos) {
    auto found = FindAllOnPath(exe);
    if (!found || found->empty()) return std::unexpected(base::ErrorFromErrno("exec " + exe, ENOENT));
    path = found->front();
  }
  int gate[2];
  int report[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return std::unexpected(base::ErrorFromErrno("exec " + exe, errno));
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    close(gate[0]);
    close(gate[1]);
    return std::unexpected(base::ErrorFromErrno("exec " + exe, e));
  }
  // Above the number a child's channel gets, and so above the standard streams.
  for (int* fd : {&gate[0], &gate[1], &report[0], &report[1]}) *fd = posix::MovedAbove(*fd, kChildChannelFd);
  if (std::min({gate[0], gate[1], report[0], report[1]}) < 0) {
    for (const int fd : {gate[0], gate[1], report[0], report[1]}) {
      if (fd >= 0) close(fd);
    }
    return std::unexpected(base::ErrorFromErrno("exec " + exe, EMFILE));
  }
  const int null_fd = posix::AboveStandardStreams(open("/dev/null", O_RDWR | O_CLOEXEC));
  // The child's copy of its channel, held above the number it gets there.
  if (io.channel_fd >= 0 && (io.channel_fd = fcntl(io.channel_fd, F_DUPFD_CLOEXEC, kChildChannelFd + 1)) < 0) {
    const int e = errno;
    for (const int fd : {gate[0], gate[1], report[0], report[1], null_fd}) {
      if (fd >= 0) close(fd);
    }
    return std::unexpected(base::ErrorFromErrno("exec " + exe, e));
  }
  if (!outlivesUs) posix::ChildGuard::Instance().Start();
  const pid_t pid = fork();
  if (pid == 0) {
    runHeldChild(gate[0], report[1], null_fd, io, working_dir.c_str(), path.c_str(), argv.data(), envp, outlivesUs);
  }
  const int fork_errno = errno;
  close(gate[0]);
  close(report[1]);
  if (null_fd >= 0) close(null_fd);
  if (io.channel_fd >= 0) close(io.channel_fd);
  if (pid < 0) {
    close(gate[1]);
    close(report[0]);
    return std::unexpected(base::ErrorFromErrno("exec " + exe, fork_errno));
  }
  if (!outlivesUs) posix::ChildGuard::Instance().Bind(pid);
  (void)!write(gate[1], "g", 1);
  close(gate[1]);
  int failed = 0;
  ssize_t got = 0;
  while ((got = read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failed)) {
    (void)posix::ReapChild(pid, true);
    return std::unexpected(base::ErrorFromErrno("exec " + exe, failed));
  }
  return pid;
}

}  // namespace

void KeepFromChildren(std::intptr_t native) {
  const int fd = static_cast<int>(native);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

namespace {

struct ProcEntry {
  pid_t pid;
  std::string comm;      // short name from /proc/<pid>/stat
  std::string exe_name;  // last element of /proc/<pid>/exe, when readable
  bool zombie;
  pid_t ppid = 0;
  std::string exe_path;  // /proc/<pid>/exe, when readable
  bool ours = false;     // runs as this user
};

std::vector<ProcEntry> listProcesses() {
  std::vector<ProcEntry> out;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = std::string("/proc/") + e->d_name;
    auto stat = base::ReadFile(base + "/stat");
    if (!stat) continue;
    // "pid (comm) S ...": comm may itself hold parentheses.
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos ||
        close + 2 >= stat->size()) {
      continue;
    }
    ProcEntry p{static_cast<pid_t>(pid), stat->substr(open + 1, close - open - 1),
                "", (*stat)[close + 2] == 'Z'};
    p.ppid = static_cast<pid_t>(std::strtol(stat->c_str() + close + 3, nullptr, 10));
    struct stat owner {};
    p.ours = ::stat(base.c_str(), &owner) == 0 && owner.st_uid == getuid();
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(base + "/exe", ec);
    if (!ec) {
      // A deleted executable reads as "<path> (deleted)".
      std::string path = base::PathText(exe);
      if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
      p.exe_path = path;
      p.exe_name = base::PathText(std::filesystem::path(path).filename());
    }
    out.push_back(std::move(p));
  }
  closedir(dir);
  return out;
}

bool matchesImage(const ProcEntry& p, const std::string& image_lower) {
  if (!p.exe_name.empty() && base::ToLowerASCII(p.exe_name) == image_lower) return true;
  // The kernel keeps at most 15 bytes of the short name.
  return base::ToLowerASCII(p.comm) == image_lower.substr(0, 15);
}

}  // namespace

base::Result<OutputFile> OutputFile::OpenAppend(std::string_view path) {
  // A child's log holds what it was asked: the owner's alone.
  const int fd = open(std::string(path).c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(base::ErrorFromErrno("open " + std::string(path), errno));
  }
  (void)fchmod(fd, 0600);  // one made before this rule
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : native_(other.native_) {
  other.native_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) close(static_cast<int>(native_));
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (native_ >= 0) close(static_cast<int>(native_));
}

base::Result<int> SpawnDetached(const DetachedSpawn& spawn) {
  const ChildIO io = childIO(spawn);
  auto pid = spawnChild(spawn.exe, spawn.args, spawn.env, io, spawn.working_dir, spawn.outlives_us);
  if (!pid) return std::unexpected(pid.error());
  posix::ChildReaper::Instance().Track(*pid);
  return static_cast<int>(*pid);
}

base::Status KillProcessTree(int pid) {
  if (pid <= 0) return base::Failf("kill process {}: invalid process id", pid);
  // Our children lead their own process group; anything else is killed
  // alone.
  if (kill(-pid, SIGKILL) != 0 && kill(pid, SIGKILL) != 0) {
    return std::unexpected(
        base::ErrorFromErrno(fmt::format("kill process {}", pid), errno));
  }
  posix::ChildReaper::Instance().ForgetAndWait(pid);
  return {};
}

base::Status EndProcessTree(int pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return base::Failf("end process {}: invalid process id", pid);
  if (kill(-pid, SIGTERM) != 0 && kill(pid, SIGTERM) != 0) {
    return std::unexpected(base::ErrorFromErrno(fmt::format("end process {}", pid), errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (IsProcessRunning(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Once it has ended, the reaper ends what it left in its group; a pid
  // no longer ours is never signalled.
  if (!IsProcessRunning(pid)) return {};
  auto killed = KillProcessTree(pid);
  if (!killed && IsProcessRunning(pid)) return killed;
  return {};
}

bool IsProcessRunning(int pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  // A zombie still answers kill(0); its state letter in /proc says Z.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::string HowChildEnded(int pid) {
  // The reaper may not have collected it yet.
  for (int i = 0; i < 20; ++i) {
    if (auto status = posix::ChildReaper::Instance().EndStatus(pid)) {
      if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
      if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
      return "";
    }
    usleep(10000);
  }
  return "";
}

void KillProcessesByImage(std::string_view image) {
  const std::string wanted = base::ToLowerASCII(image);
  for (const auto& p : listProcesses()) {
    if (p.pid != getpid() && !p.zombie && matchesImage(p, wanted)) {
      kill(p.pid, SIGKILL);
    }
  }
}

int KillProcessTreesByImage(std::string_view image, std::string_view under) {
  const std::string wanted = base::ToLowerASCII(image);
  std::string folder(under);
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  const auto procs = listProcesses();
  std::vector<pid_t> doomed;
  for (const auto& p : procs) {
    if (p.pid == getpid() || p.zombie || !p.ours || !matchesImage(p, wanted)) continue;
    if (!folder.empty() && !p.exe_path.starts_with(folder + "/")) continue;
    doomed.push_back(p.pid);
  }
  const int matched = static_cast<int>(doomed.size());
  // Their descendants, found through the parent links.
  for (std::size_t i = 0; i < doomed.size(); ++i) {
    for (const auto& p : procs) {
      if (p.ppid == doomed[i] && p.pid != getpid() &&
          std::find(doomed.begin(), doomed.end(), p.pid) == doomed.end()) {
        doomed.push_back(p.pid);
      }
    }
  }
  for (pid_t pid : doomed) kill(pid, SIGKILL);
  return matched;
}

std::optional<ProcessIdentity> IdentifyProcess(int pid) {
  if (pid <= 0) return std::nullopt;
  const std::string base = "/proc/" + std::to_string(pid);
  struct stat owner {};
  if (::stat(base.c_str(), &owner) != 0 || owner.st_uid != getuid()) return std::nullopt;
  const auto stat = base::ReadFile(base + "/stat");
  if (!stat) return std::nullopt;
  // After the name in parentheses: the state (field 3), then fields 4 to
  // 22, of which the last is the start time in clock ticks since boot.
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z') return std::nullopt;
  std::istringstream fields(stat->substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink(base + "/exe", ec).string();
  if (field.empty() || ec || exe.empty()) return std::nullopt;
  return ProcessIdentity{.started = field, .exe = exe};
}

std::vector<ProcessInfo> ProcessesUnder(const std::vector<std::string>& folders) {
  const auto procs = listProcesses();
  std::vector<pid_t> ancestors;
  for (pid_t at = getpid(); at > 1;) {
    ancestors.push_back(at);
    const auto entry = std::find_if(procs.begin(), procs.end(), [&](const ProcEntry& p) { return p.pid == at; });
    if (entry == procs.end()) break;
    at = entry->ppid;
  }
  // /proc names executables with every link resolved.
  std::vector<std::string> resolved;
  for (const auto& folder : folders) {
    std::error_code ec;
    const auto real = std::filesystem::weakly_canonical(base::FsPath(folder), ec);
    resolved.push_back(ec || folder.empty() ? "" : base::PathText(real));
  }
  std::vector<ProcessInfo> found;
  for (const auto& p : procs) {
    if (!p.ours || p.zombie || p.exe_path.empty() || std::ranges::find(ancestors, p.pid) != ancestors.end()) continue;
    const auto in = std::ranges::find_if(resolved, [&](const std::string& f) {
      return !f.empty() && f != "/" && p.exe_path.starts_with(f + "/");
    });
    if (in == resolved.end()) continue;
    std::string cmdline = base::ReadFile("/proc/" + std::to_string(p.pid) + "/cmdline").value_or("");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    found.push_back({static_cast<int>(p.pid), p.exe_path, std::string(base::TrimRight(cmdline, ' ')),
                     static_cast<std::size_t>(in - resolved.begin())});
  }
  return found;
}

bool IsImageRunning(std::string_view image) {
  const std::string wanted = base::ToLowerASCII(image);
  const auto procs = listProcesses();
  return std::any_of(procs.begin(), procs.end(), [&](const ProcEntry& p) {
    return !p.zombie && matchesImage(p, wanted);
  });
}

base::Result<CommandResult> RunCommand(const CommandSpec& spec) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(base::ErrorFromErrno("pipe", errno));
  }
  ChildIO io{pipe_fds[1], spec.merge_stderr ? pipe_fds[1] : kNullDevice};
  auto pid = spawnChild(spec.exe, spec.args, spec.env, io, spec.working_dir);
  close(pipe_fds[1]);
  if (!pid) {
    close(pipe_fds[0]);
    return std::unexpected(pid.error());
  }

  CommandResult result;
  bool cancelled = false;
  char buf[16384];
  for (;;) {
    if (spec.cancelled && spec.cancelled()) {
      cancelled = true;
      kill(-*pid, SIGKILL);
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, spec.cancelled ? 50 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view chunk(buf, static_cast<std::size_t>(n));
    result.output.append(chunk);
    if (spec.on_output) spec.on_output(chunk);
  }
  close(pipe_fds[0]);

  const int status = posix::ReapChild(*pid, true).value_or(0);
  if (cancelled) return std::unexpected(base::ErrCanceled);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

base::Result<std::vector<std::string>> FindAllOnPath(std::string_view name) {
  std::vector<std::string> found;
  const std::string path = GetEnvOr("PATH");
  const std::string file = ExeName(name);
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const std::string candidate = base::JoinPath({dir, file});
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      found.push_back(candidate);
    }
  }
  return found;
}

base::Result<Child> Child::Start(const DetachedSpawn& spawn) {
  const ChildIO io = childIO(spawn);
  auto pid = spawnChild(spawn.exe, spawn.args, spawn.env, io, "", spawn.outlives_us);
  if (!pid) return std::unexpected(pid.error());
  return Child(static_cast<int>(*pid), -1);
}

void Child::release() {
  if (waited_) return;
  posix::EndGroupOf(pid_);
  (void)posix::ReapChild(pid_, true);
  waited_ = true;
}

base::Status Child::Terminate() {
  if (waited_ || kill(pid_, SIGTERM) != 0) {
    return base::Failf("terminate process {}: no such process", pid_);
  }
  return {};
}

base::Result<int> Child::Wait() {
  if (waited_) return base::Failf("wait process {}: already waited", pid_);
  const auto status = posix::ReapChild(pid_, true);
  if (!status) return base::Failf("wait process {}: not a child of ours", pid_);
  waited_ = true;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::optional<int> Child::TryWait() {
  if (waited_) return std::nullopt;
  const auto status = posix::ReapChild(pid_, false);
  if (!status) return std::nullopt;
  waited_ = true;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

bool RunningUnderWine() { return false; }

int CurrentPid() { return static_cast<int>(::getpid()); }

base::Status OpenWithDefaultHandler(std::string_view target) {
  // The browser it starts is the user's, not part of the stack.
  auto pid = SpawnDetached({.exe = "xdg-open", .args = {std::string(target)}, .outlives_us = true});
  if (!pid) return std::unexpected(pid.error());
  return {};
}

}  // namespace platform
