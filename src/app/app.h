// The App: where the LLM server, the chat adapter and the agent gateway
// meet. It holds every collaborator, the layout, the in-memory settings and
// the handles of the children it started; the shell, the tray and the
// self-tests drive the stack only through its public operations.
//
// Threads. The shell's start-up hook, the page's worker threads, the
// tray's threads and the adapter's request threads all call in at once:
//  - Stack operations (prewarm, start, stop, gateway restart, settings
//    save with its restarts) take turns: one runs at a time, the others
//    wait for theirs (stack_turn.h). A turn is not a held mutex, so a
//    15 s readiness wait inside one blocks no reader.
//  - mu_ guards the process handles, the lifecycle pointer, the adapter's
//    running flag and the shell handle; held only to copy or swap them.
//  - settingsMu_ guards the in-memory settings; readers get a whole copy.
//  - pullMu_ guards the running download's cancel handle.
//  - Long jobs run on threads that jobs_ owns and joins.
//  - A watcher thread restarts children that died on their own, with
//    backoff (supervision.cpp); it acts only within a stack turn, so it
//    never races the App's own operations.
// Collaborators are set with the with* setters before start-up and are
// not changed afterwards (applyBackend's lifecycle aside, under mu_).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/background_jobs.h"
#include "app/restart_policy.h"
#include "app/ui_records.h"
#include "base/context.h"
#include "base/error.h"
#include "common/gpudetect/gpudetect.h"
#include "common/warning/warning.h"
#include "lemonade/adapter/adapter.h"
#include "lemonade/catalog.h"
#include "lemonade/cli.h"
#include "lemonade/client.h"
#include "lemonade/lifecycle.h"
#include "lemonade/pull.h"
#include "lemonade/upstream.h"
#include "net/handoff.h"
#include "openclaw/config.h"
#include "openclaw/gateway.h"
#include "openclaw/installer.h"
#include "openclaw/paths.h"
#include "settings/settings.h"
#include "setup/installer.h"
#include "setup/release_data.h"
#include "shell/shell.h"
#include "winproc/runner.h"

namespace app {

inline constexpr std::string_view kGatewayURL = "http://127.0.0.1:18789";
inline constexpr int kServerPort = 13305;
// How the LLM server is named to the user in demo mode.
inline constexpr std::string_view kDemoServerNote = "demo server · scripted answers, no model weights";

// Why a server someone else runs gets no downloads or deletions from us.
inline constexpr std::string_view kExternalModelsNote =
    "models are added and removed on the server itself; this program uses the ones it serves";

// The outcome of a bound install run on the caller's thread.
using BootstrapResult = InstallResult;

// One line of human-readable progress.
using ProgressFunc = std::function<void(std::string_view)>;

class StackTurn;

// An update of the agent installed and checked at a start, waiting for its
// gateway to answer: from which version ("" when an earlier start
// installed it) to which.
struct AgentUpdate {
  std::string from;
  std::string to;
};
// The same of the program's own LLM server; `inPlace` where its installer
// runs over the installed one (the MSI) rather than beside it.
struct ServerUpdate {
  std::string from;
  std::string to;
  bool inPlace = false;
};

class App {
 public:
  // NewApp: default layout and settings, an ExecRunner, no collaborators.
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  App& withRunner(std::shared_ptr<winproc::ProcessRunner> runner);
  App& withPaths(openclaw::Paths paths);
  // The settings and their file; an empty path keeps saves in memory.
  App& withSettings(settings::Settings s, std::string path);
  App& withInstaller(std::shared_ptr<openclaw::Installer> installer);
  App& withLemonade(std::shared_ptr<lemonade::Client> client);
  App& withLemonadeLifecycle(std::shared_ptr<lemonade::Lifecycle> lifecycle);
  // Also installs the adapter's new-session hook, once: it reads the
  // settings current at each call, so it never needs replacing.
  App& withLemonadeAdapter(std::shared_ptr<lemonade::Adapter> adapter);
  App& withGatewayManager(std::shared_ptr<openclaw::GatewayManager> manager);
  // Seams with production defaults: the adapter enumeration behind the
  // backend choice, the runner of the server's tool, and the install
  // pipeline behind RunBootstrap.
  App& withGPUDetector(std::shared_ptr<gpudetect::Detector> detector);
  App& withCLIRunner(std::shared_ptr<lemonade::LineRunner> runner);
  // The installers of Git and of the LLM server and the Git check (by
  // default the pinned releases for this system, from the release host of
  // the settings), and how long the pipeline waits for the server.
  App& withSetupInstallers(std::shared_ptr<setup::Installer> git, std::shared_ptr<setup::Installer> server);
  App& withGitDetector(std::function<bool()> detect);
  App& withServerReadyWait(std::chrono::milliseconds wait);
  // How long an updated agent's gateway has to answer before the old
  // agent is put back (a minute).
  App& withAgentUpdateWait(std::chrono::milliseconds wait);
  // Waits between restarts of a crashed child last the restart policy's
  // delay divided by `divisor` (1 unless set): tests compress the back-off
  // without changing what the policy decides and logs.
  App& withRestartWaitDivisor(int divisor);
  // Demo mode: the LLM server comes from `releaseHost` (the program's own
  // loopback host over the stand-in release) instead of the settings'
  // host, and the server is named as the demo server wherever the user
  // sees it. Only the entry point sets it; nothing the page sends can.
  App& withDemoReleaseHost(std::string releaseHost);
  // Where the LLM server is, shared with the client and the adapter: the
  // address it holds when set is the program's own server, and this run's
  // key is that server's; a settings choice of another server replaces
  // both while it lasts (server_choice.cpp).
  App& withUpstream(std::shared_ptr<lemonade::UpstreamSource> upstream);

