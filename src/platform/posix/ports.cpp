#include "platform/ports.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// What the kernel's socket diagnostics say of one TCP connection.
enum class Diag { kThisUser, kOtherUser, kNone, kCannotAsk };

// Asks the kernel (NETLINK_SOCK_DIAG, one exact lookup) for the connected
// socket whose own end is `ownAddress`:`ownPort` and whose far end is
// `farAddress`:`farPort`, and whose user made it. The lookup falls back to
// a listener on the port when no connection matches, which counts as none.
Diag diagnoseConnection(const std::string& ownAddress, int ownPort, const std::string& farAddress, int farPort) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  inet_diag_req_v2& r = message.request;
  if (inet_pton(AF_INET, ownAddress.c_str(), r.id.idiag_src) == 1 &&
      inet_pton(AF_INET, farAddress.c_str(), r.id.idiag_dst) == 1) {
    r.sdiag_family = AF_INET;
  } else if (inet_pton(AF_INET6, ownAddress.c_str(), r.id.idiag_src) == 1 &&
             inet_pton(AF_INET6, farAddress.c_str(), r.id.idiag_dst) == 1) {
    r.sdiag_family = AF_INET6;
  } else {
    return Diag::kCannotAsk;
  }
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = 1u << TCP_ESTABLISHED;
  r.id.idiag_sport = htons(static_cast<std::uint16_t>(ownPort));
  r.id.idiag_dport = htons(static_cast<std::uint16_t>(farPort));
  r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;

  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Diag::kCannotAsk;
  const timeval wait{.tv_sec = 1, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Diag answer = Diag::kCannotAsk;
  alignas(nlmsghdr) char buf[8192];
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    const ssize_t got = recv(fd, buf, sizeof buf, 0);
    const auto* reply = reinterpret_cast<const nlmsghdr*>(buf);
    if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(reply, static_cast<unsigned>(got))) {
      if (reply->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
        if (error->error == -ENOENT) answer = Diag::kNone;
      } else if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                 reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        if (found->idiag_state != TCP_ESTABLISHED || ntohs(found->id.idiag_dport) != farPort) {
          answer = Diag::kNone;
        } else {
          answer = found->idiag_uid == geteuid() ? Diag::kThisUser : Diag::kOtherUser;
        }
      }
    }
  }
  close(fd);
  return answer;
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

bool LoopbackPeerIsThisUser(const std::string& local_address, int local_port, const std::string& peer_address,
                            int peer_port) {
  // The peer's socket is the one whose own end is the peer's and whose far
  // end is us; the kernel records the user that made it. Asked of the
  // kernel directly, else (no socket diagnostics here) read from its table.
  switch (diagnoseConnection(peer_address, peer_port, local_address, local_port)) {
    case Diag::kThisUser:
      return true;
    case Diag::kOtherUser:
    case Diag::kNone:
      return false;
    case Diag::kCannotAsk:
      break;
  }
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
