// The agent's tool capabilities for each assistant mode: which tools are
// denied, whether the browser and web search are on, which tools are
// allowed on top of the profile. Recomputed on every configuration write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace openclaw {

// The deny list of the light modes ("chat" and "read"), in order.
const std::vector<std::string>& lightModeDeny();

// "chat" and "read" stay as they are; anything else is "full".
std::string effectiveMode(std::string_view toolMode);

std::vector<std::string> composeToolsDeny(std::string_view mode, bool unlockAgentTools,
                                          bool allowWebSearch);

// A web search key in the environment or in tools.web.search.
bool webSearchKeyConfigured(const nlohmann::json& tree);

// Writes tools.deny, browser.enabled, tools.web.search.enabled and
// tools.alsoAllow for the mode; a key under a non-object value is skipped.
void assertCapabilityPosture(nlohmann::json& tree, std::string_view mode, bool unlockAgentTools,
                             bool allowWebSearch);

}  // namespace openclaw