  // Shell hooks. The shutdown hook, like QuitApp, first calls off a
  // running install (Quitting) so that the stop does not wait for it.
  // With a window, the stack's start at launch waits for the window's
  // first page (at most `most`): the agent's CPU-bound start would
  // otherwise hold back the first picture a person sees.
  void HoldLaunchStartUntilPainted(std::chrono::milliseconds most);
  void pagePainted();
  void waitForFirstPaint();
  void startup(std::shared_ptr<shell::Shell> ctx);
  void shutdown();
  // True once the program is quitting: the install's download and npm
  // ask it and stop, and the pipeline starts no further step.
  bool Quitting() const { return quitting_.load(); }
  // Hides the window; always true (the close is prevented).
  bool beforeClose();
  // Whether the hidden window may let its page go: not while an install
  // or a model's download runs, whose progress only that page shows.
  bool windowMayBeReleased();
  // Opens the chat page in the browser the first time the page asks at
  // its start in this run (the autoOpenWindow setting); a page made again
  // after the window was let go does not open it a second time.
  void OpenChatAtStart();

  // The stack (stack.cpp).
  // Ends what an earlier run of ours left running when it was killed or
  // crashed (the LLM server, our Node.js: the gateway, npm), each logged
  // once. Only for the one instance (the instance lock held), before the
  // stack starts: only this user's processes, and only programs in our
  // folders.
  void EndLeftovers();
  base::Status StartLifecycle();
  base::Status StartOpenclaw();
  void StopLifecycle();
  base::Status RestartGateway();
  void QuitApp();
  // The install pipeline on the caller's thread (install_ops.cpp); one
  // install at a time: a second one while one runs is refused with an
  // error result.
  BootstrapResult RunBootstrap();
  void prewarmLemonade();
  // The server's settings file brought in line (context size, backend)
  // before a start of the server; `label` heads the log lines.
  void prepareServerConfig(std::string_view label);
  // Copies the VC++ runtime beside the server's llama.cpp binaries; lines
  // to `progress`, or to the log when none is given.
  void colocateLemonadeVCRuntime(const ProgressFunc& progress);

  // Settings and reconciliation (settings_ops.cpp, reconcile.cpp).
  settings::Settings GetSettings() const;
  base::Status SaveSettings(settings::Settings next);
  // Read-modify-write of the settings as one step: `edit` changes a copy
  // of the current record, which is then saved as SaveSettings does. No
  // other save can land between the read and the write.
  base::Status UpdateSettings(const std::function<void(settings::Settings&)>& edit);
  bool ctxManaged() const;
  std::int64_t ctxTargetSize() const;
  bool ctxAllowsLower() const;
  std::string activeBackend() const;
  std::string desiredLlamaBackend();
  void applyCtxFile(const ProgressFunc& progress);
  void reconcileRuntimeCtx(std::string_view label, bool allowLower);
  void reconcileRuntimeBackend(std::string_view label);
  base::Status applyAutoStart(bool enabled);
  base::Status applyBackend();
  void restartGatewayIfRunning(std::string_view label);

  // Models (models.cpp).
  std::vector<lemonade::ModelEntry> GetLemonadeCatalog();
  lemonade::PullResult PullModel(const std::string& tag);
  void CancelPull();
  base::Status DeleteModel(const std::string& tag);
  // The models the LLM server has downloaded; none when it cannot say (a
  // failure is logged once, until the server lists its models again).
  std::vector<lemonade::Model> ListLemonadeModels();
  bool IsModelInstalled(std::string_view tag);
  base::Status SetDefaultModel(const std::string& tag);

