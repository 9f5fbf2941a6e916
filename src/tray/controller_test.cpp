/*
 * Runs the controller against an in-memory tray and the App's test harness, and checks the two
 * pure helpers with tables. The fake tray keeps the menu as data and calls the controller back on
 * whichever thread calls it. Effects of a click or a poll show up on the controller's own threads,
 * so the tests wait for them with Eventually and compare directly only what is settled by then.
 * Each fixture test prepares the harness first and then calls start().
 */
#include "tray/controller.h"

#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_doubles.h"
#include "testing/support.h"

namespace tray {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// A tray that records its menu; clicks are the test's.
class FakeTray final : public Tray {
 public:
  // One item's present state, which the controller's later edits change; `added` keeps the item as
  // it was first given.
  struct Entry {
    Item item;
    bool enabled = true;
    bool visible = true;
  };

  // Calls ready before returning, so the menu is built and the loops are running when Start comes
  // back. The lock is released first because the controller answers ready with Add and SetTooltip,
  // which take `mu` again.
  base::Status Start(Callbacks callbacks) override {
    {
      std::lock_guard lock(mu);
      callbacks_ = std::move(callbacks);
    }
    callbacks_.ready();
    return {};
  }
  void SetIcon() override { ++icons; }
  void SetTooltip(std::string_view t) override {
    std::lock_guard lock(mu);
    tooltip = t;
  }
  // The id is the item's index in `entries`. Nothing is ever erased there, so an id stays valid;
  // separators go only into `menu` and use up no id.
  ItemId Add(const Item& item) override {
    std::lock_guard lock(mu);
    entries.push_back({item});
    added.push_back(item);
    menu.push_back(item.title);
    return static_cast<ItemId>(entries.size() - 1);
  }
  void AddSeparator() override {
    std::lock_guard lock(mu);
    menu.push_back("---");
  }
  void SetTitle(ItemId id, std::string_view title) override { edit(id, [&](Entry& e) { e.item.title = title; }); }
  void SetEnabled(ItemId id, bool on) override { edit(id, [&](Entry& e) { e.enabled = on; }); }
  void SetChecked(ItemId id, bool on) override { edit(id, [&](Entry& e) { e.item.checked = on; }); }
  void SetVisible(ItemId id, bool on) override { edit(id, [&](Entry& e) { e.visible = on; }); }
  // The exit callback runs inside this call, on the controller's click loop, and only queues the
  // exit there.
  void Quit() override {
    ++quits;
    callbacks_.exit();
  }

  // The item whose title starts with `prefix`, as it is now.
  std::optional<std::pair<ItemId, Entry>> find(std::string_view prefix) {
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].item.title.starts_with(prefix)) return std::pair{static_cast<ItemId>(i), entries[i]};
    }
    return std::nullopt;
  }
  std::string title(std::string_view prefix) {
    auto e = find(prefix);
    return e ? e->second.item.title : "";
  }
  // A missing item makes value() throw, which fails the test. find has let go of `mu` by the time
  // the callback runs.
  void click(std::string_view prefix) { callbacks_.clicked(find(prefix).value().first); }
  std::size_t count() {
    std::lock_guard lock(mu);
    return entries.size();
  }

  std::mutex mu;
  std::vector<Entry> entries;     // guarded by mu
  std::vector<Item> added;        // guarded by mu: items as added, before any refresh
  std::vector<std::string> menu;  // guarded by mu: titles as added, "---" for separators
  std::string tooltip;            // guarded by mu
  std::atomic<int> icons{0};
  std::atomic<int> quits{0};

 private:
  template <typename F>
  void edit(ItemId id, F f) {
    // An unknown id makes at() throw instead of being ignored.
    std::lock_guard lock(mu);
    f(entries.at(static_cast<std::size_t>(id)));
  }
  Callbacks callbacks_;
};

TEST(TrayStatusTitle, OkOrDownWithTheMessageWhenThereIsOne) {
  const struct {
    bool ok;
    const char* message;
    const char* want;
  } cases[] = {
      {true, "", "Gateway: OK"},
      {true, "v10.6.0", "Gateway: OK · v10.6.0"},
      {false, "", "Gateway: DOWN"},
      {false, "Daemon not running", "Gateway: DOWN · Daemon not running"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusTitle("Gateway: ", {c.ok, c.message}), c.want);
  }
}

