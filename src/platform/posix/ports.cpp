#include "platform/ports.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace platform {
namespace {

constexpr std::string_view kListen = "0A";       // TCP_LISTEN in /proc/net/tcp
constexpr std::string_view kEstablished = "01";  // TCP_ESTABLISHED

// One row of /proc/net/tcp{,6}: addresses as the kernel writes them (hex,
// in the kernel's byte order), ports as numbers.
struct SocketRow {
  std::string localAddress;
  int localPort = 0;
  std::string remoteAddress;
  int remotePort = 0;
  std::string state;
  unsigned long uid = 0;
  std::string inode;
};

bool splitEndpoint(const std::string& text, std::string& address, int& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  address = text.substr(0, colon);
  const auto [end, err] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port, 16);
  return err == std::errc() && end == text.data() + text.size();
}

std::vector<SocketRow> socketRows(const char* table) {
  std::vector<SocketRow> rows;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column heads
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, queues, timer, retr, timeout;
    SocketRow row;
    if (!(fields >> slot >> local >> remote >> row.state >> queues >> timer >> retr >> row.uid >> timeout >>
          row.inode)) {
      continue;
    }
    if (!splitEndpoint(local, row.localAddress, row.localPort) ||
        !splitEndpoint(remote, row.remoteAddress, row.remotePort)) {
      continue;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<SocketRow> allSocketRows() {
  auto rows = socketRows("/proc/net/tcp");
  auto rows6 = socketRows("/proc/net/tcp6");
  rows.insert(rows.end(), std::make_move_iterator(rows6.begin()), std::make_move_iterator(rows6.end()));
  return rows;
}

// 127.0.0.0/8 (written as four little-endian bytes: the first octet is
// the last two digits), ::1, or 127.x mapped into IPv6.
bool isLoopback(std::string_view hex) {
  if (hex.size() == 8) return hex.ends_with("7F");
  if (hex.size() == 32) {
    if (hex == "00000000000000000000000001000000") return true;
    return hex.starts_with("0000000000000000FFFF0000") && hex.ends_with("7F");
  }
  return false;
}

std::string commOf(const std::filesystem::path& proc) {
  std::ifstream in(proc / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The account name of `uid`, "" when the system has none.
std::string userName(unsigned long uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(static_cast<uid_t>(uid), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "";
  return entry.pw_name;
}

}  // namespace

std::optional<PortHolder> ListeningPortHolder(int port) {
  std::vector<std::string> inodes;
  std::optional<unsigned long> foreign;
  for (const auto& row : allSocketRows()) {
    if (row.state != kListen || row.localPort != port) continue;
    inodes.push_back(row.inode);
    if (row.uid != geteuid()) foreign = row.uid;
  }
  if (inodes.empty()) return std::nullopt;
  if (foreign) {
    return PortHolder{.other_user = true, .owner = fmt::format("uid {}", *foreign), .owner_name = userName(*foreign)};
  }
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

bool LoopbackPeerIsThisUser(int local_port, int peer_port) {
  // The peer's socket is the row whose own port is the peer's and whose
  // far end is us; the kernel records the user that made it.
  bool found = false;
  for (const auto& row : allSocketRows()) {
    if (row.localPort != peer_port || row.remotePort != local_port || row.state != kEstablished) continue;
    if (!isLoopback(row.localAddress) || !isLoopback(row.remoteAddress)) continue;
    if (row.uid != geteuid()) return false;
    found = true;
  }
  return found;
}

}  // namespace platform
