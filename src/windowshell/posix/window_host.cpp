// The window's own process: the program's executable started with
// op::kHostSwitch. It loads the window's module, shows the pages, and
// carries page calls, events, the close and the file dialog over its
// channel (descriptor 3) to the program. It ends when the program says so
// or its end of the channel closes (the program has gone), and the
// engine's processes end with it.
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "base/background_jobs.h"
#include "base/log.h"
#include "gtkdesktop/desktop_module.h"
#include "platform/process.h"
#include "windowshell/posix/host_channel.h"
#include "windowshell/posix/host_messages.h"
#include "windowshell/posix/pending_answers.h"
#include "windowshell/windowshell.h"

namespace windowshell {
namespace {

using Json = nlohmann::json;
using posix::HostChannel;
using posix::PendingAnswers;

shell::WindowOptions windowOptionsIn(const Json& start) {
  shell::WindowOptions options;
  options.title = start.value("title", options.title);
  options.width = start.value("width", options.width);
  options.height = start.value("height", options.height);
  options.red = start.value("red", options.red);
  options.green = start.value("green", options.green);
  options.blue = start.value("blue", options.blue);
  options.alpha = start.value("alpha", options.alpha);
  return options;
}

// What the program asks, until it says quit or has gone; then the window
// ends. Runs on the start-up hook's thread, which the window joins.
void followProgram(HostChannel& channel, WindowShell& window, PendingAnswers& calls) {
  base::BackgroundJobs dialogs;
  while (auto message = channel.Receive()) {
    const std::string op = message->value("op", "");
    if (op == posix::op::kQuit) break;
    if (op == posix::op::kShow) {
      window.Show();
    } else if (op == posix::op::kHide) {
      window.Hide();
    } else if (op == posix::op::kClose) {
      window.RequestClose();
    } else if (op == posix::op::kEmit) {
      const auto payload = message->find("payload");
      window.Emit(message->value("name", ""), payload == message->end() ? std::nullopt : std::optional<Json>(*payload));
    } else if (op == posix::op::kAnswer) {
      calls.Settle(message->value("id", 0), posix::AnswerIn(*message));
    } else if (op == posix::op::kPick) {
      dialogs.Run([&channel, &window, id = message->value("id", 0), title = message->value("title", "")] {
        auto chosen = window.OpenFileDialog(title);
        (void)channel.Send(posix::AnswerMessage(posix::op::kPicked, id,
                                                chosen ? PendingAnswers::Answer(*chosen)
                                                       : PendingAnswers::Answer(std::unexpected(chosen.error()))));
      });
    }
  }
  calls.CloseAll(base::Error("the program has ended"));
  window.Quit();
  // A dialog still open ends with the loop.
  dialogs.JoinAll();
}

int runHost(std::function<const assets::Asset*(std::string_view)> find) {
  // The channel is this process's alone: the engine's processes must not
  // hold it, or the program would not see this one end.
  struct stat info {};
  if (fstat(platform::kChildChannelFd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
      fcntl(platform::kChildChannelFd, F_SETFD, FD_CLOEXEC) != 0) {
    base::Logf("window: started without the program's channel");
    return 2;
  }
  HostChannel channel(platform::kChildChannelFd);
  const auto start = channel.Receive();
  if (!start || start->value("op", "") != posix::op::kStart) {
    base::Logf("window: the program did not say how to start");
    return 2;
  }
  auto module = gtkdesktop::LoadWindowModule();
  if (!module) {
    base::Logf("window: none ({})", module.error());
    return 1;
  }
  const std::shared_ptr<WindowShell> window =
      (*module)->newWindowShell({.find = std::move(find), .connectTo = start->value("connectTo", std::vector<std::string>{})});
  PendingAnswers calls;
  const shell::Hooks hooks{
      .startup = [&](std::shared_ptr<shell::Shell>) { followProgram(channel, *window, calls); },
      // The program decides: it hides the window or ends.
      .beforeClose =
          [&] {
            (void)channel.Send({{"op", posix::op::kClosing}});
            return true;
          },
      .painted = [&] { (void)channel.Send({{"op", posix::op::kPainted}}); },
  };
  const shell::Dispatch dispatch = [&](std::string_view name, const Json& args) -> base::Result<Json> {
    auto call = calls.Ask();
    if (!call) return base::Fail("the program has ended");
    auto& [id, answer] = *call;
    if (auto sent = channel.Send({{"op", posix::op::kCall}, {"id", id}, {"name", name}, {"args", args}}); !sent) {
      calls.Settle(id, std::unexpected(sent.error()));
    }
    return answer.get();
  };
  auto ran = window->Run(windowOptionsIn(*start), hooks, dispatch);
  if (!ran) {
    base::Logf("window: {}", ran.error());
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<int> RunAsWindowHost(int argc, char** argv,
                                   std::function<const assets::Asset*(std::string_view)> find) {
  if (argc != 2 || std::string_view(argv[1]) != posix::op::kHostSwitch) return std::nullopt;
  return runHost(std::move(find));
}

}  // namespace windowshell
