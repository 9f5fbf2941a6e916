// The Linux registry store: one JSON document per hive, {"<key path>":
// {"<value name>": text or number}}, value order kept.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "common/winreg/winreg.h"
#include "platform/environment.h"

namespace winreg {
namespace {

using Json = nlohmann::ordered_json;

std::mutex storeMu;  // serialises read-modify-write of the store file

std::string storeDir() { return base::JoinPath({platform::UserConfigDir(), "tolvane-nimbo-drovet", "registry"}); }

// Without an argument this is the current user's file. save and DeleteKey rely on that default, so
// the machine hive is read but not written here.
std::string storePath(Hive hive = Hive::kCurrentUser) {
  return base::JoinPath({storeDir(), hive == Hive::kCurrentUser ? "HKCU.json" : "HKLM.json"});
}

// A missing file is an empty hive. Text that does not parse, or is not an object, is an error,
// which keeps Write from replacing a file it could not understand.
base::Result<Json> load(Hive hive = Hive::kCurrentUser) {
  auto text = base::ReadFile(storePath(hive));
  if (!text) {
    if (text.error().Is(base::ErrNotExist)) return Json::object();
    return base::WrapErr("registry store", text.error());
  }
  Json doc = base::ParseJSONOrDiscarded<Json>(*text);
  if (!doc.is_object()) return base::Failf("registry store {}: not a JSON object", storePath(hive));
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
  // The lock is held from load to save; otherwise two writers in this process could load the same
  // document and the later save would drop the other's change.
  std::lock_guard lock(storeMu);
  auto doc = load();
  if (!doc) return std::unexpected(doc.error());
  // Indexing adds a null member when the key is new, and the next line turns that into an object.
  // An existing key keeps those of its values that the entry does not set.
  Json& key = (*doc)[UninstallKeyPath(entry.KeyName)];
  if (!key.is_object()) key = Json::object();
  for (const auto& [name, value] : UninstallValues(entry)) {
    // A value holds either text or a number; visiting it stores the matching JSON type, which
    // ReadKey tells apart again.
    std::visit([&](const auto& v) { key[name] = v; }, value);
  }
  return save(*doc);
}

base::Result<Values> ReadKey(Hive hive, std::string_view keyPath) {
  std::lock_guard lock(storeMu);
  auto doc = load(hive);
  if (!doc) return std::unexpected(doc.error());
  // Key paths ignore letter case, as the registry's do.
  auto key = doc->end();
  // The loop does not stop at a match, so of several paths that differ only in letter case the
  // last one is used.
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (base::EqualFoldASCII(it.key(), keyPath)) key = it;
  }
  if (key == doc->end() || !key->is_object()) {
    return std::unexpected(base::Error::Wrap(std::string("registry key ") + std::string(keyPath), base::ErrNotExist));
  }
  Values out;
  // Values that are neither strings nor unsigned numbers, such as booleans or negative numbers,
  // are left out of the result.
  for (const auto& [name, value] : key->items()) {
    if (value.is_string()) {
      out.emplace_back(name, value.get<std::string>());
    } else if (value.is_number_unsigned()) {
      out.emplace_back(name, value.get<std::uint32_t>());
    }
  }
  return out;
}

base::Result<std::vector<std::string>> SubkeyNames(Hive hive, std::string_view keyPath) {
  std::lock_guard lock(storeMu);
  auto doc = load(hive);
  if (!doc) return std::unexpected(doc.error());
  // The trailing separator keeps siblings apart: for "Software\App", the path "Software\Apple"
  // does not match.
  const std::string prefix = base::ToLowerASCII(keyPath) + "\\";
  std::vector<std::string> names;
  bool found = false;
  for (const auto& [path, values] : doc->items()) {
    if (base::EqualFoldASCII(path, keyPath)) found = true;
    if (!base::ToLowerASCII(path).starts_with(prefix)) continue;
    // A path below the key proves that the key exists, even if the document has no member for the
    // key itself.
    found = true;
    // For key "Software\App" the prefix has 13 characters, so "Software\App\One\Two" leaves
    // "One\Two", and cutting at the separator gives "One".
    std::string name = path.substr(prefix.size());
    name = name.substr(0, name.find('\\'));
    // Several deeper paths can share one direct subkey; it is listed once, where it first appears.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  if (!found) {
    return std::unexpected(base::Error::Wrap("registry key " + std::string(keyPath), base::ErrNotExist));
  }
  return names;
}

base::Status DeleteKey(std::string_view keyPath) {
  std::lock_guard lock(storeMu);
  auto doc = load();
  if (!doc) return std::unexpected(doc.error());
  // Deleting an absent key succeeds without writing the file.
  if (doc->erase(std::string(keyPath)) == 0) return {};
  if (!doc->empty()) return save(*doc);
  // Nothing of ours is left: the store goes, with the folders made for it
  // when nothing else is in them.
  std::error_code ec;
  std::filesystem::remove(base::FsPath(storePath()), ec);
  if (ec) return base::Failf("registry store {}: {}", storePath(), ec.message());
  // The inner folder must go before its parent. Removing a folder that still has content fails,
  // and that error is deliberately not looked at: the folder then simply stays.
  std::filesystem::remove(base::FsPath(storeDir()), ec);
  std::filesystem::remove(base::FsPath(base::DirName(storeDir())), ec);
  return {};
}

}  // namespace winreg
