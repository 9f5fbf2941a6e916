/*
 * Wraps the process environment, and derives from it the user's data, profile and config folders.
 * The Windows-style variables are consulted first where they apply, then the XDG ones, then HOME.
 * The command line, executable path and host name come from argv and the system instead.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/files.h"

extern char** environ;

namespace platform {

// A variable set to "" returns an empty string; only an unset one gives nullopt.
std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// nullopt removes the variable, whereas an empty string keeps it set but empty.
void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  if (value) {
    setenv(std::string(name).c_str(), value->c_str(), 1);
  } else {
    unsetenv(std::string(name).c_str());
  }
}

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    out.emplace_back(*e);
  }
  return out;
}

std::string LocalAppDataDir() {
  if (auto v = GetEnv("LOCALAPPDATA")) return *v;
  // An empty XDG variable counts as unset, unlike LOCALAPPDATA above, which wins even when empty.
  if (auto v = GetEnv("XDG_DATA_HOME"); v && !v->empty()) return *v;
  return base::JoinPath({GetEnvOr("HOME"), ".local/share"});
}

std::string UserProfileDir() {
  if (auto v = GetEnv("USERPROFILE")) return *v;
  return GetEnvOr("HOME");
}

std::string UserConfigDir() {
  if (auto v = GetEnv("XDG_CONFIG_HOME"); v && !v->empty()) return *v;
  return base::JoinPath({GetEnvOr("HOME"), ".config"});
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  // Drops the program name; min keeps the range valid when argc is 0.
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

base::Result<std::string> ExecutablePath() {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Failf("executable path: {}", ec.message());
  return base::PathText(p);
}

}  // namespace platform

#include <unistd.h>

namespace platform {

std::string HostName() {
  // Zero-filled and passed one byte short, so even a truncated name stays terminated.
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace platform
