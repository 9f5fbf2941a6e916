// The App's own rules, driven through doubles: which settings change sets
// off which action, the context policy, who stops which server, and the
// download lifecycle. The real server, adapter and agent are driven in
// tests/integration/app_stack_test.cpp.
#include "app/app.h"

#include <filesystem>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/started_children.h"
#include "app/test_doubles.h"
#include "net/server.h"
#include "base/files.h"
#include "lemonade/config.h"
#include "lemonade/paths.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "testing/support.h"

namespace {

using apptest::Harness;
using apptest::RecordingShell;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::json;

using Edit = std::function<void(settings::Settings&)>;

// One save and the effects it must have. The `before` edit shapes the defaults the Harness is
// built with, and `change` edits the settings just before the save. The start count and the
// restart flag cover only what the save itself caused, since the stack is already running by then;
// `fileCtx` is the final state, not a difference.
struct SaveCase {
  std::string name;
  Edit before;  // the settings the stack was started with
  Edit change;
  int gatewayStarts;      // gateway starts the save caused
  bool stackRestarted;    // the server child was replaced
  std::int64_t fileCtx;   // the server's configuration file afterwards
  std::vector<std::int64_t> runtimeSets;  // sizes set on the running server
  // Whether the login item exists after the save; compared only outside Wine.
  bool autostart;
};

// Each row gets its own Harness, so start counts and context sizes from one row cannot leak into
// the next. The stack is brought up before the save because a stopped gateway is left stopped,
// which would hide the restarts the rows expect.
TEST(AppSaveSettings, EachChangedFieldSetsOffItsEffect) {
  const Edit none = [](settings::Settings&) {};
  // The size in the file follows the mode: 8192 for chat, 16384 for read, 32768 for full, 65536
  // for full with the agent tools unlocked. A larger size also goes to the running server, while a
  // smaller one is written to the file only: full to read ends with 16384 in the file and an empty
  // `runtimeSets`. With `CtxManual` set, the size stays at 16384 even when the mode becomes full.
  const std::vector<SaveCase> cases = {
      {"identical", none, none, 0, false, 16384, {}, false},
      {"read to full", none, [](auto& s) { s.ToolMode = "full"; }, 1, false, 32768, {32768}, false},
      {"full to read lowers the file only", [](auto& s) { s.ToolMode = "full"; },
       [](auto& s) { s.ToolMode = "read"; }, 1, false, 16384, {}, false},
      {"chat from read lowers the file", none, [](auto& s) { s.ToolMode = "chat"; }, 1, false, 8192, {},
       false},
      {"unlock in full", [](auto& s) { s.ToolMode = "full"; }, [](auto& s) { s.UnlockAgentTools = true; },
       1, false, 65536, {65536}, false},
      {"manual context, mode change", [](auto& s) { s.CtxManual = true; },
       [](auto& s) { s.ToolMode = "full"; }, 1, false, 16384, {}, false},
      {"default model", none, [](auto& s) { s.DefaultModel = "Qwen3.5-0.8B-GGUF"; }, 1, false, 16384, {},
       false},
      {"web search", none, [](auto& s) { s.AllowWebSearch = true; }, 1, false, 16384, {}, false},
      {"backend and model: one restart of everything", none,
       [](auto& s) {
         // On its own a new model costs one gateway start, and a change such as the GPU flag costs
         // one gateway start plus a new server. Saved together, the gateway count must stay at 1
         // and not become 2, so the save has to combine the effects instead of running them one
         // after the other.
         s.Backend = "gpu";
         s.DefaultModel = "Qwen3.5-0.8B-GGUF";
       },
       1, true, 16384, {}, false},
      {"GPU flag alone", none, [](auto& s) { s.GPUMode = true; }, 1, true, 16384, {}, false},
      {"auto-open window", none, [](auto& s) { s.AutoOpenWindow = false; }, 0, false, 16384, {}, false},
      {"manual context alone", none, [](auto& s) { s.CtxManual = true; }, 0, false, 16384, {}, false},
      {"start at login", none, [](auto& s) { s.AutoStartAtLogin = true; }, 0, false, 16384, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings initial = Harness::defaults();
    c.before(initial);
    Harness h(initial);
    ASSERT_TRUE(h.app.StartLifecycle());
    // Baselines, taken after the start above, because that start has already added to these
    // counters.
    const int gatewayStarts = h.runner->Starts(h.paths.NodeExe);
    const int serverStarts = h.runner->Starts(h.serverExe);
    const std::size_t setsBefore = h.server->CtxSets().size();

    // The edit goes onto the App's current settings and not onto fresh defaults, so what `before`
    // set stays in force and the save differs from it by `change` alone.
    settings::Settings next = h.app.GetSettings();
    c.change(next);
    auto saved = h.app.SaveSettings(next);
    ASSERT_TRUE(saved) << saved.error().Message();

    EXPECT_EQ(h.runner->Starts(h.paths.NodeExe) - gatewayStarts, c.gatewayStarts);
    EXPECT_EQ(h.runner->Starts(h.serverExe) - serverStarts, c.stackRestarted ? 1 : 0);
    EXPECT_EQ(h.fileCtx(), c.fileCtx);
    const auto sets = h.server->CtxSets();
    // Compares only the sizes set after the baseline. For read to full this tail is {32768}; a row
    // with an empty list fails if the save touches the running server's size at all.
    EXPECT_EQ(std::vector<std::int64_t>(sets.begin() + static_cast<std::ptrdiff_t>(setsBefore), sets.end()),
              c.runtimeSets);
    if (!platform::RunningUnderWine()) {
      EXPECT_EQ(h.autostartEntry(), c.autostart);
    }
    // Holds for rows with and without a restart: a save must not leave a running gateway down.
    EXPECT_TRUE(h.app.gatewayRunning());
    // The file and the App's copy in memory are checked separately, since a successful save has to
    // update both.
    EXPECT_EQ(settings::Load(h.join("app/config/settings.json")).value().DefaultModel, next.DefaultModel);
    EXPECT_EQ(h.app.GetSettings().ToolMode, next.ToolMode);
  }
}

// The empty model is refused before the file is written and before the App's copy changes.
// `ToolMode` is edited along with it, so that a partly applied save would show up as "full"
// instead of "read".
TEST(AppSaveSettings, RejectsAnEmptyModelBeforeAnythingChanges) {
  Harness h;
  settings::Settings next = h.app.GetSettings();
  next.DefaultModel = "";
  next.ToolMode = "full";
  auto saved = h.app.SaveSettings(next);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "SaveSettings: DefaultModel must not be empty");
  // A new Harness has no settings file yet, so its absence here shows that the refused save wrote
  // nothing.
  EXPECT_FALSE(base::Exists(h.join("app/config/settings.json")));
  EXPECT_EQ(h.app.GetSettings().ToolMode, "read");
}

// The new settings take hold only once they are on disk: when the write fails, the App keeps the
// old ones and the context size is not touched. Had the change to full gone through, the server's
// configuration file would read 32768 and not 16384.
TEST(AppSaveSettings, AFailedWriteKeepsTheOldSettings) {
  Harness h;
  ASSERT_TRUE(base::MakeDirs(h.join("app/config/settings.json")));  // a folder where the file goes
  settings::Settings next = h.app.GetSettings();
  next.ToolMode = "full";
  auto saved = h.app.SaveSettings(next);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().Message(), StartsWith("save settings: "));
  EXPECT_EQ(h.app.GetSettings().ToolMode, "read");
  EXPECT_EQ(h.fileCtx(), 16384);
}

