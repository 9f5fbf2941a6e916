#include "platform/module.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

base::Result<void*> LoadModule(std::string_view path) {
  // Its own folder is searched for what it needs, not the current one.
  HMODULE module = ::LoadLibraryExW(win32::Widen(path).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!module) return std::unexpected(win32::LastError("load " + std::string(path)));
  return reinterpret_cast<void*>(module);
}

base::Result<void*> ModuleSymbol(void* module, const char* name) {
  FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(module), name);
  if (!symbol) return std::unexpected(win32::LastError(std::string("find ") + name));
  return reinterpret_cast<void*>(symbol);
}

}  // namespace platform