  // The agent brought to the release's version at a start
  // (agent_update.cpp): an interrupted update settled, the update itself,
  // then, once the stack runs, its gateway check (or the way back).
  void settleAgentUpdate();
  std::optional<AgentUpdate> updateAgentToRelease();
  void confirmAgentUpdate(const StackTurn& turn, const AgentUpdate& update);
  // Why the last update did not take, in the user's words; "" when none failed.
  std::string agentUpdateNote() const;
  // Whether the agent staged at `staged` is `version` and its command answers.
  base::Status checkStagedAgent(const openclaw::Paths& staged, std::string_view version);
  // The program's own LLM server brought to the release's version at a
  // start (server_update.cpp), in the same three steps.
  void settleServerUpdate();
  std::optional<ServerUpdate> updateServerToRelease(const StackTurn& turn);
  void confirmServerUpdate(const StackTurn& turn, const ServerUpdate& update);
  std::string serverUpdateNote() const;
  // An update's line in the log and, while one runs, on the page's view;
  // beginUpdate opens that view with its first line, endUpdate closes it.
  void sayUpdate(std::string_view line);
  ProgressFunc updateProgress() { return [this](std::string_view line) { sayUpdate(line); }; }
  void beginUpdate(std::string_view line);
  void endUpdate();
  // Whether the release unpacked in `dir` starts and answers its health route.
  base::Status checkStagedServer(const std::string& dir);

  // The agent side (agent_ops.cpp).
  void reconcilePromptMode(const ProgressFunc& progress);
  void prewarmPromptPatch();
  base::Result<std::string> PickAndSetReadFile();
  base::Status ClearReadFile();
  std::string CurrentReadFile();
  std::string WorkspacePath() const;
  bool HasDiscreteGPU();

  // The choice of server (server_choice.cpp).
  // True when the agent uses a server someone else runs: the program
  // then never installs, starts, stops, configures or supervises it.
  bool externalServer() const { return GetSettings().ExternalServer(); }
  // Where that server is, as the lights name it: "gpu-box:8443".
  std::string externalServerPlace() const { return lemonade::Upstream{.base_url = GetSettings().ServerURL}.Authority(); }
  // The server the agent's turns go to now (ours or the user's), as the
  // client and the adapter reach it.
  lemonade::Upstream ChosenServer() const { return upstream_ ? *upstream_->Get() : localUpstream_; }
  // Points the upstream and the key at the server `s` chooses.
  void applyServerChoice(const settings::Settings& s);
  // What the server at `url` is, asked with `key` (the one given, else the
  // stored one when `url` is the stored address) and `caFile`.
  ServerProbe ProbeServer(const std::string& url, const std::string& key, const std::string& caFile);
  // A healthy server on 127.0.0.1:13305 that is not ours, named by who runs it.
  LocalServerOffer DetectLocalServer();
  // The CA file the person picks in the shell's file dialog, "" when they
  // cancelled; the dialog's error, or why the file is no PEM certificate.
  base::Result<std::string> ChooseCAFile();
  // Whether the shell can show a file dialog (a browser tab cannot).
  bool CanChooseFiles() const;

  // User-interface operations (ui_ops.cpp).
  warning::WarningPayload GetWarning() const;
  bool IsWarningAcknowledged() const;
  base::Status AcknowledgeWarning();
  void QuitFromWarning();
  Status GetStatus();
  BootstrapStatus GetBootstrapStatus();
  std::string SuggestToolMode();
  void OpenInBrowser();
  void OpenLogs();
  void OpenManual();
  bool IsLemonadeInstalled() const;
  // True in demo mode (withDemoReleaseHost).
  bool IsDemo() const { return !demoReleaseHost_.empty(); }
  // The install pipeline on a background thread ("install:progress" and
  // "install:done" events); an error result at once while another install
  // runs.
  InstallResult RunInstall();
  // The LLM server's reinstall ("ensure-lemonade:progress" and
  // "ensure-lemonade:done" events); likewise.
  EnsureLemonadeResult EnsureLemonade();
  base::Status ensureLemonadeInstall(const ProgressFunc& progress);
  // The entry in the list of installed programs (and the menu entries).
  base::Status registerAppsAndFeatures();