TEST(TrayPoll, MissedPeriodsAreSkippedNotQueued) {
  // The time is passed in, so the table needs no sleeping. For 4500 the helper counts two whole
  // periods, adds one and gets 6000.
  const Clock::time_point t0{};
  const struct {
    int nowMs;
    int wantMs;
  } cases[] = {
      {100, 2000},   // a quick refresh: one period after the start
      {1999, 2000},
      {2000, 4000},  // ended on the boundary: that poll is missed
      {4500, 6000},  // overran two periods: the next boundary ahead
      {9000, 10000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextPollAt(t0, 2s, t0 + std::chrono::milliseconds(c.nowMs)), t0 + std::chrono::milliseconds(c.wantMs))
        << c.nowMs;
  }
}

lemonade::Model downloaded(std::string id) { return {.ID = std::move(id), .Downloaded = true}; }

// Holds the App harness, a recording shell, the fake tray and the controller under test. The
// controller is declared last because it refers to the App and the tray: it is built after them
// and destroyed before them. Its 20 ms period gives Eventually many polls within its limit.
class TrayControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.app.startup(shell);
  }
  void TearDown() override {
    // The loops call into the App, so they are joined before it shuts down. A test that has
    // already stopped the controller loses nothing, as a second Stop has no threads left to join.
    controller.Stop();
    h.app.shutdown();
  }
  void start() { ASSERT_TRUE(controller.Start()); }

  apptest::Harness h;
  std::shared_ptr<apptest::RecordingShell> shell = std::make_shared<apptest::RecordingShell>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  TrayController controller{h.app, tray, 20ms};
};

TEST_F(TrayControllerTest, MenuInTheTableOrderAndStatusLiveAfterTheFirstRefresh) {
  start();
  EXPECT_EQ(tray->icons, 1);
  EXPECT_EQ(tray->tooltip, "Tolvane Nimbo Drovet — local AI gateway");
  {
    // `menu` and `added` hold the titles as first added, so these checks do not depend on whether
    // the poll has already rewritten the status lines. The block ends before the calls to title()
    // below, which lock `mu` themselves.
    std::lock_guard lock(tray->mu);
    EXPECT_THAT(tray->menu, ElementsAre("Open Tolvane Nimbo Drovet", "---", "Status", "Node: …", "OpenClaw: …",
                                        "Ollama: …", "Gateway: …", "Switch Model", "---", "Settings…",
                                        "Restart Gateway", "View Logs", "---", "Quit"));
    std::vector<std::pair<std::string, std::string>> tooltips;
    for (const auto& item : tray->added) tooltips.emplace_back(item.title, item.tooltip);
    EXPECT_THAT(tooltips, ::testing::Contains(Pair("Ollama: …", "Local Ollama daemon")));
    EXPECT_THAT(tooltips, ::testing::Contains(Pair("Quit", "Stop the gateway + Ollama and exit")));
    EXPECT_THAT(tooltips, ::testing::Contains(Pair("Switch Model", "Pick the default Ollama model")));
  }
  // The start-up's prewarm has brought the server up.
  ASSERT_TRUE(testsupport::Eventually([&] { return tray->title("Lemonade: ") == "Lemonade: OK · v10.6.0"; }));
  // No waiting is needed here: refreshStatus writes the Node and OpenClaw lines before the one
  // just awaited.
  EXPECT_EQ(tray->title("Node: "), "Node: DOWN · bundled Node not found (run wizard)");
  EXPECT_EQ(tray->title("OpenClaw: "), "OpenClaw: DOWN · OpenClaw not installed (run wizard)");
  EXPECT_THAT(tray->title("Gateway: "), HasSubstr("Gateway: DOWN · Daemon not running"));
  EXPECT_FALSE(tray->find("Node: ")->second.enabled);
  EXPECT_TRUE(tray->find("Quit")->second.enabled);

  // The lines follow the stack within a poll.
  h.server->SetUp(false);
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return tray->title("Lemonade: ").starts_with("Lemonade: DOWN · Lemonade not running ("); }));
}

