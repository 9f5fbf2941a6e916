// The LLM server's API key: a fresh random one for each run of the
// program, so that only the program (and the adapter in front of the
// server, for the agent) talks to the server; any other program or web
// page on the machine is refused. The server and its command-line tool
// read the key from the environment they inherit (LEMONADE_API_KEY); the
// agent's isolated environment never carries it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"

namespace lemonade {

inline constexpr std::string_view kAPIKeyVariable = "LEMONADE_API_KEY";

// Sets a fresh key in this process's environment, for the server and tool
// it starts from now on. Called once at start-up, before other threads
// read the environment.
base::Status UseFreshAPIKey();
// This run's key; "" when none was set (the server then asks for none).
std::string APIKey();
// Adds "Authorization: Bearer <key>" when there is a key.
void AddAPIKey(net::Headers& headers);

}  // namespace lemonade
