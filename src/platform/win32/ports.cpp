#include "platform/ports.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/process.h"
#include "platform/win32/user.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// The system's IPv4 or IPv6 TCP table of kind `kind`, with each row's
// owning pid; empty when it cannot be had.
std::vector<unsigned char> ownerTable(ULONG family, TCP_TABLE_CLASS kind) {
  DWORD size = 0;
  std::vector<unsigned char> buf;
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD got = GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family, kind, 0);
    if (got == NO_ERROR) return buf;
    if (got != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(size);
  }
  return {};
}

// The pid listening on `port` in the IPv4 or IPv6 owner table (0 when the
// system does not say), nullopt when nothing listens there.
std::optional<DWORD> listenerPid(ULONG family, int port) {
  const std::vector<unsigned char> buf = ownerTable(family, TCP_TABLE_OWNER_PID_LISTENER);
  if (buf.empty()) return std::nullopt;
  if (family == AF_INET) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) return table->table[i].dwOwningPid;
    }
  } else {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) return table->table[i].dwOwningPid;
    }
  }
  return std::nullopt;
}

std::string imageName(DWORD pid) {
  win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.get()) return "";
  std::wstring path(MAX_PATH * 4, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return "";
  path.resize(size);
  const auto slash = path.find_last_of(L"\\/");
  return win32::Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The pid at the connection whose own port is `ownPort` and far port `farPort`,
// from the IPv4 or IPv6 owner table.
std::optional<DWORD> connectionPid(ULONG family, int ownPort, int farPort) {
  const std::vector<unsigned char> buf = ownerTable(family, TCP_TABLE_OWNER_PID_CONNECTIONS);
  if (buf.empty()) return std::nullopt;
  const auto matches = [&](DWORD local, DWORD remote) {
    return ntohs(static_cast<u_short>(local)) == ownPort && ntohs(static_cast<u_short>(remote)) == farPort;
  };
  if (family == AF_INET) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      // Loopback only: 127.0.0.0/8, its first octet in the lowest byte.
      if ((row.dwLocalAddr & 0xFF) != 127 || (row.dwRemoteAddr & 0xFF) != 127) continue;
      if (matches(row.dwLocalPort, row.dwRemotePort)) return row.dwOwningPid;
    }
  } else {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      if (matches(row.dwLocalPort, row.dwRemotePort)) return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PortHolder> ListeningPortHolder(int port) {
  auto pid = listenerPid(AF_INET, port);
  if (!pid) pid = listenerPid(AF_INET6, port);
  if (!pid) return std::nullopt;
  if (*pid == 0) return PortHolder{};
  PortHolder holder{static_cast<int>(*pid), imageName(*pid)};
  if (!win32::RunsAsThisUser(*pid)) {
    holder.other_user = true;
    holder.owner = fmt::format("pid {}", *pid);
  }
  return holder;
}

bool LoopbackPeerIsThisUser(const std::string&, int local_port, const std::string&, int peer_port) {
  auto pid = connectionPid(AF_INET, peer_port, local_port);
  if (!pid) pid = connectionPid(AF_INET6, peer_port, local_port);
  if (pid && *pid != 0) return win32::RunsAsThisUser(*pid);
  // Windows names the owner of every connection, so one without an owner
  // is refused. Wine names none for a socket that a process accepted (its
  // server holds the socket): there the port's listener, when it is
  // listed, speaks for it.
  if (!RunningUnderWine()) return false;
  auto listener = listenerPid(AF_INET, peer_port);
  if (!listener) listener = listenerPid(AF_INET6, peer_port);
  return !listener || *listener == 0 || win32::RunsAsThisUser(*listener);
}

}  // namespace platform
