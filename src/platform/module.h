// Code loaded into the program at run time: a module (a shared library of
// ours) opened by path and an entry point looked up in it by name. A
// module stays loaded until the process ends.
#pragma once

#include <string_view>

#include "base/error.h"

namespace platform {

// Opens the module at `path`, resolving all of its references now, so that
// a module that cannot run fails here with the loader's reason.
base::Result<void*> LoadModule(std::string_view path);

// The address of the exported `name` in a module LoadModule opened.
base::Result<void*> ModuleSymbol(void* module, const char* name);

}  // namespace platform
