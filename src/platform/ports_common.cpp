/*
 * Words the message for a taken port from what is known of its holder.
 */
#include "platform/ports.h"

#include <fmt/format.h>

namespace platform {

std::string DescribePortInUse(int port, const PortHolder& holder) {
  // Tested before the pid, which may be 0 for another user's process and would lose the owner.
  if (holder.other_user) {
    return fmt::format("port {} is held by another user's process ({})", port,
                       holder.owner.empty() ? "owner unknown" : holder.owner);
  }
  if (holder.pid == 0) return fmt::format("port {} is in use by another program", port);
  return fmt::format("port {} is in use by {} (pid {})", port, holder.name.empty() ? "a program" : holder.name,
                     holder.pid);
}

}  // namespace platform
