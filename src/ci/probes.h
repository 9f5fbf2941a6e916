// One hop of the stack each: a TCP port, the model list of the LLM server
// (or of the adapter), a streamed chat through the adapter, and a whole
// agent turn through the agent's command line. Probes never fail as
// functions: every problem is a "fail" or "warn" record with the reason.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"

#include "ci/records.h"

namespace ci {

HopRecord ProbePortListening(std::string_view host, int port, std::chrono::milliseconds timeout);
// `headers` go with the request (the server's key, where it asks for one).
HopRecord ProbeLemonadeModelsAt(std::string_view baseURL, std::string_view target, const net::Headers& headers = {});
HopRecord ProbeAdapterChatAt(std::string_view baseURL, std::string_view model, int timeoutSeconds);
HopRecord ProbeOpenclawAgent(const std::string& nodeExe, const std::string& entryScript, const std::string& message,
                             const std::vector<std::string>& environment, int timeoutSeconds);

// The agent's answer in its --json output (see the .cpp for the order of
// preference); nullopt when there is none.
std::optional<std::string> parseAgentReply(std::string_view output);

// Whether an agent's reply is an error the agent relayed instead of an
// answer: a leading HTTP status of 4xx or 5xx, "is not downloaded", or a
// text that starts with "error" or carries an "error" field.
bool replyIsAnError(std::string_view reply);

// <home>/.openclaw/agents/main/sessions, or "" when the home is unknown.
std::string probeSessionDir();

}  // namespace ci
