// The typed client of the LLM server's REST endpoints: health and version,
// the model list, the effective runtime configuration (context size and
// llama.cpp backend), setting it at run time, unloading and shutdown.
// Stateless: one instance is shared by every thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "lemonade/upstream.h"

namespace lemonade {

// Nothing answered: every transport failure wraps this error.
inline const base::Error ErrUnavailable = base::Error::Fixed("lemonade unavailable");
// The server answered 401: it was started with another key (an earlier
// run's server, or someone else's).
inline const base::Error ErrForeignKey = base::Error::Fixed("the LLM server on this port wants another key");
// A server the user runs is theirs: the client sends it no request that
// changes it (settings, unload, shut down), whoever asks.
inline const base::Error ErrNotOurServer =
    base::Error::Fixed("the LLM server is the user's own; the program changes nothing on it");

struct LoadedRecipeOptions {
  std::int64_t CtxSize = 0;
  bool operator==(const LoadedRecipeOptions&) const = default;
};

struct LoadedRecord {
  std::string ModelName;
  std::string Recipe;
  std::string Device;
  std::string BackendURL;
  LoadedRecipeOptions RecipeOptions;
  bool operator==(const LoadedRecord&) const = default;
};

struct Health {
  std::string Status;
  std::string Version;
  std::string ModelLoaded;
  std::vector<LoadedRecord> AllModelsLoaded;
  bool operator==(const Health&) const = default;
};

struct Model {
  std::string ID;
  std::string Checkpoint;
  std::string Recipe;
  std::vector<std::string> Labels;
  double SizeGB = 0;
  bool Downloaded = false;
  bool Suggested = false;
  bool operator==(const Model&) const = default;
};

// The record as the pages receive it: "labels" left out when empty and
// "suggested" when false.
nlohmann::ordered_json ToJSON(const Model& m);

class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<std::int64_t> EffectiveCtxSize(const base::Context& ctx) = 0;
  virtual base::Result<std::string> EffectiveLlamaCppBackend(const base::Context& ctx) = 0;
  virtual base::Result<Health> GetHealth(const base::Context& ctx) = 0;
  virtual base::Result<std::vector<Model>> ListModels(const base::Context& ctx) = 0;
  virtual base::Status RequestShutdown(const base::Context& ctx) = 0;
  virtual base::Status SetCtxSize(const base::Context& ctx, std::int64_t n) = 0;
  virtual base::Status SetLlamaCppBackend(const base::Context& ctx, std::string_view backend) = 0;
  virtual base::Status Unload(const base::Context& ctx) = 0;
  virtual base::Result<std::string> Version(const base::Context& ctx) = 0;
};

// The HTTP client for the server at `base_url` (API under "/api/v1", 3 s
// per request on top of the caller's context).
std::shared_ptr<Client> New(std::string_view base_url);
// The client for whatever server `upstream` names at each request (routes
// of its dialect; a server without a health route is healthy when it
// lists its models, all of which count as downloaded).
std::shared_ptr<Client> New(std::shared_ptr<UpstreamSource> upstream);

}  // namespace lemonade