// An error from SaveSettings does not always mean that nothing changed. A failed write stops the
// save, but a failed login item is reported only after the other effects have run: the gateway
// restarts once, and both the file and the running server go from 16384 to 32768 for full mode.
TEST(AppSaveSettings, AFailedLoginItemStillAppliesTheRestAndSaysSo) {
  if (platform::RunningUnderWine()) GTEST_SKIP() << "the login item is a registry value there";
  Harness h;
  // A plain file where the login item's folder belongs makes creating the entry fail.
  testsupport::WriteFileOrDie(h.join("xdg/autostart"), "not a folder");
  ASSERT_TRUE(h.app.StartLifecycle());
  const int gatewayStarts = h.runner->Starts(h.paths.NodeExe);
  settings::Settings next = h.app.GetSettings();
  next.AutoStartAtLogin = true;
  next.ToolMode = "full";
  auto saved = h.app.SaveSettings(next);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().Message(), StartsWith("apply autostart: "));
  EXPECT_EQ(h.runner->Starts(h.paths.NodeExe), gatewayStarts + 1);
  EXPECT_EQ(h.fileCtx(), 32768);
  EXPECT_EQ(h.server->Ctx(), 32768);
}

// The same model change costs one gateway start in the table above. Here StartLifecycle was not
// called, so there is nothing to restart, and saving settings must not bring up a gateway by
// itself.
TEST(AppSaveSettings, AStoppedGatewayStaysStopped) {
  Harness h;
  settings::Settings next = h.app.GetSettings();
  next.DefaultModel = "Qwen3.5-0.8B-GGUF";
  ASSERT_TRUE(h.app.SaveSettings(next));
  EXPECT_EQ(h.runner->Starts(h.paths.NodeExe), 0);
}

// Comparing the whole struct catches a change to a field other than the model, including fields
// added later if the comparison covers them.
TEST(AppSaveSettings, SetDefaultModelChangesOnlyTheModel) {
  Harness h;
  ASSERT_TRUE(h.app.SetDefaultModel("Qwen3.5-0.8B-GGUF"));
  settings::Settings expected = Harness::defaults();
  expected.DefaultModel = "Qwen3.5-0.8B-GGUF";
  EXPECT_EQ(h.app.GetSettings(), expected);
}

