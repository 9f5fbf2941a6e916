/*
 * Loads the desktop module that sits beside the running executable and hands out its table,
 * turning a failure at any step into an error.
 */
#include "base/files.h"
#include "gtkdesktop/desktop_module.h"
#include "platform/environment.h"
#include "platform/module.h"

namespace gtkdesktop {
namespace {

base::Result<const DesktopModule*> load() {
  auto exe = platform::ExecutablePath();
  if (!exe) return base::WrapErr("desktop module", exe.error());
  const std::string path = base::JoinPath({base::DirName(*exe), std::string(kModuleFile)});
  auto module = platform::LoadModule(path);
  if (!module) return base::WrapErr("desktop module", module.error());
  auto entry = platform::ModuleSymbol(*module, kEntryName);
  if (!entry) return base::WrapErr("desktop module", entry.error());
  const DesktopModule* table = reinterpret_cast<EntryFunction>(*entry)();
  // Checked before the table leaves load(), because callers read its fields by this build's
  // layout.
  if (!table || table->abi != kModuleAbi) {
    return base::Failf("desktop module: {} is from another build", path);
  }
  return table;
}

}  // namespace

base::Result<const DesktopModule*> LoadDesktopModule() {
  // Runs load() once, on the first call; a failure is kept as well, so later calls don't retry.
  static const base::Result<const DesktopModule*> loaded = load();
  return loaded;
}

}  // namespace gtkdesktop
