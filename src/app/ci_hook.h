// The install self-test's view of the pipeline: a process-wide line
// function that the self-test sets while it runs; the pipeline hands it
// every progress line. Thread-safe.
#pragma once

#include <functional>
#include <string_view>

namespace app {

// Sets (or, with an empty function, clears) the hook.
void setCIInstallHook(std::function<void(std::string_view)> hook);
// Hands `line` to the hook when one is set.
void emitCILine(std::string_view line);

}  // namespace app
