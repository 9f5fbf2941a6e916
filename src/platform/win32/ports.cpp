#include "platform/ports.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <optional>
#include <vector>

#include "platform/win32/wide.h"

namespace platform {
namespace {

// The pid listening on `port` in the IPv4 or IPv6 owner table (0 when the
// system does not say), nullopt when nothing listens there.
std::optional<DWORD> listenerPid(ULONG family, int port) {
  DWORD size = 0;
  std::vector<unsigned char> buf;
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD got = GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                          TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (got == NO_ERROR) break;
    if (got != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buf.resize(size);
  }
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

}  // namespace

std::optional<PortHolder> ListeningPortHolder(int port) {
  auto pid = listenerPid(AF_INET, port);
  if (!pid) pid = listenerPid(AF_INET6, port);
  if (!pid) return std::nullopt;
  if (*pid == 0) return PortHolder{};
  return PortHolder{static_cast<int>(*pid), imageName(*pid)};
}

}  // namespace platform
