// Doubles for the App's own rules: a simulated LLM server behind the REST
// client interface, a process runner that only records, a tool runner with
// scripted downloads, a shell that records, and a harness that wires an
// App over them in a temporary layout. All are safe for concurrent use (the App calls
// them from several threads at once).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/context.h"
#include "base/files.h"
#include "lemonade/config.h"
#include "lemonade/paths.h"
#include "lemonade/setup.h"
#include "openclaw/installer.h"
#include "testing/support.h"
#include "lemonade/cli.h"
#include "lemonade/client.h"
#include "winproc/runner.h"

namespace apptest {

// A server that answers when `up` is set, with a context size and a
// llama.cpp backend that the App may change.
class FakeServer final : public lemonade::Client {
 public:
  base::Result<std::int64_t> EffectiveCtxSize(const base::Context&) override {
    std::lock_guard lock(mu);
    if (!up) return unavailable();
    return ctx;
  }
  base::Result<std::string> EffectiveLlamaCppBackend(const base::Context&) override {
    std::lock_guard lock(mu);
    if (!up) return unavailable();
    return backend;
  }
  base::Result<lemonade::Health> GetHealth(const base::Context&) override {
    std::lock_guard lock(mu);
    if (!up) return unavailable();
    lemonade::Health h = health;
    h.Version = "10.6.0";
    return h;
  }
  base::Result<std::vector<lemonade::Model>> ListModels(const base::Context&) override {
    std::lock_guard lock(mu);
    if (!up) return unavailable();
    return models;
  }
  base::Status RequestShutdown(const base::Context&) override { return {}; }
  base::Status SetCtxSize(const base::Context&, std::int64_t n) override {
    std::lock_guard lock(mu);
    ctxSets.push_back(n);
    ctx = n;
    return {};
  }
  base::Status SetLlamaCppBackend(const base::Context&, std::string_view b) override {
    std::lock_guard lock(mu);
    backend = b;
    return {};
  }
  base::Status Unload(const base::Context&) override { return {}; }
  base::Result<std::string> Version(const base::Context&) override {
    std::lock_guard lock(mu);
    if (!up) return unavailable();
    return std::string("10.6.0");
  }

  void SetUp(bool value) {
    std::lock_guard lock(mu);
    up = value;
  }
  std::vector<std::int64_t> CtxSets() {
    std::lock_guard lock(mu);
    return ctxSets;
  }
  std::int64_t Ctx() {
    std::lock_guard lock(mu);
    return ctx;
  }

  std::mutex mu;
  bool up = false;                  // guarded by mu
  std::int64_t ctx = 16384;         // guarded by mu
  std::string backend = "cpu";      // guarded by mu
  std::vector<std::int64_t> ctxSets;        // guarded by mu
  std::vector<lemonade::Model> models;      // guarded by mu
  lemonade::Health health{.Status = "ok"};  // guarded by mu

 private:
  static std::unexpected<base::Error> unavailable() {
    return std::unexpected(base::Error::WrapWithMessage("lemonade unavailable: down",
                                                        lemonade::ErrUnavailable));
  }
};

// Records starts and stops; a started server executable brings `server`
// up and stopping it takes it down. `failExe` makes starts of that
// executable fail.
class FakeRunner final : public winproc::ProcessRunner {
 public:
  explicit FakeRunner(FakeServer* server, std::string serverExe)
      : server_(server), serverExe_(std::move(serverExe)) {}

  base::Status KillByName(std::string_view) override { return {}; }
  base::Result<winproc::Process> Start(std::string_view exe, const std::vector<std::string>&,
                                       const winproc::Env&) override {
    return start(exe);
  }
  base::Result<winproc::Process> StartWithLog(std::string_view exe, const std::vector<std::string>&,
                                              const winproc::Env&, std::string_view) override {
    return start(exe);
  }
  base::Status Stop(const winproc::Process& p) override {
    std::lock_guard lock(mu_);
    if (live_.erase(p.Pid) == 0) return base::Fail("no such process");
    stops_.push_back(p.Name);
    if (p.Name == serverExe_ && server_) server_->SetUp(false);
    return {};
  }
  bool Running(const winproc::Process& p) override {
    std::lock_guard lock(mu_);
    return live_.contains(p.Pid);
  }

  // The child `pid` ends by itself (as a crash would).
  void Crash(int pid) {
    std::lock_guard lock(mu_);
    live_.erase(pid);
  }

  // How often `exe` was started / stopped, and how many children live.
  int Starts(std::string_view exe) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(starts_.begin(), starts_.end(), exe));
  }
  int Stops(std::string_view exe) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(stops_.begin(), stops_.end(), exe));
  }
  int Live() {
    std::lock_guard lock(mu_);
    return static_cast<int>(live_.size());
  }
  // False: a started server never answers.
  std::atomic<bool> serverComesUp{true};

  void FailStartsOf(std::string exe) {
    std::lock_guard lock(mu_);
    failExe_ = std::move(exe);
  }

 private:
  base::Result<winproc::Process> start(std::string_view exe) {
    std::lock_guard lock(mu_);
    if (!failExe_.empty() && exe == failExe_) return base::Fail("spawn refused");
    starts_.emplace_back(exe);
    const int pid = nextPid_++;
    live_[pid] = std::string(exe);
    if (exe == serverExe_ && server_ && serverComesUp) server_->SetUp(true);
    return winproc::Process{pid, std::string(exe)};
  }

  FakeServer* server_;
  const std::string serverExe_;
  std::mutex mu_;
  int nextPid_ = 1 << 30;  // guarded by mu_; above any real pid, so no real process is taken for one
  std::map<int, std::string> live_;       // guarded by mu_
  std::vector<std::string> starts_;       // guarded by mu_
  std::vector<std::string> stops_;        // guarded by mu_
  std::string failExe_;                   // guarded by mu_
};

