#include "platform/module.h"

#include <dlfcn.h>

#include <string>

namespace platform {

base::Result<void*> LoadModule(std::string_view path) {
  // Its symbols stay its own: only the program's are shared with it.
  void* module = ::dlopen(std::string(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return base::Failf("load {}: {}", path, ::dlerror());
  return module;
}

base::Result<void*> ModuleSymbol(void* module, const char* name) {
  ::dlerror();
  void* symbol = ::dlsym(module, name);
  if (const char* error = ::dlerror()) return base::Failf("find {}: {}", name, error);
  if (!symbol) return base::Failf("find {}: not exported", name);
  return symbol;
}

}  // namespace platform