TEST_F(TrayControllerTest, ModelItemsTickTheDefaultAndAreHiddenAndShownNeverRemoved) {
  // Saved before the start, so the first poll already finds the default to tick.
  ASSERT_TRUE(h.app.SetDefaultModel("Qwen3-4B-GGUF"));
  {
    std::lock_guard lock(h.server->mu);
    h.server->models = {downloaded("Qwen3-4B-GGUF"), downloaded("Gemma-3-4b-it-GGUF"),
                        {.ID = "Not-Downloaded-GGUF", .Downloaded = false}};
  }
  start();
  ASSERT_TRUE(testsupport::Eventually([&] { return tray->find("Gemma-3-4b-it-GGUF").has_value(); }));
  auto qwen = tray->find("Qwen3-4B-GGUF").value();
  auto gemma = tray->find("Gemma-3-4b-it-GGUF").value();
  // refreshModels does not look at Downloaded; the model is absent because the App's listing
  // leaves it out.
  EXPECT_FALSE(tray->find("Not-Downloaded-GGUF"));
  EXPECT_EQ(qwen.second.item.parent, tray->find("Switch Model")->first);
  EXPECT_EQ(qwen.second.item.tooltip, "Make this the default model");
  EXPECT_TRUE(qwen.second.item.checkable);
  EXPECT_TRUE(qwen.second.item.checked);
  EXPECT_FALSE(gemma.second.item.checked);

  // The other model clicked: saved as the default, gateway restarted, and
  // the tick moves on the next poll.
  const int gatewayStarts = h.runner->Starts(h.paths.NodeExe);
  tray->click("Gemma-3-4b-it-GGUF");
  // The poll sets the ticks one item at a time, so both are awaited; in between, both or neither
  // may be ticked.
  ASSERT_TRUE(testsupport::Eventually([&] {
    return tray->find("Gemma-3-4b-it-GGUF")->second.item.checked && !tray->find("Qwen3-4B-GGUF")->second.item.checked;
  }));
  EXPECT_EQ(h.app.GetSettings().DefaultModel, "Gemma-3-4b-it-GGUF");
  EXPECT_THAT(base::ReadFile(h.join("app/config/settings.json")).value(), HasSubstr("Gemma-3-4b-it-GGUF"));
  // The worker restarts the gateway after the save, and the tick can move as soon as the save is
  // done, so the restart may still be under way.
  EXPECT_TRUE(testsupport::Eventually([&] { return h.runner->Starts(h.paths.NodeExe) > gatewayStarts; }));

  // Deleted: hidden; downloaded again: the same item shows.
  const std::size_t items = tray->count();
  {
    std::lock_guard lock(h.server->mu);
    h.server->models = {downloaded("Gemma-3-4b-it-GGUF")};
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return !tray->find("Qwen3-4B-GGUF")->second.visible; }));
  // A server that stops answering lists nothing: every model hides.
  h.server->SetUp(false);
  ASSERT_TRUE(testsupport::Eventually([&] { return !tray->find("Gemma-3-4b-it-GGUF")->second.visible; }));
  {
    // The server comes back with both models in one lock hold, so it is not up with the old list
    // in between.
    std::lock_guard lock(h.server->mu);
    h.server->up = true;
    h.server->models = {downloaded("Gemma-3-4b-it-GGUF"), downloaded("Qwen3-4B-GGUF")};
  }
  ASSERT_TRUE(testsupport::Eventually([&] {
    return tray->find("Qwen3-4B-GGUF")->second.visible && tray->find("Gemma-3-4b-it-GGUF")->second.visible;
  }));
  // An equal count and the same id show that the hidden items were shown again and no new ones
  // were added.
  EXPECT_EQ(tray->count(), items);
  EXPECT_EQ(tray->find("Qwen3-4B-GGUF")->first, qwen.first);
}

TEST_F(TrayControllerTest, OpenAndSettingsShowTheWindowSettingsAlsoTellsThePage) {
  start();
  tray->click("Open Tolvane Nimbo Drovet");
  ASSERT_TRUE(testsupport::Eventually([&] { return shell->shows == 1; }));
  EXPECT_TRUE(shell->Events("tray:open-settings").empty());
  tray->click("Settings…");
  // The window is shown before the event is sent, so once the event is here the second show has
  // been counted and needs no wait.
  ASSERT_TRUE(testsupport::Eventually([&] { return !shell->Events("tray:open-settings").empty(); }));
  EXPECT_EQ(shell->shows, 2);
  EXPECT_TRUE(shell->Events("tray:open-settings")[0].second.is_null());
}

TEST_F(TrayControllerTest, QuitStopsTheStackAndQuitsOnceHoweverOftenClicked) {
  ASSERT_TRUE(h.app.StartLifecycle());
  // Something must be running first, or finding nothing alive at the end would prove nothing.
  ASSERT_GT(h.runner->Live(), 0);
  start();
  tray->click("Quit");
  // The click loop marks quitting when it takes the first Quit, so this click and the next are
  // taken off the queue and dropped.
  tray->click("Quit");
  tray->click("Restart Gateway");  // after Quit: nothing more starts
  ASSERT_TRUE(testsupport::Eventually([&] { return shell->quits == 1 && tray->quits == 1; }));
  // The processes end when the loop handles the queued exit, which comes after both quit counts
  // have gone up.
  EXPECT_TRUE(testsupport::Eventually([&] { return h.runner->Live() == 0; }));
  // With the loops joined, no late click can change the counts, so the checks below are final.
  controller.Stop();
  EXPECT_EQ(shell->quits, 1);
  EXPECT_EQ(tray->quits, 1);
  EXPECT_EQ(h.runner->Live(), 0);
}

}  // namespace
}  // namespace tray
