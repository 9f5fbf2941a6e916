// Crash supervision: a gateway or LLM server child that this App started
// and that ends without being asked to is started again the way the App
// started it, after a growing wait (restart_policy.h); a crash loop ends
// in a pause that the status lights show. Children someone else started
// are never watched: only what sits in gatewayProc_ and lemonadeProc_.
//
// The watcher polls the two handles. Every decision is taken again inside
// a stack turn, after checking that the handle is still the one that
// ended: the App's own stops clear the handle inside their turn first, so
// a deliberate stop is never mistaken for a crash.
#include <chrono>

#include "app/app.h"
#include "app/stack_turn.h"
#include "base/log.h"
#include "base/text_format.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPoll = 250ms;

std::string_view childName(bool gateway) { return gateway ? "gateway" : "LLM server"; }

std::string crashNote(const RestartPolicy& policy) {
  if (!policy.Paused()) return "";
  return " (crashed " + std::to_string(policy.Crashes()) + " times, restarts paused)";
}

}  // namespace

void App::noteStarted(Child c, bool deliberate) {
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watchChildren(); });
  Supervised& s = supervised(c);
  s.startedAt = Clock::now();
  s.restartAt.reset();
  if (deliberate) s.policy.Reset();
}

std::string App::gatewayCrashNote() const {
  std::lock_guard lock(mu_);
  return crashNote(gatewayWatch_.policy);
}

std::string App::serverCrashNote() const {
  std::lock_guard lock(mu_);
  return crashNote(serverWatch_.policy);
}

void App::watchChildren() {
  std::unique_lock lock(mu_);
  while (!watcherStop_) {
    watcherWake_.wait_for(lock, kPoll);
    if (watcherStop_) break;
    const std::optional<winproc::Process> gateway = gatewayProc_;
    const std::optional<winproc::Process> server = lemonadeProc_;
    lock.unlock();
    if (gateway && !runner_->Running(*gateway)) onUnexpectedExit(Child::kGateway, *gateway);
    if (server && !runner_->Running(*server)) onUnexpectedExit(Child::kServer, *server);
    restartIfDue(Child::kGateway);
    restartIfDue(Child::kServer);
    lock.lock();
  }
}

void App::onUnexpectedExit(Child c, const winproc::Process& process) {
  StackTurn turn(*this);
  {
    std::lock_guard lock(mu_);
    if (childField(c) != process) return;  // stopped or replaced on purpose
  }
  const std::string how = runner_->HowEnded(process);
  // What is left of its process tree goes too (the gateway's own child).
  (void)runner_->Stop(process);
  RestartPolicy::Decision decision;
  Clock::duration ranFor;
  {
    std::lock_guard lock(mu_);
    childField(c).reset();
    Supervised& s = supervised(c);
    ranFor = Clock::now() - s.startedAt;
    decision = s.policy.OnExit(Clock::now(), ranFor);
    if (decision.restart) s.restartAt = Clock::now() + decision.delay / restartWaitDivisor_;
  }
  recordStartedChildren();
  const bool gateway = c == Child::kGateway;
  const std::string what = fmt::format("supervisor: {} (pid {}) exited unexpectedly ({}) after {}",
                                       childName(gateway), process.Pid, how.empty() ? "status unknown" : how,
                                       base::FormatDuration(ranFor));
  if (decision.restart) {
    base::Logf("{} — restarting in {}", what, base::FormatDuration(decision.delay));
  } else {
    base::Logf("{} — {} unexpected exits within 10 minutes, restarts paused until it is started again", what,
               decision.crashes);
  }
}

void App::restartIfDue(Child c) {
  {
    std::lock_guard lock(mu_);
    const auto& at = supervised(c).restartAt;
    if (!at || Clock::now() < *at) return;
  }
  StackTurn turn(*this);
  {
    std::lock_guard lock(mu_);
    Supervised& s = supervised(c);
    // A stop, a start or a quit in the meantime settles it.
    if (!s.restartAt || Clock::now() < *s.restartAt || childField(c)) return;
    s.restartAt.reset();
  }
  if (c == Child::kGateway) {
    base::Logf("supervisor: starting the gateway again");
    if (auto restarted = restartGateway(turn, false); !restarted) {
      countFailedRestart(c, restarted.error().Message());
    }
    return;
  }
  const auto lc = lemonadeLifecycle();
  if (!lc) return;
  base::Logf("supervisor: starting the LLM server again");
  auto started = lc->Start();
  if (!started) return countFailedRestart(c, started.error().Message());
  storeLemonadeStart(turn, *started, false);
  if (auto ready = lc->WaitReadyOrExit(*started, 15s); !ready) {
    base::Logf("supervisor: {}", ready.error().Is(lemonade::ErrNotReady) ? "LLM server not ready within 15s"
                                                                          : ready.error().Message());
    return;
  }
  reconcileRuntimeCtx("supervisor", ctxAllowsLower());
  reconcileRuntimeBackend("supervisor");
}

void App::countFailedRestart(Child c, const std::string& why) {
  RestartPolicy::Decision decision;
  {
    std::lock_guard lock(mu_);
    Supervised& s = supervised(c);
    decision = s.policy.OnExit(Clock::now(), Clock::duration::zero());
    if (decision.restart) s.restartAt = Clock::now() + decision.delay / restartWaitDivisor_;
  }
  base::Logf("supervisor: starting the {} again failed: {}{}", childName(c == Child::kGateway), why,
             decision.restart ? " — trying again in " + base::FormatDuration(decision.delay)
                              : " — restarts paused until it is started again");
}

}  // namespace app
