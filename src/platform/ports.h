// Who holds a loopback TCP port, and who is at the other end of a
// loopback connection: so that a start that finds one of the stack's
// fixed ports taken can name the program in the way, and so that nothing
// of ours (a key, a token, a one-time code) goes to another user's
// process. Read-only queries of the system's socket tables; safe from any
// thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct PortHolder {
  int pid = 0;        // 0 when the system does not say (another user's)
  std::string name;   // the program's name, "" when not known
  // The listening socket belongs to another user than the one running
  // us; `owner` then says who ("uid 1001", "DOMAIN\\name").
  bool other_user = false;
  std::string owner;
  std::string owner_name;  // that user's account name, "" when not known
};

// The process listening on TCP `port` (IPv4 or IPv6, any local address),
// or nullopt when nothing listens there.
std::optional<PortHolder> ListeningPortHolder(int port);

// "port 13901 is in use by nc (pid 4242)", or "… by another program"
// when the holder cannot be named; "port 13305 is held by another user's
// process (uid 1001)" when it is not ours.
std::string DescribePortInUse(int port, const PortHolder& holder);

// Whether the process at the other end of a loopback TCP connection of
// ours (our side at `local_address`:`local_port`, theirs at
// `peer_address`:`peer_port`, addresses as text) runs as the user running
// us: asked of that connection's own socket, never of a listener. False
// when that cannot be told (the peer has gone, the connection is not a
// loopback one).
bool LoopbackPeerIsThisUser(const std::string& local_address, int local_port, const std::string& peer_address,
                            int peer_port);

}  // namespace platform
