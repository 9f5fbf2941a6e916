#include "setup/release_data.h"

#include <nlohmann/json.hpp>

#include "base/files.h"

namespace setup {

base::Result<std::string> PinnedSHA256(const std::string& path, std::string_view artifact) {
  auto text = base::ReadFile(path);
  if (!text) return base::WrapErr("release data", text.error());
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  const std::string name(artifact);
  if (!doc.is_object() || !doc.contains("artifacts") || !doc["artifacts"].is_object() ||
      !doc["artifacts"].contains(name) || !doc["artifacts"][name].is_object()) {
    return base::Failf("release data {}: no entry for {}", path, artifact);
  }
  const auto& sha = doc["artifacts"][name]["sha256"];
  if (!sha.is_string() || sha.get<std::string>().size() != 64) {
    return base::Failf("release data {}: no SHA-256 for {}", path, artifact);
  }
  return sha.get<std::string>();
}

}  // namespace setup
