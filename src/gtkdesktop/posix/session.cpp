#include "gtkdesktop/session.h"

#include "base/files.h"
#include "platform/environment.h"

namespace gtkdesktop {
namespace {
// libdbus's own word for "this session has no bus"; GLib refuses the
// address at once instead of starting a bus.
constexpr const char* kNoBus = "disabled:";
}  // namespace

bool SessionBusAvailable() {
  const std::string bus = platform::GetEnvOr("DBUS_SESSION_BUS_ADDRESS");
  if (!bus.empty()) return bus != kNoBus;
  const std::string runtime = platform::GetEnvOr("XDG_RUNTIME_DIR");
  return !runtime.empty() && base::Exists(base::JoinPath({runtime, "bus"}));
}

void DeclareNoSessionBus() {
  if (SessionBusAvailable()) return;
  platform::SetEnv("DBUS_SESSION_BUS_ADDRESS", kNoBus);
  // GTK's accessibility bridge would look for the accessibility bus too.
  platform::SetEnv("NO_AT_BRIDGE", "1");
}

}  // namespace gtkdesktop
