// The agent's configuration file (openclaw.json), rewritten before every
// gateway start. The program's settings are laid over whatever the file
// holds in three strengths: managed keys are always overwritten, security
// defaults are only written where the user has set nothing, and the tool
// capabilities are recomputed from the assistant mode. Everything else in
// the file is kept. The file holds the gateway's access token, so it is
// readable by its owner only. Not locked: callers write it while the
// gateway is stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "openclaw/gateway.h"
#include "openclaw/paths.h"

namespace openclaw {

inline const base::Error ErrEmptyDefaultModel = base::Error::Fixed(
    "openclaw: WriteConfig defaultModel is empty (would force OpenClaw fallback to first "
    "installed model)");

// The chat adapter, which the agent uses as its model provider.
inline constexpr std::string_view kAdapterBaseURL = "http://127.0.0.1:13901/api/v1";
// Sent as the provider's key; the local server does not check it.
inline constexpr std::string_view kProviderAPIKey = "tolvane-local";

// Where the agent reaches the adapter and where the gateway listens; the
// defaults are the program's fixed ports (tests use free ones).
struct ConfigEndpoints {
  std::string adapterBaseURL{kAdapterBaseURL};
  int gatewayPort = kGatewayPort;
};

// What one write needs from the settings.
struct ConfigInputs {
  std::string backend;
  std::string defaultModel;
  std::string toolMode;
  bool unlockAgentTools = false;
  bool allowWebSearch = false;
};

base::Status WriteConfig(std::string_view backend, std::string_view defaultModel,
                         std::string_view toolMode, bool unlockAgentTools, bool allowWebSearch,
                         const Paths& paths, const ConfigEndpoints& endpoints = {});

// The gateway's token is replaced when it may have been seen by someone
// else: the configuration file was readable by other users, or no mark
// beside it ("gateway-token.private", written with the file) says that
// this program has only ever handed the token out privately; versions
// before it gave the token to the browser on its command line.
std::string gatewayTokenMarkPath(const Paths& paths);
bool gatewayTokenExposed(const Paths& paths);

// <AppDir>/workspace; without AppDir, two levels above ConfigPath joined
// with "workspace"; "" when neither is known.
std::string workspacePath(const Paths& paths);

// The provider id the configuration names: "lemonade" for every backend.
std::string providerForBackend(std::string_view backend);

// The address that opens the agent's page with the gateway's token (the
// page keeps it for the tab and drops it from the address bar); the bare
// address when the file holds no token.
std::string GatewayPageURL(const Paths& paths, std::string_view baseURL = kGatewayBaseURL);

// The steps of a write, in order of use.
// The existing document; nullopt when missing or not a JSON object (then
// copied to <path>.invalid.bak). A file that exists but cannot be read is
// an error, so that it is never replaced blindly.
base::Result<std::optional<nlohmann::json>> loadExistingConfig(std::string_view path);
// The managed keys for these inputs; `token` is the gateway's token.
nlohmann::json drovetManagedOverlay(const ConfigInputs& in, const Paths& paths,
                                    const ConfigEndpoints& endpoints, std::string_view token);
void seedChannels(nlohmann::json& tree);
void seedSecurityDefaults(nlohmann::json& tree, const Paths& paths);
// Overlay, channels, security defaults and capability posture over `tree`
// (an empty object when there was no document).
void applyManagedConfig(nlohmann::json& tree, const ConfigInputs& in, const Paths& paths,
                        const ConfigEndpoints& endpoints, std::string_view token);
// The token already in the document, when it is a non-empty text.
std::optional<std::string> existingGatewayToken(const nlohmann::json& tree);

}  // namespace openclaw
