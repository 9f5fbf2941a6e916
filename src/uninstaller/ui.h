// How the uninstaller talks to the person running it: message boxes and
// the progress window. Windows: MessageBoxW and the shell's progress
// dialog. Linux: GTK dialogs and a small progress window when a display
// is there, otherwise prompts and progress lines on the terminal.
#pragma once

#include <memory>
#include <string_view>

#include "uninstaller/progress.h"

namespace uninstaller {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // OK and Cancel with the question icon; true for OK.
  virtual bool Confirm(std::string_view caption, std::string_view text) = 0;
  // OK only, with the warning icon; returns when it is pressed.
  virtual void Alert(std::string_view caption, std::string_view text) = 0;
};

// The dialogs of this session (call on the main thread).
std::unique_ptr<Dialogs> NewDialogs();
// The progress window of this session; nullptr when none can be shown.
std::unique_ptr<ProgressWindow> NewProgressWindow();

}  // namespace uninstaller
