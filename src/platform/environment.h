// The process environment and the well-known folders of the user, as the
// operating system provides them. Values are UTF-8 on every platform.
// Thread-safe for readers; nothing here changes the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// ".exe" on Windows, nothing elsewhere; whether this is the Windows build,
// for the few texts that name the system's own conventions.
#ifdef _WIN32
inline constexpr std::string_view kExeSuffix = ".exe";
inline constexpr bool kWindows = true;
#else
inline constexpr std::string_view kExeSuffix = "";
inline constexpr bool kWindows = false;
#endif

// Separates the folders of PATH.
#ifdef _WIN32
inline constexpr std::string_view kPathListSeparator = ";";
#else
inline constexpr std::string_view kPathListSeparator = ":";
#endif

// `stem` with the platform's executable suffix ("node" -> "node.exe").
std::string ExeName(std::string_view stem);

// The variable's value, or nullopt when it is not set at all.
std::optional<std::string> GetEnv(std::string_view name);
// The variable's value, or "" when it is not set.
std::string GetEnvOr(std::string_view name);
// Sets or (with nullopt) removes a variable of this process. Not safe
// while other threads read the environment: for start-up and tests.
void SetEnv(std::string_view name, const std::optional<std::string>& value);
// The whole environment as NAME=value entries.
std::vector<std::string> Environment();

// The per-user application data root: LOCALAPPDATA when set; elsewhere
// than Windows, else $XDG_DATA_HOME, else $HOME/.local/share.
std::string LocalAppDataDir();
// The user's home: USERPROFILE when set; elsewhere than Windows, else $HOME.
std::string UserProfileDir();
// The user's configuration root ($XDG_CONFIG_HOME or ~/.config on Linux,
// APPDATA on Windows).
std::string UserConfigDir();

// The program's arguments after its own name, as UTF-8 (on Windows taken
// from the wide command line rather than argv).
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// The computer's host name, or "" when it cannot be had.
std::string HostName();

// Path of the running executable as the operating system reports it.
base::Result<std::string> ExecutablePath();

}  // namespace platform
