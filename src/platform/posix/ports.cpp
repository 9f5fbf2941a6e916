#include "platform/ports.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kListen = "0A";  // TCP_LISTEN in /proc/net/tcp

// The socket inodes listening on `port` in one of /proc/net/tcp{,6}.
void listeningInodes(const char* table, int port, std::vector<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column heads
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    if (state != kListen) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    int localPort = 0;
    std::from_chars(local.data() + colon + 1, local.data() + local.size(), localPort, 16);
    if (localPort == port) inodes.push_back(inode);
  }
}

std::string commOf(const std::filesystem::path& proc) {
  std::ifstream in(proc / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::optional<PortHolder> ListeningPortHolder(int port) {
  std::vector<std::string> inodes;
  listeningInodes("/proc/net/tcp", port, inodes);
  listeningInodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return std::nullopt;
  // Which process has the socket open: visible for our own processes.
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pidText = proc.path().filename().string();
    int pid = 0;
    const auto [end, err] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    if (err != std::errc() || end != pidText.data() + pidText.size()) continue;
    std::error_code fdEc;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdEc)) {
      std::error_code linkEc;
      const std::string target = std::filesystem::read_symlink(fd.path(), linkEc).string();
      for (const auto& inode : inodes) {
        if (!linkEc && target == "socket:[" + inode + "]") return PortHolder{pid, commOf(proc.path())};
      }
    }
  }
  return PortHolder{};
}

}  // namespace platform
