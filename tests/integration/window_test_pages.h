// The window tests' own page, over the program's real bridge module, and
// the test program's entry that serves it: the hosted window's tests start
// this very executable as the window's process.
#pragma once

#include <string_view>

#include "assets/assets.h"

namespace desktoptest {

// The test page at "/index.html" (its script calls Echo, Fail, Report and,
// on "test:pick", Pick), the program's own assets for every other path.
const assets::Asset* WindowTestPages(std::string_view path);

}  // namespace desktoptest
