/*
 * Looks up one artifact's pin in the release JSON and keeps a broken file apart from a missing
 * entry: the first is an error, the second an empty pin that NewScriptInstaller later refuses.
 */
#include "setup/release_data.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"

namespace setup {

base::Result<ArtifactPin> ReadArtifactPin(const std::string& path, std::string_view artifact) {
  auto text = base::ReadFile(path);
  if (!text) return base::WrapErr("release data", text.error());
  const auto doc = base::ParseJSONOrDiscarded(*text);
  if (!doc.is_object() || !doc.contains("artifacts") || !doc["artifacts"].is_object()) {
    return base::Failf("release data {}: damaged", path);
  }
  ArtifactPin pin;
  const std::string name(artifact);
  if (!doc["artifacts"].contains(name) || !doc["artifacts"][name].is_object()) return pin;
  const auto& entry = doc["artifacts"][name];
  // A digest that is not 64 characters long is dropped as if absent, which leaves the publisher as
  // the only pin; the characters themselves are not examined.
  if (const auto sha = entry.find("sha256"); sha != entry.end() && sha->is_string() && sha->get<std::string>().size() == 64) {
    pin.sha256 = sha->get<std::string>();
  }
  if (const auto who = entry.find("publisher"); who != entry.end() && who->is_string()) {
    pin.publisher = who->get<std::string>();
  }
  if (const auto standIn = entry.find("stand_in"); standIn != entry.end() && standIn->is_boolean()) {
    pin.standIn = standIn->get<bool>();
  }
  return pin;
}

}  // namespace setup