// The server's tool: "pull -- MODEL" prints `lines` progress lines `step` apart and
// exits with `pullExit`, ending early with 1 when the context ends.
class FakeTool final : public lemonade::LineRunner {
 public:
  base::Result<int> Run(const base::Context& ctx, std::string_view, const std::vector<std::string>& args,
                        const lemonade::LineFunc& on_line) override {
    ++runs;
    if (args.empty() || args[0] != "pull") return 0;
    for (int i = 1; i <= lines; ++i) {
      if (ctx.Done()) return 1;
      if (on_line) on_line(std::to_string(i * 100 / lines) + "% " + args.back());
      std::this_thread::sleep_for(step);
    }
    return ctx.Done() ? 1 : pullExit.load();
  }

  int lines = 5;
  std::chrono::milliseconds step{20};
  std::atomic<int> pullExit{0};
  std::atomic<int> runs{0};  // every run of the tool, whatever it was asked
};

using Json = nlohmann::json;

class NoGPUs final : public gpudetect::Detector {
 public:
  base::Result<std::vector<gpudetect::GPUInfo>> Enumerate() override {
    return std::vector<gpudetect::GPUInfo>{};
  }
};

// Records what the App asks of the window shell.
class RecordingShell final : public shell::Shell {
 public:
  void Emit(std::string_view name, const std::optional<Json>& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload.value_or(Json()));
  }
  void Show() override { ++shows; }
  void Hide() override { ++hides; }
  void Quit() override { ++quits; }
  base::Status OpenURL(std::string_view) override {
    ++opened;
    return {};
  }
  base::Result<std::string> OpenFileDialog(std::string_view) override { return chosen; }

  std::vector<std::pair<std::string, Json>> Events(std::string_view name) {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : events) {
      if (e.first == name) out.push_back(e);
    }
    return out;
  }

  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;  // guarded by mu
  std::atomic<int> shows{0};
  std::atomic<int> hides{0};
  std::atomic<int> quits{0};
  std::atomic<int> opened{0};
  std::string chosen;
};

// Release data naming this build's versions, with `artifacts` (a JSON
// object's text) as its artifacts.
inline std::string ReleaseData(std::string_view artifacts = "{}") {
  return fmt::format(R"({{"versions": {{"lemonade": "{}", "openclaw": "{}"}}, "artifacts": {}}})",
                     lemonade::kServerVersion, openclaw::kOpenclawVersion, artifacts);
}

// One App over doubles in a temporary layout, with the server's
// executable present, its configuration file at the mode's size and the
// server answering with that size once started.
class Harness {
 public:
  explicit Harness(settings::Settings initial = defaults()) {
    env_.Set("LOCALAPPDATA", root_.Join("local"));
    env_.Set("USERPROFILE", root_.Join("home"));
    env_.Set("HOME", root_.Join("home"));
    env_.Set("XDG_CONFIG_HOME", root_.Join("xdg"));
    paths.InstallDir = root_.Join("install");
    paths.NodeExe = root_.Join("install/node/node");
    paths.AppDir = root_.Join("app");
    paths.OpenclawDir = root_.Join("app/openclaw");
    paths.ConfigPath = root_.Join("app/config/openclaw.json");
    serverExe = lemonade::DefaultExePath();
    testsupport::WriteFileOrDie(serverExe, "");
    testsupport::WriteFileOrDie(root_.Join("install/release.json"), ReleaseData());
    const std::int64_t ctx = lemonade::CtxSizeForMode(initial.ToolMode, initial.UnlockAgentTools);
    testsupport::WriteFileOrDie(lemonade::ConfigPath(),
                                Json{{"ctx_size", ctx}, {"llamacpp", {{"backend", "cpu"}}}}.dump());
    server->ctx = ctx;
    runner = std::make_shared<apptest::FakeRunner>(server.get(), serverExe);
    app.withRunner(runner)
        .withPaths(paths)
        .withSettings(initial, root_.Join("app/config/settings.json"))
        .withLemonade(server)
        .withLemonadeLifecycle(std::make_shared<lemonade::Lifecycle>(runner, serverExe, server))
        // A port of its own: the stack's start checks that nothing else
        // holds it, and the real gateway may be up beside the unit tests.
        .withGatewayManager(std::make_shared<openclaw::GatewayManager>(runner, paths, testsupport::FreePort()))
        .withGPUDetector(std::make_shared<NoGPUs>())
        .withCLIRunner(tool);
  }

  static settings::Settings defaults() {
    settings::Settings s = settings::Default();
    s.ToolMode = "read";
    return s;
  }

  std::int64_t fileCtx() {
    return Json::parse(base::ReadFile(lemonade::ConfigPath()).value())["ctx_size"].get<std::int64_t>();
  }
  bool autostartEntry() const { return base::Exists(root_.Join("xdg/autostart/TolvaneOpenclaw.desktop")); }
  std::string join(std::string_view name) const { return root_.Join(name); }

 private:
  testsupport::TempDir root_;
  testsupport::ScopedEnv env_;

 public:
  openclaw::Paths paths;
  std::string serverExe;
  std::shared_ptr<apptest::FakeServer> server = std::make_shared<apptest::FakeServer>();
  std::shared_ptr<apptest::FakeRunner> runner;
  std::shared_ptr<apptest::FakeTool> tool = std::make_shared<apptest::FakeTool>();
  app::App app;
};

}  // namespace apptest
