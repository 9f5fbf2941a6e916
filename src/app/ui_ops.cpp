// Operations that belong to the user interface itself: the warning gate,
// the status lights, the suggested mode, and opening the chat page, the
// logs and the manual.
#include <chrono>

#include "app/app.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "lemonade/paths.h"
#include "lemonade/whitelist.h"
#include "manifest/manifest.h"
#include "openclaw/config.h"
#include "openclaw/gateway.h"
#include "platform/ports.h"
#include "platform/process.h"

namespace app {
namespace {

using namespace std::chrono_literals;


std::string ackPath(const openclaw::Paths& paths) {
  return base::JoinPath({paths.AppDir, "config", "acknowledged.json"});
}

}  // namespace

void openLocalPath(std::string_view path) {
  if (path.empty()) return;
  (void)platform::OpenWithDefaultHandler(path);
}

warning::WarningPayload App::GetWarning() const { return {}; }

bool App::IsWarningAcknowledged() const {
  auto ack = warning::LoadAck(ackPath(paths_));
  return ack && ack->IsAcknowledged(warning::CurrentVersion);
}

base::Status App::AcknowledgeWarning() {
  const std::string path = ackPath(paths_);
  if (auto made = base::MakeDirs(base::DirName(path)); !made) {
    return base::WrapErr("mkdir warning ack dir", made.error());
  }
  warning::Acknowledgement ack = warning::LoadAck(path).value_or(warning::Acknowledgement{});
  ack.Acknowledge(warning::CurrentVersion);
  if (auto saved = ack.Save(path); !saved) return base::WrapErr("save warning ack", saved.error());
  return {};
}

void App::QuitFromWarning() {
  if (auto ctx = shellContext()) ctx->Quit();
}

Status App::GetStatus() {
  Status status;
  if (!lemonade_) {
    status.error = "Lemonade client not configured";
    return status;
  }
  const auto ctx = base::Context::WithTimeout(base::Context::Background(), 5s);
  auto health = lemonade_->GetHealth(*ctx);
  auto models = lemonade_->ListModels(*ctx);
  if (!health) {
    status.error = health.error().Message();
  } else if (!models) {
    status.error = models.error().Message();
  } else {
    status.online = true;
    status.version = health->Version;
    status.models = std::move(*models);
  }
  return status;
}

BootstrapStatus App::GetBootstrapStatus() {
  BootstrapStatus b;
  b.backend = activeBackend();
  // The versions in use show beside the lights (and in the tray's status).
  const auto runtime = manifest::Load(paths_.InstallDir);
  b.node = base::Exists(paths_.NodeExe) ? LightStatus{true, runtime ? runtime->Node.version : ""}
                                        : LightStatus{false, "bundled Node not found (run wizard)"};
  b.openclaw = openclaw::IsOpenclawInstalled(paths_)
                   ? LightStatus{true, openclaw::InstalledAgentVersion(paths_)}
                   : LightStatus{false, "OpenClaw not installed (run wizard)"};
  if (const std::string note = agentUpdateNote(); !note.empty()) b.openclaw.message += " · " + note;
  if (!lemonade_) {
    b.lemonade = {false, "Lemonade client not configured"};
  } else if (externalServer()) {
    // "external · gpu-box:8443", then the version where the server says
    // it, or the error while it does not answer.
    const std::string where = "external · " + externalServerPlace();
    if (auto health = lemonade_->GetHealth(*base::Context::Background()); !health) {
      b.lemonade = {false, where + " · " + health.error().Message()};
    } else {
      b.lemonade = {true, where + (health->Version.empty() ? "" : " · v" + health->Version)};
    }
  } else if (auto health = lemonade_->GetHealth(*base::Context::Background()); !health) {
    b.lemonade = {false, "Lemonade not running (" + lemonade::ErrUnavailable.Message() + ")" + serverCrashNote()};
  } else {
    b.lemonade = {true, "v" + health->Version};
    if (!health->AllModelsLoaded.empty()) {
      const auto& first = health->AllModelsLoaded.front();
      b.lemonade.message += " · " + first.ModelName + " on " + base::ToUpperASCII(first.Device);
    }
  }
  if (const std::string note = serverUpdateNote(); !note.empty()) b.lemonade.message += " · " + note;
  if (IsDemo()) b.lemonade.message += (b.lemonade.message.empty() ? "" : " · ") + std::string(kDemoServerNote);
  b.gateway = openclaw::IsGatewayHealthy(gatewayURL_ + "/health")
                  ? LightStatus{true, ""}
                  : LightStatus{false, "Daemon not running" + gatewayCrashNote()};
  // A start that failed on a taken port says so on the light it stopped.
  const StartProblem problem = startProblem();
  LightStatus* stopped = problem.light == StartProblem::kServer    ? &b.lemonade
                         : problem.light == StartProblem::kGateway ? &b.gateway
                                                                   : nullptr;
  if (stopped && !stopped->ok) stopped->message += " · " + problem.message;
  {
    std::lock_guard lock(mu_);
    b.updating = updating_;
    b.updateLines = updateLines_;
    b.updateLinesBefore = updateLinesDropped_;
  }
  return b;
}

std::string App::SuggestToolMode() {
  if (auto entry = lemonade::WhitelistEntryFor(GetSettings().DefaultModel); entry && !entry->DefaultMode.empty()) {
    return std::string(entry->DefaultMode);
  }
  return HasDiscreteGPU() ? "full" : "read";
}

// The chat page needs the gateway's token to connect, so the address
// carries it in its fragment (the page moves it out of the address bar).
// The browser is handed a one-time address of ours that redirects there:
// its command line, which other local users can read, holds no token.
void App::OpenInBrowser() {
  auto ctx = shellContext();
  if (!ctx) return;
  // The token opens the agent to whoever holds its port.
  if (const auto holder = platform::ListeningPortHolder(gateway_->Port()); holder && holder->other_user) {
    base::Logf("OpenInBrowser: {}; the chat page was not opened",
               platform::DescribePortInUse(gateway_->Port(), *holder));
    return;
  }
  auto address = handOff_.Publish(openclaw::GatewayPageURL(paths_, gatewayURL_));
  if (!address) {
    base::Logf("OpenInBrowser: {}", address.error());
    return;
  }
  if (auto opened = ctx->OpenURL(*address); !opened) base::Logf("OpenInBrowser: {}", opened.error());
}

void App::OpenChatAtStart() {
  if (chatOpenedAtStart_.exchange(true)) return;
  OpenInBrowser();
}

void App::OpenLogs() { openLocalPath(base::JoinPath({paths_.AppDir, "logs"})); }

void App::OpenManual() {
  const std::string manual = base::JoinPath({paths_.InstallDir, "manual", "Getting-Started.html"});
  const std::string docs = base::JoinPath({paths_.InstallDir, "docs", "v0.1.12-getting-started.html"});
  openLocalPath(!base::Exists(manual) && base::Exists(docs) ? docs : manual);
}

App::StartProblem App::startProblem() const {
  std::lock_guard lock(mu_);
  return startProblem_;
}

bool App::IsLemonadeInstalled() const { return externalServer() || base::Exists(lemonade::DefaultExePath()); }

}  // namespace app
