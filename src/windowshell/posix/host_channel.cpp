#include "windowshell/posix/host_channel.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/json.h"

namespace windowshell::posix {

HostChannel::~HostChannel() { ::close(fd_); }

base::Status HostChannel::Send(const nlohmann::json& message) {
  // Wire JSON escapes line breaks inside strings: a message is one line.
  const std::string line = base::WireJSON(message) + "\n";
  std::lock_guard lock(writeMu_);
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(base::ErrorFromErrno("window channel: send", n < 0 ? errno : EPIPE));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<nlohmann::json> HostChannel::Receive() {
  for (;;) {
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      auto message = base::ParseJSONOrDiscarded(std::string_view(pending_).substr(0, end));
      pending_.erase(0, end + 1);
      if (message.is_object()) return message;
    }
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

void HostChannel::Close() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace windowshell::posix
