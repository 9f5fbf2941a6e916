/*
 * Prepares the agent's JSON configuration, writes it to disk and reads the gateway token back for
 * the page address. WriteConfig drives a write: it loads the old document, settles the token, lets
 * applyManagedConfig edit the tree in memory and then writes the file, followed by a mark beside
 * it. That mark and the file's permissions are the state shared between runs, because they decide
 * whether the next write keeps the token. GatewayPageURL reads the same file separately and
 * changes nothing.
 */
#include "openclaw/config.h"

#include <cctype>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "openclaw/config_tree.h"
#include "openclaw/posture.h"
#include "platform/files.h"
#include "platform/random.h"

namespace openclaw {
namespace {

using nlohmann::json;

constexpr std::string_view kProviderID = "lemonade";
constexpr std::string_view kChannels[] = {"whatsapp", "telegram", "discord", "slack", "signal"};
// The text is twice as long: 32 bytes give 64 hex digits.
constexpr std::size_t kTokenBytes = 32;

// A fresh gateway token: 32 random bytes as lower-case hex.
base::Result<std::string> newGatewayToken() { return platform::SecureRandomHex(kTokenBytes); }

// `text` safe inside an address fragment: unreserved characters stay,
// everything else is percent-encoded.
std::string percentEncode(std::string_view text) {
  std::string out;
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values. "a b&c"
  // becomes "a%20b%26c".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

std::string workspacePath(const Paths& paths) {
  if (!paths.AppDir.empty()) return base::JoinPath({paths.AppDir, "workspace"});
  if (paths.ConfigPath.empty()) return "";
  return base::JoinPath({base::DirName(base::DirName(paths.ConfigPath)), "workspace"});
}

std::string providerForBackend(std::string_view) { return std::string(kProviderID); }

base::Result<std::optional<json>> loadExistingConfig(std::string_view path) {
  auto text = base::ReadFile(path);
  if (!text) {
    if (text.error().Is(base::ErrNotExist)) return std::optional<json>();
    return base::WrapErr("read existing config", text.error());
  }
  json tree = base::ParseJSONOrDiscarded<json>(*text);
  // Text that does not parse and valid JSON of another kind, such as [1, 2], both go on to the
  // backup below. WriteConfig then starts from an empty object, so a token in the broken file is
  // not carried over.
  if (tree.is_object()) return std::optional<json>(std::move(tree));
  // Keep the user's broken file next to the fresh one (private, as it may
  // hold keys); a failed backup does not stop the write.
  (void)base::WriteFileAtomic(std::string(path) + ".invalid.bak", *text);
  return std::optional<json>();
}

// Built as a separate tree for mergeInto, which merges objects key by key but replaces lists
// whole. After a switch from model A to B, the provider's list therefore holds B alone, while
// agents.defaults.models, an object keyed by model, keeps "lemonade/A" beside "lemonade/B".
json drovetManagedOverlay(const ConfigInputs& in, const Paths& paths,
                          const ConfigEndpoints& endpoints, std::string_view token) {
  const std::string provider = providerForBackend(in.backend);
  const std::string modelRef = fmt::format("{}/{}", provider, in.defaultModel);
  json overlay = {
      {"models",
       {{"mode", "replace"},
        {"providers",
         {{provider,
           {{"baseUrl", endpoints.adapterBaseURL},
            {"apiKey", kProviderAPIKey},
            {"auth", "api-key"},
            {"api", "openai-completions"},
            {"models", json::array({{{"id", in.defaultModel}, {"name", in.defaultModel}}})}}}}}}},
      {"agents",
       {{"defaults",
         {{"model", modelRef},
          {"thinkingDefault", "off"},
          {"models", {{modelRef, {{"streaming", true}}}}}}}}},
      {"gateway",
       {{"mode", "local"},
        {"port", endpoints.gatewayPort},
        {"bind", "loopback"},
        {"auth", {{"mode", "token"}, {"token", token}}}}},
      {"plugins", {{"enabled", true}}},
      {"diagnostics", {{"enabled", false}}},
      {"update", {{"checkOnStart", false}, {"auto", {{"enabled", false}}}}},
      // Every port is loopback-only; the agent must not announce itself on
      // the local network either.
      {"discovery", {{"mdns", {{"mode", "off"}}}}},
  };
  // The agent's own log (conversation traces) stays in the user's data
  // folder instead of the shared temporary folder.
  if (!paths.AppDir.empty()) {
    overlay["logging"] = {{"file", base::JoinPath({paths.AppDir, "logs", "openclaw.log"})}};
  }
  return overlay;
}

// Needs `tree` to be an object. A "channels" value of another type is replaced, unlike odd values
// under "tools", which stop seedLeaf. Inside the object an existing entry stays as it is, so a
// channel the user enabled remains enabled.
void seedChannels(json& tree) {
  auto it = tree.find("channels");
  if (it == tree.end() || !it->is_object()) {
    tree["channels"] = json::object();
    it = tree.find("channels");
  }
  for (std::string_view channel : kChannels) {
    if (!it->contains(channel)) (*it)[std::string(channel)] = {{"enabled", false}};
  }
}

void seedSecurityDefaults(json& tree, const Paths& paths) {
  // The results of these calls are ignored on purpose: false means that the user's own value, even
  // null, was left in place.
  seedLeaf(tree, {"tools", "fs", "workspaceOnly"}, true);
  seedLeaf(tree, {"tools", "profile"}, "minimal");
  seedLeaf(tree, {"tools", "exec", "security"}, "deny");
  seedLeaf(tree, {"tools", "exec", "ask"}, "always");
  seedLeaf(tree, {"tools", "exec", "applyPatch", "workspaceOnly"}, true);
  seedLeaf(tree, {"tools", "agentToAgent", "enabled"}, false);
  seedLeaf(tree, {"tools", "elevated", "enabled"}, false);
  if (std::string workspace = workspacePath(paths); !workspace.empty()) {
    seedLeaf(tree, {"agents", "defaults", "workspace"}, workspace);
  }
}

void applyManagedConfig(json& tree, const ConfigInputs& in, const Paths& paths,
                        const ConfigEndpoints& endpoints, std::string_view token) {
  // Assigning by key to a list or a text makes nlohmann::json throw, so another kind of document
  // gives way to an empty object first.
  if (!tree.is_object()) tree = json::object();
  mergeInto(tree, drovetManagedOverlay(in, paths, endpoints, token));
  seedChannels(tree);
  seedSecurityDefaults(tree, paths);
  // Nothing edits the tree after this step, so the capabilities it sets are the ones that reach
  // the file.
  assertCapabilityPosture(tree, in.toolMode, in.unlockAgentTools, in.allowWebSearch);
}

std::optional<std::string> existingGatewayToken(const json& tree) {
  const json* token = findPath(tree, {"gateway", "auth", "token"});
  if (!token || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return token->get<std::string>();
}

base::Status WriteConfig(std::string_view backend, std::string_view defaultModel,
                         std::string_view toolMode, bool unlockAgentTools, bool allowWebSearch,
                         const Paths& paths, const ConfigEndpoints& endpoints) {
  // Checked before anything touches the disk; the model reference would otherwise end up as
  // "lemonade/" with no model.
  if (defaultModel.empty()) return std::unexpected(ErrEmptyDefaultModel);
  if (auto made = base::MakeDirs(base::DirName(paths.ConfigPath)); !made) {
    return base::WrapErr("mkdir config dir", made.error());
  }
  auto existing = loadExistingConfig(paths.ConfigPath);
  if (!existing) return std::unexpected(existing.error());
  json tree = existing->value_or(json::object());

  std::string token;
  const std::string privateMark = gatewayTokenMarkPath(paths);
  // Exposure has to be judged before the write below replaces the file whose permissions it looks
  // at. A first run has no token and takes the other branch, as does a file without the mark.
  if (auto kept = existingGatewayToken(tree); kept && !gatewayTokenExposed(paths)) {
    token = *kept;
  } else {
    auto fresh = newGatewayToken();
    if (!fresh) return base::WrapErr("gateway token", fresh.error());
    token = *fresh;
  }
  const ConfigInputs in{.backend = std::string(backend),
                        .defaultModel = std::string(defaultModel),
                        .toolMode = std::string(toolMode),
                        .unlockAgentTools = unlockAgentTools,
                        .allowWebSearch = allowWebSearch};
  applyManagedConfig(tree, in, paths, endpoints, token);
  // The configuration goes first and the mark second. Were the mark written first and this write
  // then failed, an old exposed token would pass for a private one on the next run. If the mark
  // fails instead, the next run just replaces the token again.
  if (auto written = base::WriteFileAtomic(paths.ConfigPath, base::SortedFileJSON(tree) + "\n"); !written) {
    return written;
  }
  if (base::Exists(privateMark)) return {};
  return base::WriteFileAtomic(privateMark, "The gateway token in openclaw.json has only been handed out privately.\n");
}

std::string gatewayTokenMarkPath(const Paths& paths) {
  return base::JoinPath({base::DirName(paths.ConfigPath), "gateway-token.private"});
}

bool gatewayTokenExposed(const Paths& paths) {
  return !base::Exists(gatewayTokenMarkPath(paths)) || platform::ReadableByOthers(paths.ConfigPath);
}

std::string GatewayPageURL(const Paths& paths, std::string_view baseURL) {
  auto text = base::ReadFile(paths.ConfigPath);
  if (!text) return std::string(baseURL);
  const json tree = base::ParseJSONOrDiscarded<json>(*text);
  const auto token = existingGatewayToken(tree);
  if (!token) return std::string(baseURL);
  // The token sits after '#', a part of the address that browsers do not send to the server.
  // `baseURL` must come without a trailing slash, since one is added here.
  return fmt::format("{}/#token={}", baseURL, percentEncode(*token));
}

}  // namespace openclaw