// Drives `applyCtxFile` alone, with no stack running. The unlock flag counts only in full mode:
// read stays at 16384 with it, while full goes from 32768 to 65536. An empty mode is treated as
// full.
TEST(AppContextPolicy, TheFileFollowsTheMode) {
  struct Case {
    std::string mode;
    bool unlock;
    bool manual;
    std::int64_t fileBefore;
    std::int64_t fileAfter;
    std::vector<std::string> lines;
  };
  // Chat cuts 65536 down to 8192, but full leaves a file that already says 65536 alone, although
  // it would raise 8192 to 32768: full sets a minimum and does not lower. A row that changes
  // nothing expects no line, so the log speaks only of real changes. The last row shows that a
  // manual size is kept even in chat mode.
  const std::vector<Case> cases = {
      {"chat", false, false, 65536, 8192, {"ctx_size set to 8192 (mode=\"chat\" unlock=false)"}},
      {"read", true, false, 8192, 16384, {"ctx_size set to 16384 (mode=\"read\" unlock=true)"}},
      {"full", false, false, 65536, 65536, {}},
      {"", false, false, 8192, 32768, {"ctx_size set to 32768 (mode=\"\" unlock=false)"}},
      {"full", true, false, 32768, 65536, {"ctx_size set to 65536 (mode=\"full\" unlock=true)"}},
      {"chat", false, true, 65536, 65536, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (c.unlock ? " unlocked" : "") + (c.manual ? " manual" : ""));
    settings::Settings s = Harness::defaults();
    s.ToolMode = c.mode;
    s.UnlockAgentTools = c.unlock;
    s.CtxManual = c.manual;
    Harness h(s);
    // Replaces the configuration with the row's own starting size, after the Harness is built, so
    // that the Harness cannot overwrite it.
    testsupport::WriteFileOrDie(lemonade::ConfigPath(), Json{{"ctx_size", c.fileBefore}}.dump());
    std::vector<std::string> lines;
    h.app.applyCtxFile([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(h.fileCtx(), c.fileAfter);
    EXPECT_EQ(lines, c.lines);
    // The App manages the size exactly when the user has not chosen it by hand.
    EXPECT_EQ(h.app.ctxManaged(), !c.manual);
  }
}

// An App with nothing attached must answer with an error from each of these entry points instead
// of using a missing manager. RunBootstrap carries its error as a field of its result, where the
// other two return a failed Result.
TEST(AppStack, ReportsWhatIsNotConfigured) {
  app::App bare;
  auto started = bare.StartLifecycle();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "lifecycle not configured (gateway nil)");
  EXPECT_EQ(bare.RestartGateway().error().Message(), "gateway manager not configured");
  EXPECT_EQ(bare.RunBootstrap().error, "installer not configured");
}

// Ownership of the server follows the process handle the App holds. `startup` leaves a handle
// behind; StartLifecycle then finds the server already answering and must neither start a second
// one nor drop that handle. If it did drop it, QuitApp would take the server for someone else's
// and leave it running.
TEST(AppStack, QuitStopsTheServerThePrewarmStartedEvenAfterStartFoundItUp) {
  Harness h;
  auto shell = std::make_shared<RecordingShell>();
  testsupport::LogCapture log;
  h.app.startup(shell);
  // Checked without waiting: the server started ahead of time is already held when `startup`
  // returns.
  ASSERT_TRUE(h.app.lemonadeProcess());
  ASSERT_TRUE(h.app.StartLifecycle());
  EXPECT_TRUE(h.app.lemonadeProcess()) << "the handle of our own server must survive";
  EXPECT_EQ(h.runner->Starts(h.serverExe), 1);
  h.app.QuitApp();
  EXPECT_EQ(h.runner->Stops(h.serverExe), 1);
  EXPECT_EQ(h.runner->Live(), 0);
  EXPECT_EQ(shell->quits, 1);
  EXPECT_THAT(log.Messages(), testing::Contains("prewarmLemonade: LemonadeServer spawned + ready"));
}

// With a window, the stack's start at launch waits for the window's first
// page, so that the agent's start does not hold back the first picture;
// a page that never loads holds it only for the limit.
TEST(AppStack, WithAWindowTheLaunchStartWaitsForTheFirstPage) {
  // The first round ends the wait by the page, the second by the limit; each must lead to a
  // running gateway.
  for (const bool pageLoads : {true, false}) {
    SCOPED_TRACE(pageLoads ? "the page loads" : "no page");
    Harness h;
    // Empty files take the place of the installed Node and agent. With them there and the warning
    // acknowledged, `startup` starts the gateway itself, without a call to StartLifecycle.
    testsupport::WriteFileOrDie(h.paths.NodeExe, "");
    testsupport::WriteFileOrDie(base::JoinPath({h.paths.OpenclawDir, "node_modules", ".bin", "openclaw"}), "");
#ifdef _WIN32
    testsupport::WriteFileOrDie(base::JoinPath({h.paths.OpenclawDir, "node_modules", ".bin", "openclaw.cmd"}), "");
#endif
    ASSERT_TRUE(h.app.AcknowledgeWarning());
    testsupport::LogCapture log;
    // Set before `startup` runs, so that the launch finds the hold in place. The 30 seconds are
    // long enough that in the first round only `pagePainted` can end the wait; the 300 ms let the
    // second round run out quickly.
    h.app.HoldLaunchStartUntilPainted(pageLoads ? std::chrono::seconds(30) : std::chrono::milliseconds(300));
    // `startup` gets its own thread because it may wait for the page. Called here, it could hold
    // up the very `pagePainted` call that releases it.
    std::thread launch([&] { h.app.startup(std::make_shared<RecordingShell>()); });
    if (pageLoads) {
      // A negative check: it watches for the full 300 ms and passes when the gateway has not come
      // up in that time.
      EXPECT_FALSE(testsupport::Eventually([&] { return h.app.gatewayRunning(); }, std::chrono::milliseconds(300)))
          << "the gateway started before the window's page";
      h.app.pagePainted();
    }
    EXPECT_TRUE(testsupport::Eventually([&] { return h.app.gatewayRunning(); }));
    // Joined before QuitApp and before the Harness goes away, since the thread works on `h`.
    launch.join();
    EXPECT_THAT(log.Messages(), Contains(HasSubstr(pageLoads ? "start at launch: after the window's first page"
                                                             : "the window's page has not loaded after 300 ms")));
    h.app.QuitApp();
  }
}

// The counterpart of the test before last: the server answers before the App looks, so the App
// keeps no handle for it, starts none of its own, and QuitApp ends only the children it started.
// The server must still be up afterwards.
TEST(AppStack, AServerSomeoneElseStartedIsReusedAndLeftRunning) {
  Harness h;
  h.server->SetUp(true);
  testsupport::LogCapture log;
  h.app.startup(nullptr);
  ASSERT_TRUE(h.app.StartLifecycle());
  EXPECT_FALSE(h.app.lemonadeProcess());
  h.app.QuitApp();  // before any shell: stops the stack, quits nothing
  EXPECT_EQ(h.runner->Starts(h.serverExe), 0);
  EXPECT_TRUE(h.server->up);
  EXPECT_EQ(h.runner->Live(), 0);
  EXPECT_THAT(log.Messages(),
              testing::Contains("prewarmLemonade: LemonadeServer was already running — reusing"));
}

// A server the user runs is only waited for and polled: never started,
// configured, restarted or stopped; what it serves is its owner's to change.
TEST(AppStack, AnExternalServerIsUsedButNeverStartedConfiguredOrRestarted) {
  settings::Settings s = Harness::defaults();
  s.ServerMode = "external";
  s.ServerURL = "https://gpu-box:8443/v1";
  s.ServerDialect = "openai";
  Harness h(s);
  // Kept to compare byte for byte at the end; the App must not rewrite the configuration file
  // while the server is external.
  const std::string configBefore = testsupport::ReadFileOrDie(lemonade::ConfigPath());
  h.server->SetUp(true);
  h.app.startup(nullptr);
  ASSERT_TRUE(h.app.StartLifecycle());
  EXPECT_FALSE(h.app.lemonadeProcess());
  EXPECT_TRUE(h.app.IsLemonadeInstalled());
  // The light shows host and port only: the scheme and the /v1 path of `ServerURL` are dropped,
  // and the version the server reports is added.
  EXPECT_EQ(h.app.GetBootstrapStatus().lemonade, (app::LightStatus{true, "external · gpu-box:8443 · v10.6.0"}));
  // With the App's own server this change raises the size from 16384 to 32768 in the file and on
  // the running server. Here it must do neither, which the checks on `CtxSets` and on the file's
  // contents below confirm.
  ASSERT_TRUE(h.app.UpdateSettings([](settings::Settings& next) { next.ToolMode = "full"; }));
  // Downloading and deleting are refused with the same note, since the models on that server
  // belong to its owner.
  EXPECT_EQ(h.app.PullModel("Other-GGUF").Error, app::kExternalModelsNote);
  EXPECT_EQ(h.app.DeleteModel("Other-GGUF").error().Message(), app::kExternalModelsNote);
  // Nothing runs the server's own tool, which would carry the user's key to
  // this computer's usual port.
  EXPECT_EQ(h.app.GetLemonadeCatalog().size(), lemonade::BootstrapCatalog().size());
  EXPECT_TRUE(h.app.ensureLemonadeInstall([](std::string_view) {}));
  EXPECT_EQ(h.tool->runs, 0);

  // It stops answering: the light says so, and nobody starts a server.
  h.server->SetUp(false);
  EXPECT_EQ(h.app.GetBootstrapStatus().lemonade,
            (app::LightStatus{false, "external · gpu-box:8443 · lemonade unavailable: down"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // two rounds of the supervisor's polling
  h.app.StopLifecycle();
  EXPECT_EQ(h.runner->Starts(h.serverExe), 0);
  EXPECT_EQ(h.runner->Stops(h.serverExe), 0);
  EXPECT_THAT(h.server->CtxSets(), IsEmpty());
  EXPECT_EQ(testsupport::ReadFileOrDie(lemonade::ConfigPath()), configBefore);

  // Back to the program's own server: it is started again as before.
  ASSERT_TRUE(h.app.UpdateSettings([](settings::Settings& next) { next.ServerMode = "install"; }));
  ASSERT_TRUE(h.app.StartLifecycle());
  EXPECT_EQ(h.runner->Starts(h.serverExe), 1);
  EXPECT_TRUE(h.app.lemonadeProcess());
}

TEST(AppStack, PrewarmWithoutTheServerLogsOneLine) {
  Harness h;
  // The Harness puts a file at the server's path, and `remove` returns false when there was
  // nothing to delete, so the assertion also proves that the test begins with the server present.
  ASSERT_TRUE(std::filesystem::remove(base::FsPath(h.serverExe)));
  testsupport::LogCapture log;
  h.app.prewarmLemonade();
  EXPECT_THAT(log.Messages(), ElementsAre("prewarmLemonade: LemonadeServer.exe absent at " + h.serverExe +
                                          " — skipping (wizard will install)"));
  EXPECT_EQ(h.runner->Starts(h.serverExe), 0);
}

// A failed start must take back what it has already done. By the time the gateway is refused, this
// call has started the server and the adapter, so the server is stopped once, its handle is
// dropped and no child stays alive.
TEST(AppStack, AFailedGatewayStartUndoesThisCallsServerAndAdapter) {
  Harness h;
  auto adapter = std::make_shared<lemonade::Adapter>(0, "http://127.0.0.1:9");
  h.app.withLemonadeAdapter(adapter);
  h.runner->FailStartsOf(h.paths.NodeExe);
  auto started = h.app.StartLifecycle();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "gateway start: spawn refused");
  EXPECT_EQ(h.runner->Stops(h.serverExe), 1);
  EXPECT_FALSE(h.app.lemonadeProcess());
  EXPECT_EQ(h.runner->Live(), 0);
  // The adapter's port is free again: a new start can bind it.
  ASSERT_TRUE(adapter->Start());
  EXPECT_TRUE(adapter->Stop());
}

// Another program on the gateway's port: the start fails naming the port
// and the holder, leaves nothing started, and the gateway's light says it
// until a start succeeds.
TEST(AppStack, APortAnotherProgramHoldsFailsTheStartAndSaysWho) {
  Harness h;
  // The holder answers with 500 so that it cannot pass for a working gateway; a plain 404 would
  // count as one, as the status lights test shows.
  auto holder = net::Server::Listen("127.0.0.1", 0, [](net::Request&, net::ResponseWriter& w) { w.WriteHeader(500); });
  ASSERT_TRUE(holder);
  const int port = (*holder)->Port();
  h.app.withGatewayManager(std::make_shared<openclaw::GatewayManager>(h.runner, h.paths, port));
  auto adapter = std::make_shared<lemonade::Adapter>(0, "http://127.0.0.1:9");
  h.app.withLemonadeAdapter(adapter);

  const auto holderName = platform::ListeningPortHolder(port);
  if (!holderName && platform::RunningUnderWine()) GTEST_SKIP() << "Wine does not list the sockets' owners";
  ASSERT_TRUE(holderName);
  // The holder listens inside this test process, so its owner must be our own pid. Under Wine only
  // the presence of an owner is required.
  if (!platform::RunningUnderWine()) {
    EXPECT_EQ(holderName->pid, platform::CurrentPid());
  }
  auto started = h.app.StartLifecycle();
  ASSERT_FALSE(started);
  // The expected text comes from the same function the App's message is compared with, because the
  // holder's name depends on how the test is run. The next check makes sure that it at least names
  // the port.
  const std::string said = platform::DescribePortInUse(port, *holderName);
  EXPECT_THAT(said, ::testing::StartsWith(fmt::format("port {} is in use by ", port)));
  EXPECT_EQ(started.error().Message(), "gateway start: " + said);
  EXPECT_EQ(h.runner->Live(), 0);
  EXPECT_EQ(h.runner->Starts(h.paths.NodeExe), 0);
  EXPECT_FALSE(h.app.lemonadeProcess());
  EXPECT_EQ(h.app.GetBootstrapStatus().gateway.message, "Daemon not running · " + said);

  (*holder)->Shutdown(std::chrono::seconds(1));
  holder->reset();
  ASSERT_TRUE(h.app.StartLifecycle());
  h.app.StopLifecycle();
  EXPECT_EQ(h.app.GetBootstrapStatus().gateway.message, "Daemon not running");
}

// The first call finds no gateway and simply starts one, writing its configuration file on the
// way. The second replaces it, which gives two starts but only one stop.
TEST(AppStack, RestartGatewayStartsOneWhenNoneRuns) {
  Harness h;
  ASSERT_TRUE(h.app.RestartGateway());
  EXPECT_TRUE(h.app.gatewayRunning());
  EXPECT_TRUE(base::Exists(h.paths.ConfigPath));
  ASSERT_TRUE(h.app.RestartGateway());
  EXPECT_EQ(h.runner->Starts(h.paths.NodeExe), 2);
  EXPECT_EQ(h.runner->Stops(h.paths.NodeExe), 1);
  h.app.StopLifecycle();
  EXPECT_EQ(h.runner->Live(), 0);
}

// The true result refuses the close, with or without a shell. With a shell the window is hidden as
// well, exactly once per close.
TEST(AppStack, CloseHidesTheWindowAndIsRefused) {
  Harness h;
  auto shell = std::make_shared<RecordingShell>();
  EXPECT_TRUE(h.app.beforeClose());  // no shell yet: nothing to hide
  h.app.startup(shell);
  EXPECT_TRUE(h.app.beforeClose());
  EXPECT_EQ(shell->hides, 1);
}

// Drives downloads through the events they send to the shell. PullModel returns while the download
// is still going on, so a test waits with `settled` for its "pull:done" event and then compares
// payloads. The App is already started with the recording shell when a test begins.
class AppPullTest : public ::testing::Test {
 protected:
  void SetUp() override { h_.app.startup(shell_); }

  std::vector<Json> done() {
    std::vector<Json> out;
    for (auto& [name, payload] : shell_->Events("pull:done")) out.push_back(payload);
    return out;
  }
  // Waits for at least `n` results, not exactly `n`. A test that must rule out an extra result
  // compares the whole list from `done` afterwards.
  bool settled(std::size_t n) {
    return testsupport::Eventually([&] { return done().size() >= n; });
  }
  // An empty string stands for a ledger that is not there, which is how the tests below check that
  // nothing was recorded.
  std::string ledger() {
    return base::ReadFile(h_.join("app/config/installed-models.json")).value_or("");
  }

  Harness h_;
  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
};

// The Success returned by PullModel means that the download was started, not that it worked; the
// failing download below returns it too. The ledger is read as soon as "pull:done" is seen, so the
// model has to be recorded before that event goes out.
TEST_F(AppPullTest, ASuccessfulDownloadReportsProgressAndIsRecorded) {
  EXPECT_TRUE(h_.app.PullModel("Qwen3.5-0.8B-GGUF").Success);
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(done(), (std::vector<Json>{Json{{"success", true}, {"model", "Qwen3.5-0.8B-GGUF"}}}));
  const auto progress = shell_->Events("pull:progress");
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress.back().second, "100% Qwen3.5-0.8B-GGUF");
  EXPECT_THAT(ledger(), HasSubstr("\"id\": \"Qwen3.5-0.8B-GGUF\""));
}

// The tool's exit code and its last output reach the page in the error text, so the user sees more
// than a bare failure. A download that failed must not enter the ledger of installed models.
TEST_F(AppPullTest, AFailedDownloadSaysWhy) {
  h_.tool->pullExit = 2;
  EXPECT_TRUE(h_.app.PullModel("Nope-GGUF").Success);
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(done()[0]["success"], false);
  EXPECT_THAT(done()[0]["error"].get<std::string>(),
              StartsWith("lemonade pull Nope-GGUF: exit 2 (last: 20% Nope-GGUF | "));
  EXPECT_EQ(ledger(), "");
}

TEST_F(AppPullTest, CancelEndsWithOneCancelledResult) {
  // With 1000 lines the download is still running when the cancel comes. Waiting for the first
  // progress event makes sure that the cancel meets a job under way and not one still starting.
  h_.tool->lines = 1000;
  h_.app.PullModel("Qwen3.5-0.8B-GGUF");
  ASSERT_TRUE(testsupport::Eventually([&] { return !shell_->Events("pull:progress").empty(); }));
  h_.app.CancelPull();
  ASSERT_TRUE(settled(1));
  // Leaves time for a wrong second result, such as a failure reported by the ended tool after the
  // cancellation, before the list is compared as a whole.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(done(), (std::vector<Json>{Json{{"success", false}, {"canceled", true}, {"model", "Qwen3.5-0.8B-GGUF"}}}));
  EXPECT_EQ(ledger(), "");
  h_.app.CancelPull();  // nothing running: nothing happens
}

// Starting a second download cancels the first, which reports its own cancelled result under its
// own model name. The later CancelPull must then reach the second job; if the first job had
// cleared the shared handle while ending, the cancel would do nothing and the second result would
// not be a cancelled one.
TEST_F(AppPullTest, ANewerDownloadReplacesTheRunningOneAndStaysCancellable) {
  h_.tool->lines = 1000;
  h_.app.PullModel("First-GGUF");
  ASSERT_TRUE(testsupport::Eventually([&] { return !shell_->Events("pull:progress").empty(); }));
  h_.app.PullModel("Second-GGUF");
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(done()[0], (Json{{"success", false}, {"canceled", true}, {"model", "First-GGUF"}}));
  // The first job's end must not take the second's cancel handle with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  h_.app.CancelPull();
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(done()[1], (Json{{"success", false}, {"canceled", true}, {"model", "Second-GGUF"}}));
}

// The window in the tray lets its page go only when that page shows
// nothing under way: a download's progress lives there.
TEST_F(AppPullTest, TheHiddenWindowKeepsItsPageWhileADownloadRuns) {
  EXPECT_TRUE(h_.app.windowMayBeReleased());
  h_.tool->lines = 1000;
  h_.app.PullModel("Qwen3.5-0.8B-GGUF");
  ASSERT_TRUE(testsupport::Eventually([&] { return !shell_->Events("pull:progress").empty(); }));
  EXPECT_FALSE(h_.app.windowMayBeReleased());
  h_.app.CancelPull();
  ASSERT_TRUE(settled(1));
  // Polled and not checked once, because the "pull:done" event may be seen shortly before the job
  // counts as finished.
  EXPECT_TRUE(testsupport::Eventually([&] { return h_.app.windowMayBeReleased(); }));
}

// A page made again (the window back from the tray) starts as the first
// did; the chat page opens at the first start only.
TEST_F(AppPullTest, TheChatPageOpensOnceAtStartHoweverOftenThePageStarts) {
  // The App remembers that the chat page was opened, so the second call does nothing.
  // OpenInBrowser does not look at that memory, hence the count of 2 at the end.
  h_.app.OpenChatAtStart();
  h_.app.OpenChatAtStart();
  EXPECT_EQ(shell_->opened, 1);
  h_.app.OpenInBrowser();  // the user's own click always opens it
  EXPECT_EQ(shell_->opened, 2);
}

// The tray asks every few seconds: a server that cannot list its models
// is logged when that starts and when it ends, not at every ask.
TEST_F(AppPullTest, AFailingModelListIsLoggedWhenItStartsAndWhenItEnds) {
  // Three failing asks give one line and two working ones give one more, so the App must remember
  // between calls whether the last ask failed. Lines from elsewhere may be in the capture, so only
  // those with this function's prefix are counted.
  testsupport::LogCapture log;
  h_.server->SetUp(false);
  for (int i = 0; i < 3; ++i) EXPECT_THAT(h_.app.ListLemonadeModels(), IsEmpty());
  h_.server->SetUp(true);
  for (int i = 0; i < 2; ++i) h_.app.ListLemonadeModels();
  std::vector<std::string> lines;
  for (const auto& m : log.Messages()) {
    if (m.starts_with("ListLemonadeModels: ")) lines.push_back(m);
  }
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], HasSubstr("lemonade unavailable"));
  EXPECT_EQ(lines[1], "ListLemonadeModels: the LLM server lists its models again");
}

