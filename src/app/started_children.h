// The record of the children this program started and has not stopped yet
// (the LLM server, the gateway): each one's pid, the moment it started and
// its executable, kept in <AppDir>/config/started-children.json. A run
// killed before it could stop them leaves the record behind, and the next
// start ends exactly those: never a process that merely lies in one of our
// folders (a server the user started by hand) or that later got a
// recorded pid. Stateless functions over the file; the App serialises its
// writes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace app {

struct StartedChild {
  std::string what;  // "LLM server", "gateway": as the log names it
  int pid = 0;
  platform::ProcessIdentity identity;
};

std::string StartedChildrenPath(const std::string& appDir);
// Replaces the record with `children`, atomically (the old record or the
// new one, whatever happens); the write's error.
base::Status SaveStartedChildren(const std::string& path, const std::vector<StartedChild>& children);
// The record; empty when there is none, and when it cannot be read (a
// record we cannot trust ends nothing).
std::vector<StartedChild> LoadStartedChildren(const std::string& path);

}  // namespace app
