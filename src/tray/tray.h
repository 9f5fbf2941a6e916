// The notification-area icon and its menu, as the tray controller sees it:
// an icon with a tooltip, items (title, tooltip, enabled, checked,
// visible, under a parent item's submenu or at the top), separators, click
// notifications and quit. Linux: a StatusNotifierItem with its menu over
// D-Bus (Ayatana AppIndicator), served by the GTK main loop that runs the
// window. Windows: Shell_NotifyIcon with a popup menu on a hidden window.
//
// Thread safety: every operation may be called from any thread; the
// implementation hands the work to the thread that owns the tray, in the
// order of the calls. The callbacks run on that thread and must not block.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tray {

// Names an item for the tray's life; assigned by Add at once.
using ItemId = int;

struct Item {
  std::string title;
  std::string tooltip;
  bool checkable = false;  // a check item (ticked when `checked`)
  bool checked = false;
  std::optional<ItemId> parent;  // in this item's submenu; top level when empty
};

struct Callbacks {
  std::function<void()> ready;          // the tray can take items; once
  std::function<void()> exit;           // the tray went away after Quit; once
  std::function<void(ItemId)> clicked;  // the user chose an item
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Registers the icon with the notification area. Called on the thread
  // that will run the shell's loop, before the loop runs.
  virtual base::Status Start(Callbacks callbacks) = 0;
  // The program's application icon.
  virtual void SetIcon() = 0;
  virtual void SetTooltip(std::string_view tooltip) = 0;
  virtual ItemId Add(const Item& item) = 0;
  virtual void AddSeparator() = 0;
  virtual void SetTitle(ItemId id, std::string_view title) = 0;
  virtual void SetEnabled(ItemId id, bool enabled) = 0;
  virtual void SetChecked(ItemId id, bool checked) = 0;
  virtual void SetVisible(ItemId id, bool visible) = 0;
  // Removes the icon; the exit callback follows. Later calls do nothing.
  virtual void Quit() = 0;
};

// Whether the tray runs on the window's loop (Linux: the GTK loop), and so
// exists only beside the window; a tray with a thread of its own
// (Windows) is there whatever carries the pages.
bool NeedsWindowLoop();

// The tray of this desktop, or nullptr with the reason (no notification
// area service to talk to) in `whyNot`.
std::shared_ptr<Tray> NewSystemTray(std::string* whyNot);

}  // namespace tray
