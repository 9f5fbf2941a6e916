// The LLM server's API key: a fresh random one for each run of the
// program, so that only the program (and the adapter in front of the
// server, for the agent) talks to the server; any other program or web
// page on the machine is refused. The key lives in the program's memory;
// the server and its command-line tool get it in the environment they are
// started with (LEMONADE_API_KEY), and no other child ever does: not the
// agent, the browser, the web view or a probe.
//
// Thread safety: every function may be called from any thread; the key
// is guarded by a lock of this file's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http.h"

namespace lemonade {

inline constexpr std::string_view kAPIKeyVariable = "LEMONADE_API_KEY";

// Makes a fresh key this run's, for the server and tool started from now
// on. Called once at start-up.
base::Status UseFreshAPIKey();
// Makes `key` this run's ("" for none: the server then asks for none).
void UseAPIKey(std::string key);
// This run's key; "" when none was set.
std::string APIKey();
// Adds "Authorization: Bearer <key>" when there is a key.
void AddAPIKey(net::Headers& headers);
// The environment for the server and its tool: ours, with
// LEMONADE_API_KEY set to this run's key (or taken out when there is
// none).
std::vector<std::string> ServerEnvironment();

}  // namespace lemonade
