/*
 * Compares the owners of two processes by the raw bytes of their SIDs. Our own is read once, on
 * the first call, and the other one on every call.
 */
#include "platform/win32/user.h"

#include <vector>

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

// The user a process runs as (its token's SID), empty when the process
// cannot be asked.
std::vector<unsigned char> userOf(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const DWORD length = GetLengthSid(sid);
  const auto* bytes = static_cast<const unsigned char*>(sid);
  // `sid` points into `info`, so its bytes are copied out before that buffer goes.
  return {bytes, bytes + length};
}

}  // namespace

bool RunsAsThisUser(DWORD pid) {
  static const std::vector<unsigned char> ours = userOf(GetCurrentProcess());
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // Two unreadable users would both be empty and compare equal, so an empty `ours` must end here.
  if (!process.get() || ours.empty()) return false;
  return userOf(process.get()) == ours;
}

}  // namespace platform::win32