// A server that is down yields an empty list, not an error. Of the models it does list, only those
// marked as downloaded count, so B-GGUF is left out, and names are compared with their case:
// "a-gguf" does not match "A-GGUF".
TEST_F(AppPullTest, InstalledModelsAreTheDownloadedOnes) {
  EXPECT_THAT(h_.app.ListLemonadeModels(), IsEmpty());  // server down
  h_.server->SetUp(true);
  {
    // The double's lock is taken because its fields may be read from the App's threads while the
    // test changes them.
    std::lock_guard lock(h_.server->mu);
    h_.server->models = {{.ID = "A-GGUF", .Downloaded = true}, {.ID = "B-GGUF", .Downloaded = false}};
  }
  ASSERT_EQ(h_.app.ListLemonadeModels().size(), 1u);
  EXPECT_TRUE(h_.app.IsModelInstalled("A-GGUF"));
  EXPECT_FALSE(h_.app.IsModelInstalled("B-GGUF"));
  EXPECT_FALSE(h_.app.IsModelInstalled("a-gguf"));
}

// A cancelled dialog is a success with an empty name, not an error. Gateway starts add up across
// the steps: 1 for RestartGateway, 2 after a file is attached, 3 after it is removed, because the
// running gateway must be restarted to see either change.
TEST(AppAgentSide, ReadFileAttachAndDetach) {
  Harness h;
  auto shell = std::make_shared<RecordingShell>();
  h.app.startup(shell);
  EXPECT_EQ(h.app.PickAndSetReadFile().value(), "");  // dialog cancelled
  EXPECT_EQ(h.app.CurrentReadFile(), "");
  testsupport::WriteFileOrDie(h.join("docs/report.txt"), "numbers");
  shell->chosen = h.join("docs/report.txt");
  ASSERT_TRUE(h.app.RestartGateway());
  EXPECT_EQ(h.app.PickAndSetReadFile().value(), "report.txt");
  // Only the fact that a file is attached is given back here, not its name or path.
  EXPECT_EQ(h.app.CurrentReadFile(), "(a file is loaded)");
  EXPECT_EQ(h.runner->Starts(h.paths.NodeExe), 2) << "a running gateway restarts to read it";
  ASSERT_TRUE(h.app.ClearReadFile());
  EXPECT_EQ(h.app.CurrentReadFile(), "");
  EXPECT_EQ(h.runner->Starts(h.paths.NodeExe), 3);
  EXPECT_EQ(h.app.WorkspacePath(), base::JoinPath({h.paths.AppDir, "workspace"}));
}

