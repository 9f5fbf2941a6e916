/*
 * Runs a hidden PowerShell query for the display adapters that are present with status OK, and
 * hands back its raw text, one line per adapter with name and first hardware ID joined by '|'.
 */
#include "platform/display_adapters.h"

#include "platform/process.h"

namespace platform {

base::Result<std::string> DisplayAdapterLines() {
  auto run = RunCommand(
      {.exe = "powershell.exe",
       .args = {"-NoProfile", "-NonInteractive", "-Command",
                "Get-PnpDevice -Class Display -PresentOnly | Where-Object { $_.Status -eq 'OK' } | "
                "ForEach-Object { $_.FriendlyName + '|' + ($_.HardwareID | Select-Object -First 1) }"},
       .merge_stderr = true,
       .hidden = true});
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) return base::Failf("exit status {}", run->exit_code);
  return run->output;
}

}  // namespace platform
