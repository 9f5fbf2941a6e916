// What the stand-in LLM server and its tool share, kept where the real
// server keeps it: the model registry beside the tool
// (resources/server_models.json), downloaded models in the Hugging Face
// cache layout, llama.cpp backends under ~/.cache/lemonade/bin/llamacpp,
// and config.json with "ctx_size" and "llamacpp"."backend".
// A test and demo aid; the program never depends on it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace standin {

struct RegistryModel {
  std::string name;
  std::string checkpoint;
  std::string recipe;
  double size = 0;
  bool suggested = false;
  std::vector<std::string> labels;
};

// The registry beside the running executable, in name order.
base::Result<std::vector<RegistryModel>> LoadRegistry();
std::optional<RegistryModel> FindModel(const std::vector<RegistryModel>& registry,
                                       const std::string& name);

std::string HubDir();                            // ~/.cache/huggingface/hub
std::string ModelDir(const std::string& name);   // hub/models--standin--<name>
bool IsDownloaded(const std::string& name);

struct BackendRow {
  std::string recipe, backend, status, message;
};
// The backends table as this machine sees it (installed when the folder
// with a llama-server executable exists).
std::vector<BackendRow> Backends();
std::string BackendDir(const std::string& backend);  // ~/.cache/lemonade/bin/llamacpp/<backend>

struct RuntimeConfig {
  long long ctx_size = 4096;
  std::string backend;  // "" lets the server pick
};
// The config.json at `path` over the defaults (a missing file gives
// defaults).
RuntimeConfig LoadRuntimeConfig(const std::string& path);
// As the real server does at its first start: a missing config.json at
// `path` begins as a copy of resources/defaults.json beside the program.
base::Status InitRuntimeConfig(const std::string& path);

}  // namespace standin
