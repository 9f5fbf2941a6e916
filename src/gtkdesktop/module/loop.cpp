// Work handed to the GTK loop of the module's process.
#include <glib.h>

#include <memory>

#include "gtkdesktop/module/module_parts.h"

namespace gtkdesktop {

void RunOnLoop(std::function<void()> f) {
  auto* heap = new std::function<void()>(std::move(f));
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
        (*fn)();
        return G_SOURCE_REMOVE;
      },
      heap);
}

}  // namespace gtkdesktop
