// Uninstall: stops the stack, removes the login and Apps & Features
// entries and, when asked, what the program installed on the user's
// behalf, and leaves the deletion of its own folders to a process that
// runs after it has ended.
#include <cstdio>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "uninstaller/flow.h"
#include "uninstaller/launch.h"
#include "uninstaller/switches.h"

int main(int argc, char** argv) {
  platform::SetBinaryStandardStreams();
  const std::vector<std::string> args = platform::CommandLineArgs(argc, argv);
  if (!args.empty() && args[0] == uninstaller::kDeferredDeleteSwitch) return uninstaller::RunDeferredDelete(args);

  const uninstaller::ParsedSwitches parsed = uninstaller::ParseSwitches(args);
  if (parsed.end == uninstaller::ParsedSwitches::End::kHelp) {
    std::fputs(uninstaller::Usage().c_str(), stderr);
    return 0;
  }
  if (parsed.end == uninstaller::ParsedSwitches::End::kBad) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), uninstaller::Usage().c_str());
    return 2;
  }
  auto exe = platform::ExecutablePath();
  std::unique_ptr<uninstaller::Dialogs> dialogs;
  if (!parsed.switches.silent) dialogs = uninstaller::NewDialogs();
  return uninstaller::Run({.switches = parsed.switches,
                           .installDir = exe ? base::DirName(*exe) : "",
                           .dialogs = dialogs.get(),
                           .newProgressWindow = uninstaller::NewProgressWindow,
                           .startDeferredDelete = uninstaller::StartDeferredDelete});
}
