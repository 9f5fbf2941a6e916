// The program in the desktop's application menu. Linux: an XDG desktop
// entry ($XDG_DATA_HOME/applications/<id>.desktop, else
// ~/.local/share/applications). Windows lists the program through its
// Apps & Features entry, so there these do nothing.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

struct MenuEntry {
  std::string id;       // file name without ".desktop"
  std::string name;     // shown in the menu
  std::string comment;  // shown as the tooltip
  std::string exe;      // started without arguments
  std::string icon;     // absolute path of a PNG, or ""
};

base::Status AddMenuEntry(const MenuEntry& entry);
// Succeeds when there is none.
base::Status RemoveMenuEntry(std::string_view id);
// Where the entry `id` lives ("" on Windows).
std::string MenuEntryPath(std::string_view id);

}  // namespace platform
