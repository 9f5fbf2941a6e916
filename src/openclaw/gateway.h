// The agent's gateway process: how it is started (the bundled Node.js
// running the agent's entry script, the isolated environment, the
// configuration file named in OPENCLAW_CONFIG_PATH, output appended to
// <AppDir>/logs/gateway.log), and the two checks the status lights use.
// Stateless apart from the values given at construction; thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "openclaw/paths.h"
#include "winproc/runner.h"

namespace openclaw {

inline constexpr int kGatewayPort = 18789;
inline constexpr std::string_view kGatewayBaseURL = "http://127.0.0.1:18789";
inline constexpr std::string_view kConfigPathVariable = "OPENCLAW_CONFIG_PATH";
// Tells the agent's launcher to run the gateway in its own process rather
// than in a second one it would start.
inline constexpr std::string_view kNoRespawnVariable = "OPENCLAW_NO_RESPAWN";
// How long a stopped gateway may take to end by itself (it writes that
// cache as it exits) before it is killed.
inline constexpr std::chrono::milliseconds kGatewayEndGrace = std::chrono::seconds(5);

// <OpenclawDir>/node_modules/openclaw/openclaw.mjs
std::string OpenclawEntry(const Paths& paths);
// The command shim npm writes: node_modules/.bin/openclaw.cmd on Windows,
// node_modules/.bin/openclaw elsewhere.
std::string installedMarkerPath(const Paths& paths);
// <AppDir>/logs/gateway.log
std::string gatewayLogPath(const Paths& paths);

// True when the agent package's command shim exists.
bool IsOpenclawInstalled(const Paths& paths);
// The version of the agent installed under OpenclawDir, as its package
// says it ("2026.3.11"); "" when it cannot be read.
std::string InstalledAgentVersion(const Paths& paths);
// One GET with a 2 s limit: any status below 500 counts as up.
bool IsGatewayHealthy(std::string_view url);

struct Command {
  std::string exe;
  std::vector<std::string> args;
};
// node <entry> gateway run --port <port> --verbose
Command GatewayCmd(const Paths& paths, int port = kGatewayPort);

class GatewayManager {
 public:
  GatewayManager(std::shared_ptr<winproc::ProcessRunner> runner, Paths paths,
                 int port = kGatewayPort);
  // Starts the gateway hidden, output to the gateway log; does not wait
  // for it to answer. Errors are the runner's, unchanged.
  base::Result<winproc::Process> Start();
  base::Status Stop(const winproc::Process& process);
  int Port() const { return port_; }

 private:
  std::shared_ptr<winproc::ProcessRunner> runner_;
  Paths paths_;
  int port_;
};

GatewayManager NewGatewayManager(std::shared_ptr<winproc::ProcessRunner> runner,
                                 const Paths& paths);

}  // namespace openclaw
