/*
 * Loads the tray and window modules from the running executable's own directory, tries each at
 * most once per process, and hands out the table that the module's entry function returns.
 */
#include <atomic>

#include "base/files.h"
#include "gtkdesktop/desktop_module.h"
#include "platform/environment.h"
#include "platform/module.h"

namespace gtkdesktop {
namespace {

template <typename Table>
base::Result<const Table*> load(std::string_view file, const char* entryName) {
  auto path = ModulePath(file);
  if (!path) return base::WrapErr("desktop module", path.error());
  auto module = platform::LoadModule(*path);
  if (!module) return base::WrapErr("desktop module", module.error());
  auto entry = platform::ModuleSymbol(*module, entryName);
  if (!entry) return base::WrapErr("desktop module", entry.error());
  const Table* table = reinterpret_cast<const Table* (*)()>(*entry)();
  // The symbol's cast is unchecked, so this comparison is what ties the table's layout to this
  // program; a null table gets the same error before abi is read.
  if (!table || table->abi != kModuleAbi) return base::Failf("desktop module: {} is from another build", *path);
  return table;
}

std::atomic<const TrayModule*> loadedTray{nullptr};

}  // namespace

// With the executable at /opt/app/tool, "x.so" gives /opt/app/x.so, whatever the working
// directory.
base::Result<std::string> ModulePath(std::string_view file) {
  auto exe = platform::ExecutablePath();
  if (!exe) return std::unexpected(exe.error());
  return base::JoinPath({base::DirName(*exe), std::string(file)});
}

base::Result<const TrayModule*> LoadTrayModule() {
  // Concurrent first callers wait for one load, and its result is kept: a failure is returned
  // again, not retried.
  static const base::Result<const TrayModule*> loaded = [] {
    auto table = load<TrayModule>(kTrayModuleFile, kTrayEntryName);
    if (table) loadedTray = *table;
    return table;
  }();
  return loaded;
}

base::Result<const WindowModule*> LoadWindowModule() {
  static const base::Result<const WindowModule*> loaded = load<WindowModule>(kWindowModuleFile, kWindowEntryName);
  return loaded;
}

// Never starts a load: null until LoadTrayModule has succeeded, and still null after it failed.
const TrayModule* LoadedTrayModule() { return loadedTray.load(); }

}  // namespace gtkdesktop
