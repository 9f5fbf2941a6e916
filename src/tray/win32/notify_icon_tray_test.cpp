#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tray/tray.h"

namespace tray {
namespace {

using namespace std::chrono_literals;

// The icon on its own thread: ready once the icon is in, the menu edits
// taken from any thread, and one exit however often Quit is asked.
TEST(NotifyIconTray, ReadyThenOneExitAfterQuit) {
  auto icon = NewSystemTray(nullptr);
  ASSERT_TRUE(icon);
  std::promise<void> ready, exited;
  std::atomic<int> exits{0};
  auto started = icon->Start({
      .ready = [&] { ready.set_value(); },
      .exit =
          [&] {
            if (++exits == 1) exited.set_value();
          },
      .clicked = [](ItemId) {},
  });
  if (!started && platform::RunningUnderWine()) GTEST_SKIP() << "no notification area here: " << started.error().Message();
  ASSERT_TRUE(started) << started.error().Message();
  ASSERT_EQ(ready.get_future().wait_for(10s), std::future_status::ready);

  icon->SetIcon();
  icon->SetTooltip("Tolvane Nimbo Drovet — local AI gateway");
  const ItemId status = icon->Add({.title = "Status", .tooltip = "Daemon health"});
  const ItemId node = icon->Add({.title = "Node: …", .parent = status});
  icon->AddSeparator();
  const ItemId model = icon->Add({.title = "Qwen3-4B-GGUF", .checkable = true, .parent = status});
  EXPECT_NE(status, node);
  EXPECT_NE(node, model);
  icon->SetTitle(node, "Node: OK");
  icon->SetEnabled(node, false);
  icon->SetChecked(model, true);
  icon->SetVisible(model, false);

  icon->Quit();
  icon->Quit();
  ASSERT_EQ(exited.get_future().wait_for(10s), std::future_status::ready);
  icon.reset();
  EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace tray
