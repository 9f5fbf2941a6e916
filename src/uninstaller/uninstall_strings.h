// Other programs' uninstallers as the registry names them: the LLM
// server's MSI product codes and Git's Inno Setup uninstall command, read
// from Apps & Features entries and made silent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

struct Command {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const Command&) const = default;
};

// Splits an uninstall command line: a leading double-quoted program (or
// the first blank-separated field) and the blank-separated rest; nullopt
// when it names no program.
std::optional<Command> ParseUninstallString(std::string_view s);
// Appends "/VERYSILENT", "/NORESTART" and "/SUPPRESSMSGBOXES", each unless
// already there (letter case ignored).
std::vector<std::string> EnsureSilentGitArgs(std::vector<std::string> args);
// The quiet uninstall string made silent, else the normal one.
std::optional<Command> GitUninstallCommand(std::string_view quiet, std::string_view normal);

// A braced product code ("{8-4-4-4-12 hex digits}") whose display name
// mentions "lemonade" in any letter case.
bool IsLemonadeMSIProduct(std::string_view subkey, std::string_view displayName);

// The LLM server's product codes among the machine's (both views) and the
// user's Apps & Features entries, in the order found, without repeats.
std::vector<std::string> FindLemonadeMSIProductCodes();
// The current user's Git entry ("Git_is1") as a silent command. The
// program installs Git for the current user only, so a machine-wide Git
// is the user's own and never ours to remove.
std::optional<Command> FindGitInnoUninstall();

}  // namespace uninstaller
