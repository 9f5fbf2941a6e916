#include "state.h"

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "lemonade/paths.h"
#include "platform/environment.h"

namespace standin {

base::Result<std::vector<RegistryModel>> LoadRegistry() {
  auto exe = platform::ExecutablePath();
  if (!exe) return std::unexpected(exe.error());
  const std::string path = base::JoinPath({base::DirName(*exe), "resources", "server_models.json"});
  auto text = base::ReadFile(path);
  if (!text) return std::unexpected(base::Error::Wrap("read model registry", text.error()));
  auto doc = base::ParseJSON(*text);
  // Malformed JSON and a valid non-object, such as an array, end in the same error.
  if (!doc || !doc->is_object()) return base::Failf("model registry {} is not a JSON object", path);
  std::vector<RegistryModel> models;
  for (const auto& [name, v] : doc->items()) {
    // Missing keys get fallbacks: an entry of {} becomes a "llamacpp" model of size 0 with no
    // labels.
    RegistryModel m{name, v.value("checkpoint", ""), v.value("recipe", "llamacpp"), v.value("size", 0.0),
                    v.value("suggested", false), v.value("labels", std::vector<std::string>{})};
    models.push_back(std::move(m));
  }
  return models;
}

std::optional<RegistryModel> FindModel(const std::vector<RegistryModel>& registry,
                                       const std::string& name) {
  // The match is exact and case-sensitive, and the caller gets a copy independent of the registry.
  const auto it = std::ranges::find(registry, name, &RegistryModel::name);
  if (it == registry.end()) return std::nullopt;
  return *it;
}

std::string HubDir() {
  return base::JoinPath({platform::UserProfileDir(), ".cache", "huggingface", "hub"});
}

std::string ModelDir(const std::string& name) {
  return base::JoinPath({HubDir(), "models--standin--" + name});
}

bool IsDownloaded(const std::string& name) {
  // Only existence is checked, so an empty model.gguf counts as downloaded.
  return base::Exists(base::JoinPath({ModelDir(name), "model.gguf"}));
}

std::string BackendDir(const std::string& backend) {
  return base::JoinPath({lemonade::LlamaCppBinDir(), backend});
}

std::vector<BackendRow> Backends() {
  auto llamacpp = [](const std::string& backend) {
    const bool installed =
        base::Exists(base::JoinPath({BackendDir(backend), platform::ExeName("llama-server")}));
    return BackendRow{"llamacpp", backend, installed ? "installed" : "installable",
                      installed ? "stand-in llama.cpp b0001" : "-"};
  };
  return {llamacpp("cpu"), llamacpp("vulkan"),
          {"llamacpp", "rocm", "unsupported", "needs an AMD GPU with ROCm"},
          {"ryzenai-llm", "npu", "unsupported", "needs a Ryzen AI NPU"}};
}

base::Status InitRuntimeConfig(const std::string& path) {
  // An existing file is never overwritten, which keeps the user's edits.
  if (base::Exists(path)) return {};
  auto exe = platform::ExecutablePath();
  if (!exe) return std::unexpected(exe.error());
  auto defaults = base::ReadFile(base::JoinPath({base::DirName(*exe), "resources", "defaults.json"}));
  if (!defaults) return std::unexpected(base::Error::Wrap("read defaults", defaults.error()));
  return base::WriteFileAtomic(path, *defaults);
}

RuntimeConfig LoadRuntimeConfig(const std::string& path) {
  RuntimeConfig config;
  auto text = base::ReadFile(path);
  if (!text) return config;
  auto doc = base::ParseJSON(*text);
  if (!doc || !doc->is_object()) return config;
  // Each key is checked by itself: {"ctx_size": "8192"} holds a string, so 4096 stays, yet a valid
  // backend is still read.
  if (auto it = doc->find("ctx_size"); it != doc->end() && it->is_number_integer()) {
    config.ctx_size = it->get<long long>();
  }
  if (auto it = doc->find("llamacpp"); it != doc->end() && it->is_object()) {
    if (auto b = it->find("backend"); b != it->end() && b->is_string()) config.backend = b->get<std::string>();
  }
  return config;
}

}  // namespace standin
