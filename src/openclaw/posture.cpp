/*
 * Decides which tools the agent may use from the mode and two switches, and writes the decision
 * into the configuration tree. assertCapabilityPosture brings it together: it reduces the mode to
 * one of three, looks for a search key, then sets the deny list, the browser, web search and the
 * extra allowed tools so that they agree with one another.
 */
#include "openclaw/posture.h"

#include "base/utf8.h"
#include "openclaw/config_tree.h"
#include "platform/environment.h"

namespace openclaw {
namespace {

constexpr std::string_view kSearchKeyVariables[] = {"BRAVE_API_KEY", "PERPLEXITY_API_KEY",
                                                    "WEB_SEARCH_KEY", "OPENROUTER_API_KEY"};
constexpr std::string_view kSearchProviders[] = {"brave", "perplexity", "gemini", "grok", "kimi"};

bool isBlank(std::string_view text) { return base::TrimSpace(text).empty(); }

// A key counts only as a string with more than white space in it; a number or "  " is treated as
// absent.
bool apiKeyPresent(const nlohmann::json& object) {
  auto it = object.find("apiKey");
  return it != object.end() && it->is_string() && !isBlank(it->get_ref<const std::string&>());
}

}  // namespace

const std::vector<std::string>& lightModeDeny() {
  static const std::vector<std::string> deny = {
      "read",          "write",          "edit",          "apply_patch",      "exec",
      "process",       "web_search",     "web_fetch",     "memory_search",    "memory_get",
      "sessions_list", "sessions_history", "sessions_send", "sessions_spawn", "subagents",
      "session_status", "browser",       "canvas",        "message",          "cron",
      "gateway",       "nodes",          "agents_list",   "image",            "tts"};
  return deny;
}

// The match is exact, so "Chat" or an empty string comes out as "full". Applying it to its own
// result changes nothing, which is why composeToolsDeny can be given a mode already reduced.
std::string effectiveMode(std::string_view toolMode) {
  if (toolMode == "chat" || toolMode == "read") return std::string(toolMode);
  return "full";
}

std::vector<std::string> composeToolsDeny(std::string_view mode, bool unlockAgentTools,
                                          bool allowWebSearch) {
  // In the light modes both switches are ignored.
  if (effectiveMode(mode) != "full") return lightModeDeny();
  // With both switches off the list is exec, process, browser; with both on it is empty.
  std::vector<std::string> deny;
  if (!unlockAgentTools) deny.insert(deny.end(), {"exec", "process"});
  if (!allowWebSearch) deny.emplace_back("browser");
  return deny;
}

bool webSearchKeyConfigured(const nlohmann::json& tree) {
  // One variable that is not blank settles it, and the tree is then not consulted.
  for (std::string_view name : kSearchKeyVariables) {
    if (!isBlank(platform::GetEnvOr(name))) return true;
  }
  const nlohmann::json* search = findPath(tree, {"tools", "web", "search"});
  if (!search || !search->is_object()) return false;
  if (apiKeyPresent(*search)) return true;
  for (std::string_view provider : kSearchProviders) {
    auto it = search->find(provider);
    if (it != search->end() && it->is_object() && apiKeyPresent(*it)) return true;
  }
  return false;
}

void assertCapabilityPosture(nlohmann::json& tree, std::string_view mode, bool unlockAgentTools,
                             bool allowWebSearch) {
  const std::string effective = effectiveMode(mode);
  // In "chat" mode web and key are both false whatever the switch says. In "full" mode with the
  // switch on but no key, the browser is on, web search is off and alsoAllow holds just web_fetch.
  const bool web = allowWebSearch && effective == "full";
  const bool key = web && webSearchKeyConfigured(tree);
  setLeaf(tree, {"tools", "deny"}, composeToolsDeny(effective, unlockAgentTools, allowWebSearch));
  setLeaf(tree, {"browser", "enabled"}, web);
  setLeaf(tree, {"tools", "web", "search", "enabled"}, key);
  std::vector<std::string> also;
  if (key) also.emplace_back("web_search");
  if (web) also.emplace_back("web_fetch");
  setLeaf(tree, {"tools", "alsoAllow"}, also);
}

}  // namespace openclaw
