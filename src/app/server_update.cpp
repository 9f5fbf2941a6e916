// Bringing the program's own LLM server to the release this program
// installs, at a start, before the stack starts. The release's archive is
// downloaded and checked against its pin as at an install, unpacked beside
// the server in use ("<ServerDir>.next") and started there once on a free
// port of its own until its health route answers; then it is swapped in
// (StagedSwap), the old release kept until the stack's own start has the
// new one answering, and put back when it does not. Models, backends and
// the server's config.json live in its cache folder, outside the release,
// so the swap moves none of them. The MSI (Windows) installs over the
// installed server: there the release's MSI runs over it, and when the
// stack's start does not have it answering, the MSI of the version before
// (kept in the download cache) runs again.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/stack_turn.h"
#include "app/staged_swap.h"
#include "base/files.h"
#include "base/log.h"
#include "lemonade/api_key.h"
#include "lemonade/lifecycle.h"
#include "lemonade/paths.h"
#include "net/client.h"
#include "net/server.h"
#include "winproc/runner.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// A loopback port nobody listens on now.
base::Result<int> freeLoopbackPort() {
  auto probe = net::Server::Listen("127.0.0.1", 0, [](net::Request&, net::ResponseWriter&) {});
  if (!probe) return std::unexpected(probe.error());
  return (*probe)->Port();
}

}  // namespace

void App::settleServerUpdate() {
  // An MSI cut short rolls itself back: nothing to settle there.
  if (!lemonade::ServerUpdatesStaged()) return;
  auto settled = StagedSwap(lemonade::ServerDir()).Settle();
  if (!settled) {
    sayUpdate("an interrupted server update could not be undone: " + settled.error().Message());
  } else if (*settled == StagedSwap::Settled::kUndone) {
    sayUpdate(fmt::format("an interrupted update was undone: Lemonade Server {} is in place again",
                          recordedDaemonVersion("lemonade")));
  }
}

base::Status App::checkStagedServer(const std::string& dir) {
  const std::string exe = base::JoinPath({dir, std::string(lemonade::ServerProgramName())});
  auto port = freeLoopbackPort();
  if (!port) return base::WrapErr("a port to check it on", port.error());
  auto started = runner_->StartWithLog(exe, lemonade::ServerArguments(*port), lemonade::ServerEnvironment(),
                                       base::JoinPath({paths_.AppDir, "logs", "lemonade-server.log"}));
  if (!started) return base::WrapErr("start it", started.error());
  net::Headers headers;
  lemonade::AddAPIKey(headers);
  const std::string health = fmt::format("http://127.0.0.1:{}/api/v1/health", *port);
  base::Status answered = base::Fail("its health route did not answer within 15 s");
  for (const auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until && !Quitting();) {
    if (!runner_->Running(*started)) {
      answered = base::Fail("it ended as it started");
      break;
    }
    auto got = net::Fetch({.url = health, .headers = headers, .timeout = 1s, .this_user_only = true});
    if (got && got->status == 200) {
      answered = {};
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  (void)runner_->Stop(*started);
  return answered;
}

std::optional<ServerUpdate> App::updateServerToRelease(const StackTurn& turn) {
  (void)turn;  // the caller's turn keeps every other start away meanwhile
  if (externalServer()) return std::nullopt;
  const bool staged = lemonade::ServerUpdatesStaged();
  StagedSwap swap(lemonade::ServerDir());
  // Swapped in at an earlier start that ended before the server answered.
  if (staged && swap.Waiting()) {
    return ServerUpdate{.from = recordedDaemonVersion("lemonade"), .to = swap.CheckedVersion()};
  }
  const auto versions = releaseVersions();
  const std::string from = recordedDaemonVersion("lemonade");
  if (!versions || from.empty() || from == versions->server || !base::Exists(lemonade::DefaultExePath())) {
    return std::nullopt;
  }
  const std::string& to = versions->server;
  // A server of ours that someone started by hand runs the old files: it
  // is left serving, and the update waits for a start that finds it down.
  if (const auto lc = lemonadeLifecycle(); lc && lc->WaitReady(1ms)) {
    sayUpdate(fmt::format("Lemonade Server {} → {} waits: the server is running", from, to));
    return std::nullopt;
  }
  beginUpdate(fmt::format("Lemonade Server {} → {}", from, to));
  const auto failed = [&](const std::string& why) -> std::optional<ServerUpdate> {
    swap.ClearStaged();
    const std::string note = fmt::format("The update to Lemonade Server {} failed: {}; still using {}", to, why, from);
    sayUpdate(note);
    std::lock_guard lock(mu_);
    serverUpdateNote_ = note;
    return std::nullopt;
  };
  if (!staged) {
    // The MSI installs over the installed server (a failed one rolls
    // itself back); the stack's start then has to have it answering.
    const setup::RunOutput ran = serverInstaller(to)->Run(updateProgress());
    if (!ran.status) return failed(ran.status.error().Message());
    return ServerUpdate{.from = from, .to = to, .inPlace = true};
  }
  swap.ClearStaged();
  const setup::RunOutput ran = serverInstaller(to, swap.Staged())->Run(updateProgress());
  if (Quitting()) {
    swap.ClearStaged();
    return std::nullopt;
  }
  if (!ran.status) return failed(ran.status.error().Message());
  if (auto checked = checkStagedServer(swap.Staged()); !checked) return failed(checked.error().Message());
  if (auto in = swap.SwapIn(to); !in) return failed(in.error().Message());
  return ServerUpdate{.from = from, .to = to};
}

void App::confirmServerUpdate(const StackTurn& turn, const ServerUpdate& update) {
  StagedSwap swap(lemonade::ServerDir());
  // The stack's start waited for the server already; a start that failed
  // for it stopped it again.
  const auto lc = lemonadeLifecycle();
  if (lc && lc->WaitReady(2s)) {
    swap.Finish();
    if (auto recorded = recordLemonadeDaemon(update.to); !recorded) sayUpdate(recorded.error().Message());
    sayUpdate(fmt::format("Lemonade Server {} answers; the update is done", update.to));
    return;
  }
  if (Quitting()) return;  // settled at the next start
  stopLifecycle(turn);
  // Put back: the set-aside release, or the MSI of the version before
  // (kept in the download cache) installed again.
  const base::Status restored =
      update.inPlace ? serverInstaller(update.from)->Run(updateProgress()).status
                     : swap.Restore();
  if (!restored) {
    const std::string note = fmt::format("The update to Lemonade Server {} failed: it did not answer, and {} could "
                                         "not be put back: {}",
                                         update.to, update.from.empty() ? "the version before" : update.from,
                                         restored.error().Message());
    sayUpdate(note);
    std::lock_guard lock(mu_);
    serverUpdateNote_ = note;
    return;
  }
  if (update.inPlace) (void)recordLemonadeDaemon(update.from);
  const std::string still = recordedDaemonVersion("lemonade");
  {
    std::lock_guard lock(mu_);
    serverUpdateNote_ = fmt::format("The update to Lemonade Server {} failed: it did not answer; still using {}",
                                    update.to, still);
  }
  sayUpdate(fmt::format("Lemonade Server {} did not answer; {} is back", update.to, still));
  if (auto again = startLifecycle(turn); !again) sayUpdate("start again: " + again.error().Message());
}

std::string App::serverUpdateNote() const {
  std::lock_guard lock(mu_);
  return serverUpdateNote_;
}

}  // namespace app