  // Install ledgers (agent_ops.cpp): one load-record-save each.
  base::Status recordGitTool(std::string_view version);
  base::Status recordLemonadeDaemon(std::string_view version);
  base::Status recordDefaultModel(std::string_view model);
  // Whether the daemon ledger names `daemon`; dropping its record.
  bool wasRecorded(std::string_view daemon) const;
  // The version the ledger names for `daemon`; "" when none.
  std::string recordedDaemonVersion(std::string_view daemon) const;
  base::Status forgetDaemon(std::string_view daemon);
  base::Status recordPulledModel(std::string_view model);

  // Read-only views for the status lights, the tray and tests.
  const openclaw::Paths& paths() const { return paths_; }
  std::optional<winproc::Process> lemonadeProcess() const;
  std::optional<winproc::Process> gatewayProcess() const;
  bool gatewayRunning() const { return gatewayProcess().has_value(); }
  const std::string& gatewayURL() const { return gatewayURL_; }
  std::shared_ptr<lemonade::Lifecycle> lemonadeLifecycle() const;
  std::shared_ptr<lemonade::Client> lemonadeClient() const { return lemonade_; }
  std::shared_ptr<winproc::ProcessRunner> runner() const { return runner_; }
  // Sends a page event through the shell; dropped before start-up.
  void emit(std::string_view name, const std::optional<nlohmann::json>& payload);
  std::shared_ptr<shell::Shell> shellContext() const;

  // Stores the result of a lifecycle Start in lemonadeProc (the caller
  // holds the stack turn); see stack.cpp for the rule. `deliberate` is
  // false for the supervisor's own restarts.
  void storeLemonadeStart(const StackTurn& turn, const std::optional<winproc::Process>& started,
                          bool deliberate = true);

  // Crash supervision (supervision.cpp): " (crashed N times, restarts
  // paused)" while restarts of that child are paused, else "".
  std::string gatewayCrashNote() const;
  std::string serverCrashNote() const;

 private:
  friend class StackTurn;

  base::Status startLifecycle(const StackTurn& turn);
  InstallResult runInstallInner(const StackTurn& turn, const ProgressFunc& progress);
  base::Status ensureLemonadeBackend(const StackTurn& turn, const ProgressFunc& progress);
  base::Status installServer(const ProgressFunc& progress, std::string_view phase, std::string* collected);
  ProgressFunc installProgress();
  std::shared_ptr<setup::Installer> gitInstaller() const;
  // The host the server's release comes from (the demo's own in demo mode).
  std::string serverReleaseHost() const;
  // `serverDir`: where the release is unpacked ("": the server's own folder).
  std::shared_ptr<setup::Installer> serverInstaller(std::string_view version, std::string serverDir = "") const;
  // The versions this release installs (<InstallDir>/release.json).
  base::Result<setup::ReleaseVersions> releaseVersions() const;
  bool gitPresent() const;
  void stopLifecycle(const StackTurn& turn);
  base::Status restartGateway(const StackTurn& turn, bool deliberate = true);
  base::Status applyBackend(const StackTurn& turn);
  base::Status saveSettings(const StackTurn& turn, settings::Settings next);
  // Checks and tidies the server choice of a record about to be saved:
  // the address, the CA file, and the dialect (asked of the server when
  // the record does not say).
  base::Status checkServerChoice(settings::Settings& s);
  void restartGatewayIfRunning(const StackTurn& turn, std::string_view label);
  // Stop the child of ours, if one runs (the handle is taken under mu_,
  // the stop waits outside it).
  void stopLemonadeChild();
  void stopGatewayChild();
  // Writes the record of the children held now (started_children.h): after
  // every change of lemonadeProc_ or gatewayProc_, never with mu_ held.
  void recordStartedChildren();
  // Why the last stack start failed where the status lights should say
  // it (a port another program holds); cleared by a start that succeeds.
  struct StartProblem {
    enum Light { kNone, kServer, kGateway } light = kNone;
    std::string message;
  };
  void noteStartProblem(StartProblem problem);
  StartProblem startProblem() const;
  void storeGatewayStart(const winproc::Process& process, bool deliberate);
  bool adapterUp() const;
  // The bundled Node.js, the agent and the LLM server are all in place.
  bool stackInstalled() const;
  // The gateway child this program started, while it runs.
  std::optional<winproc::Process> runningGateway() const;
  openclaw::ConfigEndpoints configEndpoints() const;
  base::Status writeAgentConfig(const settings::Settings& s) const;
  void pullJob(const std::string& tag, const std::shared_ptr<base::Context>& ctx);

