// Who holds a loopback TCP port: so that a start that finds one of the
// stack's fixed ports taken can name the program in the way. Read-only
// queries of the system's socket tables; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct PortHolder {
  int pid = 0;        // 0 when the system does not say (another user's)
  std::string name;   // the program's name, "" when not known
};

// The process listening on TCP `port` (IPv4 or IPv6, any local address),
// or nullopt when nothing listens there.
std::optional<PortHolder> ListeningPortHolder(int port);

// "port 13901 is in use by nc (pid 4242)", or "… by another program"
// when the holder cannot be named.
std::string DescribePortInUse(int port, const PortHolder& holder);

}  // namespace platform
