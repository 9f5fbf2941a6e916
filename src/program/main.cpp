// Entry point of the desktop program TolvaneNimboDrovet.
#include "app/command_line.h"
#include "program/desktop.h"
#include "program/selftest.h"
#include "openclaw/paths.h"
#include "platform/environment.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "windowshell/windowshell.h"

int main(int argc, char** argv) {
  // The window's own process, started by the program's window shell.
  if (auto host = windowshell::RunAsWindowHost(argc, argv)) return *host;
  // Before any thread starts: a termination request then always reaches
  // the program's own wait, whichever thread the signal lands on.
  platform::PrepareTerminationWait();
  // A window program on Windows: its lines reach the terminal it was
  // started from only when it joins that terminal.
  platform::AttachParentTerminal();

  const openclaw::Paths paths = openclaw::DefaultPaths();
  const app::CommandLine cl =
      app::ParseCommandLine(platform::CommandLineArgs(argc, argv));
  if (cl.mode != app::Mode::kDesktop) return program::RunSelfTest(cl, paths);

  program::RunDesktop(paths, cl.demo);
  return 0;
}