  // Crash supervision of the children this App started.
  enum class Child { kGateway, kServer };
  struct Supervised {
    RestartPolicy policy;
    std::chrono::steady_clock::time_point startedAt;
    std::optional<std::chrono::steady_clock::time_point> restartAt;
  };
  Supervised& supervised(Child c) { return c == Child::kGateway ? gatewayWatch_ : serverWatch_; }
  std::optional<winproc::Process>& childField(Child c) {
    return c == Child::kGateway ? gatewayProc_ : lemonadeProc_;
  }
  // The caller holds mu_.
  void noteStarted(Child c, bool deliberate);
  void watchChildren();
  void onUnexpectedExit(Child c, const winproc::Process& process);
  void restartIfDue(Child c);
  void countFailedRestart(Child c, const std::string& why);

  // Set before start-up, read-only afterwards.
  std::shared_ptr<winproc::ProcessRunner> runner_;
  openclaw::Paths paths_;
  std::string settingsPath_;
  std::string gatewayURL_{kGatewayURL};
  std::shared_ptr<lemonade::Client> lemonade_;
  std::shared_ptr<lemonade::Adapter> lemonadeAdapter_;
  std::shared_ptr<openclaw::GatewayManager> gateway_;
  std::shared_ptr<openclaw::Installer> installer_;
  std::shared_ptr<gpudetect::Detector> gpu_;
  std::shared_ptr<lemonade::LineRunner> cli_;
  std::shared_ptr<setup::Installer> gitInstaller_;
  std::shared_ptr<setup::Installer> serverInstaller_;
  std::function<bool()> gitDetector_;
  std::chrono::milliseconds readyWait_{15000};
  std::chrono::milliseconds agentUpdateWait_{60000};
  int restartWaitDivisor_ = 1;
  std::string demoReleaseHost_;  // "" unless in demo mode
  std::shared_ptr<lemonade::UpstreamSource> upstream_;  // null in tests that give none
  lemonade::Upstream localUpstream_;  // the program's own server
  std::string localKey_;              // and this run's key for it

  std::atomic<bool> installing_{false};  // one install (pipeline or server reinstall) at a time
  std::atomic<bool> chatOpenedAtStart_{false};
  // The launch start's wait for the first page: paintMu_ guards both.
  std::mutex paintMu_;
  std::condition_variable paintCv_;
  bool painted_ = false;                      // guarded by paintMu_
  std::chrono::milliseconds paintHold_{0};    // guarded by paintMu_; 0: no wait
  std::atomic<bool> quitting_{false};    // set once by QuitApp or the shutdown hook
  net::HandOff handOff_;                  // thread-safe itself: the agent's page, once per open

  mutable std::mutex mu_;
  std::condition_variable turnFree_;
  bool turnTaken_ = false;                           // guarded by mu_
  std::shared_ptr<shell::Shell> ctx_;                // guarded by mu_
  std::optional<winproc::Process> lemonadeProc_;     // guarded by mu_
  std::optional<winproc::Process> gatewayProc_;      // guarded by mu_
  std::shared_ptr<lemonade::Lifecycle> lemonadeLC_;  // guarded by mu_
  bool adapterRunning_ = false;                      // guarded by mu_
  StartProblem startProblem_;                        // guarded by mu_
  std::string agentUpdateNote_;                      // guarded by mu_
  std::string serverUpdateNote_;                     // guarded by mu_
  bool updating_ = false;                            // guarded by mu_
  std::vector<std::string> updateLines_;             // guarded by mu_; the last kUpdateLines
  std::size_t updateLinesDropped_ = 0;               // guarded by mu_
  Supervised gatewayWatch_;                          // guarded by mu_
  Supervised serverWatch_;                           // guarded by mu_
  bool watcherStop_ = false;                         // guarded by mu_
  std::condition_variable watcherWake_;

  // Taken before mu_ (to copy the handles) and held while the record is
  // written, so that records are written in the order of the changes.
  std::mutex recordMu_;

  mutable std::mutex settingsMu_;
  settings::Settings settings_;  // guarded by settingsMu_

  std::mutex pullMu_;
  std::shared_ptr<base::Context> pullCancel_;  // guarded by pullMu_

  std::mutex listMu_;
  bool listFailing_ = false;  // guarded by listMu_: the last model list failed (and that was logged)

  // Last members: stopped and joined first (by ~App), while everything
  // they use still exists.
  base::BackgroundJobs jobs_;
  std::thread watcher_;  // watchChildren; started under mu_ by the first
                         // noteStarted, joined by ~App
};

// Opens a file or folder with the user's default handler; failures are
// ignored (the user then sees nothing happen).
void openLocalPath(std::string_view path);

}  // namespace app