// The gateway's light depends on the answer it gives: 404 counts as up, since something there is
// handling requests, while 503 and a closed port count as down. With two models loaded the message
// names only the first. `online` in GetStatus follows the LLM server and not the gateway, so the
// 503 row is still online.
TEST(AppUserInterface, StatusLightsSayWhatIsMissing) {
  struct Case {
    std::string name;
    int gatewayStatus;  // 0: nothing listens
    bool serverUp;
    bool twoLoaded;     // A-GGUF on gpu, then B-GGUF on cpu
    bool lemonadeOK;
    std::string lemonadeMessage;
    bool gatewayOK;
  };
  const std::vector<Case> cases = {
      {"all down", 0, false, false, false, "Lemonade not running (lemonade unavailable)", false},
      {"404 from the gateway is up", 404, true, false, true, "v10.6.0", true},
      {"503 is not", 503, true, true, true, "v10.6.0 · A-GGUF on GPU", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<net::Server> gateway;
    int port = 0;
    if (c.gatewayStatus != 0) {
      gateway = net::Server::Listen("127.0.0.1", 0, [&](net::Request&, net::ResponseWriter& w) {
                  net::WritePlainText(w, c.gatewayStatus, "x");
                }).value();
      port = gateway->Port();
    } else {
      // The temporary server is destroyed at the end of this statement, which leaves a port number
      // that was free a moment ago and on which nothing listens.
      port = net::Server::Listen("127.0.0.1", 0, [](net::Request&, net::ResponseWriter&) {}).value()->Port();
    }
    settings::Settings s = Harness::defaults();
    // With no backend named, the status falls back on the `GPUMode` flag and reports "gpu".
    s.Backend = "";
    s.GPUMode = true;
    Harness h(s);
    h.app.withGatewayManager(std::make_shared<openclaw::GatewayManager>(h.runner, h.paths, port));
    h.server->SetUp(c.serverUp);
    if (c.twoLoaded) {
      h.server->health.AllModelsLoaded = {{.ModelName = "A-GGUF", .Device = "gpu"},
                                          {.ModelName = "B-GGUF", .Device = "cpu"}};
    }
    const app::BootstrapStatus b = h.app.GetBootstrapStatus();
    EXPECT_EQ(b.backend, "gpu");
    EXPECT_EQ(b.node, (app::LightStatus{false, "bundled Node not found (run wizard)"}));
    EXPECT_EQ(b.openclaw, (app::LightStatus{false, "OpenClaw not installed (run wizard)"}));
    EXPECT_EQ(b.lemonade, (app::LightStatus{c.lemonadeOK, c.lemonadeMessage}));
    EXPECT_EQ(b.gateway, (app::LightStatus{c.gatewayOK, c.gatewayOK ? "" : "Daemon not running"}));
    const app::Status st = h.app.GetStatus();
    EXPECT_EQ(st.online, c.serverUp);
    EXPECT_EQ(st.error.empty(), c.serverUp);
    // An empty list must reach the page as an array and not as null.
    EXPECT_EQ(nlohmann::json(app::ToJSON(st))["models"], nlohmann::json::array());
  }
}

// The model table comes first: the default model suggests read even with a discrete GPU. Only for
// a model missing from the table does the GPU decide, giving full with a discrete card and read
// without one.
TEST(AppUserInterface, SuggestedModeFollowsTheModelTableThenTheGPU) {
  struct GPUs final : gpudetect::Detector {
    bool discrete = false;
    base::Result<std::vector<gpudetect::GPUInfo>> Enumerate() override {
      return std::vector<gpudetect::GPUInfo>{{.Name = "card", .Discrete = discrete}};
    }
  };
  for (bool discrete : {false, true}) {
    auto gpus = std::make_shared<GPUs>();
    gpus->discrete = discrete;
    Harness h;
    h.app.withGPUDetector(gpus);
    EXPECT_EQ(h.app.SuggestToolMode(), "read") << "the table's mode for the default model";
    ASSERT_TRUE(h.app.SetDefaultModel("Not-In-The-Table-GGUF"));
    EXPECT_EQ(h.app.SuggestToolMode(), discrete ? "full" : "read");
  }
}

// A damaged file counts as not acknowledged, so a broken record cannot pass for the user's
// consent.
TEST(AppUserInterface, WarningAcknowledgementIsStoredOnce) {
  Harness h;
  EXPECT_FALSE(h.app.IsWarningAcknowledged());
  ASSERT_TRUE(h.app.AcknowledgeWarning());
  EXPECT_TRUE(h.app.IsWarningAcknowledged());
  // Pins the length of the warning's text; an edit that changes the length has to change this
  // number too.
  EXPECT_EQ(h.app.GetWarning().body.size(), 1052u);
  testsupport::WriteFileOrDie(h.join("app/config/acknowledged.json"), "{broken");
  EXPECT_FALSE(h.app.IsWarningAcknowledged());
  // A file where the folder should be: the error says what failed.
  Harness blocked;
  testsupport::WriteFileOrDie(blocked.join("app/config"), "not a folder");
  auto acked = blocked.app.AcknowledgeWarning();
  ASSERT_FALSE(acked);
  EXPECT_THAT(acked.error().Message(), StartsWith("mkdir warning ack dir: "));
}

// A crash and a stop both end the child, but only a crash may bring it back. The handles are
// copied first so that the new gateway's pid can be told from the old one's.
TEST(AppSupervision, ACrashedChildIsStartedAgainAndAStopIsNotACrash) {
  Harness h;
  testsupport::LogCapture log;
  ASSERT_TRUE(h.app.StartLifecycle());
  const auto gateway = *h.app.gatewayProcess();
  const auto server = *h.app.lemonadeProcess();

  h.runner->Crash(gateway.Pid);
  ASSERT_TRUE(testsupport::Eventually([&] { return h.runner->Starts(h.paths.NodeExe) == 2; }));
  EXPECT_NE(h.app.gatewayProcess()->Pid, gateway.Pid);
  h.runner->Crash(server.Pid);
  // A server that still answers would be reused and not started, so the double must stop answering
  // before a second start can be expected.
  h.server->SetUp(false);
  ASSERT_TRUE(testsupport::Eventually([&] { return h.runner->Starts(h.serverExe) == 2; }));
  ASSERT_TRUE(testsupport::Eventually([&] { return h.app.lemonadeProcess().has_value(); }));
  EXPECT_THAT(log.Messages(),
              testing::Contains(testing::AllOf(StartsWith("supervisor: gateway (pid "),
                                               HasSubstr(") exited unexpectedly (status unknown) after "),
                                               testing::EndsWith(" — restarting in 1s"))));

  // Crashed, then stopped on purpose before the wait is over: nothing
  // comes back.
  h.runner->Crash(h.app.gatewayProcess()->Pid);
  // An empty handle shows that the crash has been noticed and the restart is waiting, which is the
  // moment at which the stop has to cancel it.
  ASSERT_TRUE(testsupport::Eventually([&] { return !h.app.gatewayProcess(); }));
  h.app.StopLifecycle();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(h.runner->Starts(h.paths.NodeExe), 2);
  EXPECT_EQ(h.runner->Live(), 0);
}

// After the fifth crash the supervisor gives up instead of waiting once more. That makes five
// starts in all: the first one plus the four restarts after 1, 2, 4 and 8 seconds.
TEST(AppSupervision, ACrashLoopPausesVisiblyUntilStartedOnPurpose) {
  Harness h;
  ASSERT_TRUE(h.app.StartLifecycle());
  // Each start of the gateway dies at once; the waits are 1, 2, 4 and 8 s.
  std::atomic<bool> crashing{true};
  std::thread crasher([&] {
    while (crashing) {
      if (auto g = h.app.gatewayProcess()) h.runner->Crash(g->Pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The four waits add up to 15 seconds, so the limit of 25 leaves room for slow machines.
  const bool paused = testsupport::Eventually(
      [&] { return h.app.gatewayCrashNote() == " (crashed 5 times, restarts paused)"; }, std::chrono::seconds(25));
  // The crasher is ended and joined before the assertion, since leaving the test with a joinable
  // thread would terminate the program. It also has to be gone before RestartGateway, or it would
  // crash the new gateway as well.
  crashing = false;
  crasher.join();
  ASSERT_TRUE(paused);
  EXPECT_EQ(h.runner->Starts(h.paths.NodeExe), 5);
  EXPECT_EQ(h.app.GetBootstrapStatus().gateway.message, "Daemon not running (crashed 5 times, restarts paused)");
  // A start on purpose ends the pause and clears the note.
  ASSERT_TRUE(h.app.RestartGateway());
  EXPECT_EQ(h.app.gatewayCrashNote(), "");
  h.app.StopLifecycle();
}

// An empty model name is accepted as a success but writes nothing, so no ledger file appears. The
// daemons share one file and keep the order in which they were recorded: git first, then the LLM
// server.
TEST(AppAgentSide, LedgerRecordsSkipEmptyModels) {
  Harness h;
  ASSERT_TRUE(h.app.recordPulledModel(""));
  EXPECT_FALSE(base::Exists(openclaw::installLedgerPaths(h.paths).models));
  ASSERT_TRUE(h.app.recordGitTool("2.46.0"));
  ASSERT_TRUE(h.app.recordLemonadeDaemon("v10.6.0"));
  const Json daemons = Json::parse(base::ReadFile(openclaw::installLedgerPaths(h.paths).daemons).value());
  EXPECT_EQ(daemons["daemons"][0]["name"], "git");
  EXPECT_EQ(daemons["daemons"][1]["version"], "v10.6.0");
}

}  // namespace

namespace app {
namespace {

#ifndef _WIN32
// A killed run of ours left its server and a gateway running, as its
// record of started children says: the next start ends them, each named
// once in the log. A server the user started by hand from our own folder
// is in no record and runs on, and so does a process that got a recorded
// pid after the run ended.
TEST(AppLeftoversTest, OnlyWhatTheRecordNamesAndStillRunsAsRecordedIsEnded) {
  // Real processes are used here because leftovers are recognised by what the system says about a
  // pid. The test's child program is copied to the server's and Node's paths so that the processes
  // run from the App's own folders.
  Harness h;
  std::filesystem::copy_file(testsupport::TestChildPath(), h.serverExe,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_directories(base::FsPath(base::DirName(h.paths.NodeExe)));
  std::filesystem::copy_file(testsupport::TestChildPath(), h.paths.NodeExe);
  const auto start = [](const std::string& exe, std::vector<std::string> args) {
    auto child = platform::Child::Start({.exe = exe, .args = std::move(args), .outlives_us = true});
    EXPECT_TRUE(child) << child.error().Message();
    return std::move(*child);
  };
  platform::Child server = start(h.serverExe, {"sleep", "60000"});
  platform::Child gateway = start(h.paths.NodeExe, {"sleep", "60000", "print", "openclaw-gateway"});
  platform::Child byHand = start(h.serverExe, {"sleep", "60000"});
  platform::Child reused = start(testsupport::TestChildPath(), {"sleep", "60000"});
  const auto identity = [](const platform::Child& c) { return platform::IdentifyProcess(c.Pid()).value(); };
  // Right pid, wrong start moment: this stands for a pid the system gave to another process after
  // the recorded one ended. A match on the pid alone would end a stranger.
  platform::ProcessIdentity earlier = identity(reused);
  earlier.started += "0";  // the recorded run started at another moment
  const std::string record = StartedChildrenPath(h.paths.AppDir);
  // Three entries for four processes: the one started by hand is left out, although it runs the
  // same executable as the recorded server. Being in the App's folder must therefore not be reason
  // enough to end a process.
  ASSERT_TRUE(SaveStartedChildren(record, {{"LLM server", server.Pid(), identity(server)},
                                           {"gateway", gateway.Pid(), identity(gateway)},
                                           {"LLM server", reused.Pid(), earlier}}));
  testsupport::LogCapture log;

  h.app.EndLeftovers();

  EXPECT_TRUE(testsupport::WaitAtMost(server, std::chrono::seconds(60), "server"));
  EXPECT_TRUE(testsupport::WaitAtMost(gateway, std::chrono::seconds(60), "gateway"));
  EXPECT_TRUE(platform::IsProcessRunning(byHand.Pid())) << "a server the user started by hand was ended";
  EXPECT_TRUE(platform::IsProcessRunning(reused.Pid())) << "a process that got a recorded pid was ended";
  // Exactly these two lines in either order, so a line about the process with the reused pid would
  // fail the test.
  EXPECT_THAT(log.Messages(),
              ::testing::UnorderedElementsAre(
                  fmt::format("ended a leftover LLM server (pid {}) from an earlier run", server.Pid()),
                  fmt::format("ended a leftover gateway (pid {}) from an earlier run", gateway.Pid())));
  // The record is emptied as a whole, including the entry that no longer matched, so the next
  // start does not look at these pids again.
  EXPECT_TRUE(LoadStartedChildren(record).empty());
}
#endif

}  // namespace
}  // namespace app
