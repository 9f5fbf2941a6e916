// What runs a shell: the window options, the three hooks and the
// dispatcher that carries page calls to the bound operations. A Host is
// both the program's shell (shell::Shell, handed to the start-up hook) and
// the loop the entry point runs until the program quits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/shell.h"

namespace shell {

struct WindowOptions {
  std::string title = "Tolvane Nimbo Drovet";
  int width = 900;
  int height = 600;
  // #1b2636; alpha out of 255.
  int red = 27, green = 38, blue = 54, alpha = 1;
};

struct Hooks {
  // Runs once on a thread of its own while the window shows.
  std::function<void(std::shared_ptr<Shell>)> startup;
  // Runs once after the loop ended.
  std::function<void()> shutdown;
  // Asked when the user closes the window; true refuses the close.
  std::function<bool()> beforeClose;
  // Asked before a window hidden in the tray lets its page go; false
  // keeps the page (something it shows is under way). None: always.
  std::function<bool()> mayRelease;
  // Runs once, when the window's first page has loaded (window shells
  // only), on the shell's loop: keep it short.
  std::function<void()> painted;
};

// A page call: operation name and argument array; the result or the error
// whose text the page receives as the rejection.
using Dispatch =
    std::function<base::Result<nlohmann::json>(std::string_view name, const nlohmann::json& args)>;

class Host : public Shell {
 public:
  // Runs until Quit, with the start-up hook on its own thread and the
  // shutdown hook at the end; the error when the shell cannot start.
  virtual base::Status Run(const WindowOptions& options, const Hooks& hooks, Dispatch dispatch) = 0;
};

}  // namespace shell
