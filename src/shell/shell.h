// What the program needs from the window shell that carries its pages:
// named events to the page, show/hide/quit of the window, opening an
// address in the user's browser and a native file-open dialog. The `App`
// talks to whichever shell runs (a desktop window, a browser tab, none)
// only through this interface. Implementations are safe to call from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace shell {

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends event `name` with at most one payload to the page; dropped when
  // no page listens.
  virtual void Emit(std::string_view name, const std::optional<nlohmann::json>& payload) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Ends the shell's message loop; the shutdown hook runs afterwards.
  virtual void Quit() = 0;
  // Opens `url` in the user's default browser; the launcher's error.
  virtual base::Status OpenURL(std::string_view url) = 0;
  // The chosen file's path, "" when the user cancelled; the dialog's error.
  virtual base::Result<std::string> OpenFileDialog(std::string_view title) = 0;
  // Whether OpenFileDialog can show one; a browser tab on the user's
  // desktop cannot.
  virtual bool HasFileDialog() const { return true; }
};

}  // namespace shell
