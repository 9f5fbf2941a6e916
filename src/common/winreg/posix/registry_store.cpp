// The Linux registry store: one JSON document per hive, {"<key path>":
// {"<value name>": text or number}}, value order kept.
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "common/winreg/winreg.h"
#include "platform/environment.h"

namespace winreg {
namespace {

using Json = nlohmann::ordered_json;

std::mutex storeMu;  // serialises read-modify-write of the store file

std::string storePath() {
  return base::JoinPath({platform::UserConfigDir(), "tolvane-nimbo-drovet", "registry", "HKCU.json"});
}

base::Result<Json> load() {
  auto text = base::ReadFile(storePath());
  if (!text) {
    if (text.error().Is(base::ErrNotExist)) return Json::object();
    return base::WrapErr("registry store", text.error());
  }
  Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return base::Failf("registry store {}: not a JSON object", storePath());
  return doc;
}

base::Status save(const Json& doc) {
  if (auto saved = base::WriteFileAtomic(storePath(), doc.dump(2) + "\n"); !saved) {
    return base::WrapErr("registry store", saved.error());
  }
  return {};
}

}  // namespace

base::Status Write(const UninstallEntry& entry) {
  std::lock_guard lock(storeMu);
  auto doc = load();
  if (!doc) return std::unexpected(doc.error());
  Json& key = (*doc)[UninstallKeyPath(entry.KeyName)];
  if (!key.is_object()) key = Json::object();
  for (const auto& [name, value] : UninstallValues(entry)) {
    std::visit([&](const auto& v) { key[name] = v; }, value);
  }
  return save(*doc);
}

base::Result<Values> ReadKey(std::string_view keyPath) {
  std::lock_guard lock(storeMu);
  auto doc = load();
  if (!doc) return std::unexpected(doc.error());
  const auto key = doc->find(std::string(keyPath));
  if (key == doc->end() || !key->is_object()) {
    return std::unexpected(base::Error::Wrap(std::string("registry key ") + std::string(keyPath), base::ErrNotExist));
  }
  Values out;
  for (const auto& [name, value] : key->items()) {
    if (value.is_string()) {
      out.emplace_back(name, value.get<std::string>());
    } else if (value.is_number_unsigned()) {
      out.emplace_back(name, value.get<std::uint32_t>());
    }
  }
  return out;
}

base::Status DeleteKey(std::string_view keyPath) {
  std::lock_guard lock(storeMu);
  auto doc = load();
  if (!doc) return std::unexpected(doc.error());
  if (doc->erase(std::string(keyPath)) == 0) return {};
  return save(*doc);
}

}  // namespace winreg
