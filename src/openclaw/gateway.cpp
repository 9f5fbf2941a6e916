/*
 * Turns Paths into the file names, command line and environment of the gateway, and hands them to
 * the process runner, which does the starting and ending. GatewayManager keeps no handle of what
 * it started: the caller holds the Process from Start and gives it back to Stop. The installed and
 * healthy checks are independent of the manager and look only at the disk or at a URL.
 */
#include "openclaw/gateway.h"

#include <chrono>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "net/client.h"
#include "openclaw/env.h"

namespace openclaw {

std::string OpenclawEntry(const Paths& paths) {
  return base::JoinPath({paths.OpenclawDir, "node_modules", "openclaw", "openclaw.mjs"});
}

std::string installedMarkerPath(const Paths& paths) {
#ifdef _WIN32
  constexpr std::string_view kShim = "openclaw.cmd";
#else
  constexpr std::string_view kShim = "openclaw";
#endif
  return base::JoinPath({paths.OpenclawDir, "node_modules", ".bin", kShim});
}

std::string gatewayLogPath(const Paths& paths) {
  return base::JoinPath({paths.AppDir, "logs", "gateway.log"});
}

bool IsOpenclawInstalled(const Paths& paths) {
  // An empty OpenclawDir means not installed, whatever the remaining relative path might find.
  return !paths.OpenclawDir.empty() && base::Exists(installedMarkerPath(paths));
}

std::string InstalledAgentVersion(const Paths& paths) {
  const auto text = base::ReadFile(base::JoinPath({paths.OpenclawDir, "node_modules", "openclaw", "package.json"}));
  if (!text) return "";
  // Text that does not parse comes back as a value that is not an object, so a damaged file ends
  // in "" like a missing one.
  const auto package = base::ParseJSONOrDiscarded(*text);
  if (!package.is_object()) return "";
  const auto version = package.find("version");
  return version != package.end() && version->is_string() ? version->get<std::string>() : "";
}

bool IsGatewayHealthy(std::string_view url) {
  auto response = net::Do({.url = std::string(url), .timeout = std::chrono::seconds(2)});
  // A request that fails or times out gives no response and counts as down. A 404 counts as up,
  // since something answered.
  return response && (*response)->status < 500;
}

Command GatewayCmd(const Paths& paths, int port) {
  // The executable is Node.js itself, so the entry script has to be the first argument.
  return {.exe = paths.NodeExe,
          .args = {OpenclawEntry(paths), "gateway", "run", "--port", std::to_string(port),
                   "--verbose"}};
}

GatewayManager::GatewayManager(std::shared_ptr<winproc::ProcessRunner> runner, Paths paths,
                               int port)
    : runner_(std::move(runner)), paths_(std::move(paths)), port_(port) {}

base::Result<winproc::Process> GatewayManager::Start() {
  const Command cmd = GatewayCmd(paths_, port_);
  std::vector<std::string> env = IsolatedEnv(paths_);
  // The agent's launcher would otherwise start a second Node.js process
  // to run the gateway in (only to hide Node's experimental-feature
  // warnings, which the agent also filters itself): one process boot and
  // one idle Node.js heap fewer, the gateway up that much sooner.
  env.push_back(fmt::format("{}=1", kNoRespawnVariable));
  // Added after the isolated environment is built, because that is made from scratch and would not
  // carry this variable over.
  env.push_back(fmt::format("{}={}", kConfigPathVariable, paths_.ConfigPath));
  return runner_->StartWithLog(cmd.exe, cmd.args, env, gatewayLogPath(paths_));
}

base::Status GatewayManager::Stop(const winproc::Process& process) {
  return runner_->End(process, kGatewayEndGrace);
}

GatewayManager NewGatewayManager(std::shared_ptr<winproc::ProcessRunner> runner,
                                 const Paths& paths) {
  return GatewayManager(std::move(runner), paths);
}

}  // namespace openclaw
