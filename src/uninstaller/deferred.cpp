#include <charconv>
#include <thread>

#include "platform/process.h"
#include "uninstaller/launch.h"
#include "uninstaller/remove_tree.h"

namespace uninstaller {

int RunDeferredDelete(const std::vector<std::string>& args) {
  int pid = 0;
  if (args.size() != 3 || std::from_chars(args[1].data(), args[1].data() + args[1].size(), pid).ec != std::errc()) {
    return 2;
  }
  const auto plan = PlanFromJSON(args[2]);
  if (!plan) return 2;
  // The uninstaller's files are in use until it has ended; ten minutes is
  // far longer than it ever takes.
  using namespace std::chrono_literals;
  const auto giveUp = std::chrono::steady_clock::now() + 10min;
  while (platform::IsProcessRunning(pid) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(50ms);
  }
  ExecuteDeletePlan(*plan);
  return 0;
}

}  // namespace uninstaller
