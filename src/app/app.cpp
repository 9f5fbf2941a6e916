#include "app/app.h"

#include <algorithm>

#include "app/stack_turn.h"
#include "base/log.h"

namespace app {

StackTurn::StackTurn(App& app) : app_(app) {
  std::unique_lock lock(app_.mu_);
  app_.turnFree_.wait(lock, [&] { return !app_.turnTaken_; });
  app_.turnTaken_ = true;
}

StackTurn::~StackTurn() {
  {
    std::lock_guard lock(app_.mu_);
    app_.turnTaken_ = false;
  }
  app_.turnFree_.notify_one();
}

App::App()
    : runner_(winproc::NewExecRunner()),
      paths_(openclaw::DefaultPaths()),
      gpu_(std::make_shared<gpudetect::WMIDetector>()),
      cli_(std::make_shared<lemonade::cliLineRunner>()),
      settings_(settings::Default()) {}

App::~App() {
  {
    std::lock_guard lock(mu_);
    watcherStop_ = true;
  }
  watcherWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  CancelPull();
  jobs_.JoinAll();
}

App& App::withRunner(std::shared_ptr<winproc::ProcessRunner> runner) {
  runner_ = std::move(runner);
  return *this;
}

App& App::withPaths(openclaw::Paths paths) {
  paths_ = std::move(paths);
  return *this;
}

App& App::withSettings(settings::Settings s, std::string path) {
  std::lock_guard lock(settingsMu_);
  settings_ = std::move(s);
  settingsPath_ = std::move(path);
  return *this;
}

App& App::withInstaller(std::shared_ptr<openclaw::Installer> installer) {
  installer_ = std::move(installer);
  return *this;
}

App& App::withLemonade(std::shared_ptr<lemonade::Client> client) {
  lemonade_ = std::move(client);
  return *this;
}

App& App::withLemonadeLifecycle(std::shared_ptr<lemonade::Lifecycle> lifecycle) {
  std::lock_guard lock(mu_);
  lemonadeLC_ = std::move(lifecycle);
  return *this;
}

App& App::withLemonadeAdapter(std::shared_ptr<lemonade::Adapter> adapter) {
  lemonadeAdapter_ = std::move(adapter);
  if (lemonadeAdapter_) {
    // The first turn of a new agent session: the settings are read at the
    // time of the call, so a saved mode change applies from the next one.
    lemonadeAdapter_->WithNewSessionHook(
        [this] { reconcileRuntimeCtx("new-session", ctxAllowsLower()); });
  }
  return *this;
}

App& App::withGatewayManager(std::shared_ptr<openclaw::GatewayManager> manager) {
  gateway_ = std::move(manager);
  if (gateway_) gatewayURL_ = "http://127.0.0.1:" + std::to_string(gateway_->Port());
  return *this;
}

App& App::withGPUDetector(std::shared_ptr<gpudetect::Detector> detector) {
  gpu_ = std::move(detector);
  return *this;
}

App& App::withCLIRunner(std::shared_ptr<lemonade::LineRunner> runner) {
  cli_ = std::move(runner);
  return *this;
}

App& App::withSetupInstallers(std::shared_ptr<setup::Installer> git, std::shared_ptr<setup::Installer> server) {
  gitInstaller_ = std::move(git);
  serverInstaller_ = std::move(server);
  return *this;
}

App& App::withGitDetector(std::function<bool()> detect) {
  gitDetector_ = std::move(detect);
  return *this;
}

App& App::withServerReadyWait(std::chrono::milliseconds wait) {
  readyWait_ = wait;
  return *this;
}

App& App::withAgentUpdateWait(std::chrono::milliseconds wait) {
  agentUpdateWait_ = wait;
  return *this;
}

App& App::withRestartWaitDivisor(int divisor) {
  restartWaitDivisor_ = std::max(divisor, 1);
  return *this;
}

App& App::withDemoReleaseHost(std::string releaseHost) {
  demoReleaseHost_ = std::move(releaseHost);
  return *this;
}

void App::startup(std::shared_ptr<shell::Shell> ctx) {
  {
    std::lock_guard lock(mu_);
    ctx_ = std::move(ctx);
  }
  // An update a kill interrupted is settled before anything looks at the
  // agent (a half-swapped agent would send the page to the wizard).
  settleAgentUpdate();
  settleServerUpdate();
  // The agent reads its prompt files as it starts: they are patched first.
  prewarmPromptPatch();
  // With the warning acknowledged and everything installed, the page
  // would start the stack as soon as it loads: started here, the agent's
  // seconds of start-up are spent before anyone opens the page.
  if (stackInstalled() && IsWarningAcknowledged()) {
    waitForFirstPaint();
    StackTurn turn(*this);
    // A release that installs another agent or server brings it in before
    // the stack starts; the old one stays until the swap.
    const std::optional<ServerUpdate> serverUpdate = updateServerToRelease(turn);
    const std::optional<AgentUpdate> update = updateAgentToRelease();
    // The server reads its settings file as it starts, as after a prewarm.
    prepareServerConfig("start at launch");
    if (auto started = startLifecycle(turn); !started) base::Logf("start at launch: {}", started.error());
    if (serverUpdate) confirmServerUpdate(turn, *serverUpdate);
    if (update) confirmAgentUpdate(turn, *update);
    endUpdate();
  } else {
    prewarmLemonade();
  }
}

void App::HoldLaunchStartUntilPainted(std::chrono::milliseconds most) {
  std::lock_guard lock(paintMu_);
  paintHold_ = most;
}

void App::pagePainted() {
  {
    std::lock_guard lock(paintMu_);
    painted_ = true;
  }
  paintCv_.notify_all();
}

void App::waitForFirstPaint() {
  std::unique_lock lock(paintMu_);
  if (paintHold_ <= std::chrono::milliseconds::zero()) return;
  const auto since = std::chrono::steady_clock::now();
  if (!paintCv_.wait_for(lock, paintHold_, [this] { return painted_; })) {
    base::Logf("start at launch: the window's page has not loaded after {} ms; starting the stack anyway",
               paintHold_.count());
    return;
  }
  base::Logf("start at launch: after the window's first page ({} ms)",
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

void App::shutdown() {
  quitting_ = true;
  StopLifecycle();
}

bool App::beforeClose() {
  if (auto ctx = shellContext()) ctx->Hide();
  return true;
}

bool App::windowMayBeReleased() {
  if (installing_) return false;
  std::lock_guard lock(pullMu_);
  return pullCancel_ == nullptr;
}

void App::QuitApp() {
  quitting_ = true;
  StopLifecycle();
  if (auto ctx = shellContext()) ctx->Quit();
}

std::shared_ptr<shell::Shell> App::shellContext() const {
  std::lock_guard lock(mu_);
  return ctx_;
}

void App::emit(std::string_view name, const std::optional<nlohmann::json>& payload) {
  if (auto ctx = shellContext()) ctx->Emit(name, payload);
}

std::optional<winproc::Process> App::lemonadeProcess() const {
  std::lock_guard lock(mu_);
  return lemonadeProc_;
}

std::optional<winproc::Process> App::gatewayProcess() const {
  std::lock_guard lock(mu_);
  return gatewayProc_;
}

std::shared_ptr<lemonade::Lifecycle> App::lemonadeLifecycle() const {
  std::lock_guard lock(mu_);
  return lemonadeLC_;
}

}  // namespace app
