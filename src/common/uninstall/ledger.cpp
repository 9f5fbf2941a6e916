/*
 * Turns the two install ledgers into JSON files and back. A loader reads the text, has the list
 * under its key parsed into rows of strings, and builds records from the rows by position. The
 * recording methods change just the list in memory; nothing reaches the disk until Save, so the
 * order is load, record, save. Both ledgers share the helpers in the unnamed namespace, so a
 * change there affects both file formats.
 */
#include "common/uninstall/ledger.h"

#include "base/text_format.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/chrono.h>

#include "base/files.h"
#include "base/json.h"

namespace uninstall {
namespace {

using Json = nlohmann::ordered_json;

void putIfNotEmpty(Json& obj, const char* key, const std::string& value) {
  if (!value.empty()) obj[key] = value;
}

// The text member `key`, "" when absent or null; nullopt on another type.
std::optional<std::string> textMember(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The record list under `key`, or nullopt when the file does not have the
// ledger's shape (treated like unparsable text).
std::optional<std::vector<std::vector<std::string>>> parseRecords(
    std::string_view text, const char* key,
    std::initializer_list<const char*> fields) {
  // Three outcomes must stay apart: nullopt for a wrong shape, an empty list when the key is
  // absent or null, and otherwise one row per array element with the values in the order of
  // `fields`.
  auto doc = base::ParseOrderedJSON(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::vector<std::vector<std::string>> records;
  const auto list = doc->find(key);
  if (list == doc->end() || list->is_null()) return records;
  if (!list->is_array()) return std::nullopt;
  for (const auto& item : *list) {
    if (item.is_null()) {
      // A null element counts as a record with empty fields: {"models": [null]} loads as one row
      // of three empty strings.
      records.emplace_back(fields.size());
      continue;
    }
    // One bad element rejects the whole list. Skipping it would let the next Save write the file
    // without that record.
    if (!item.is_object()) return std::nullopt;
    std::vector<std::string> values;
    // Members not named in `fields` are ignored, so they are gone after a load and a save.
    for (const char* field : fields) {
      auto v = textMember(item, field);
      if (!v) return std::nullopt;
      values.push_back(std::move(*v));
    }
    records.push_back(std::move(values));
  }
  return records;
}

// The inner nullopt means that the file does not exist. An existing but empty file still yields a
// text, which goes on to the parser.
base::Result<std::optional<std::string>> readLedgerText(std::string_view path) {
  auto text = base::ReadFile(path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().Is(base::ErrNotExist)) return std::optional<std::string>();
  return std::unexpected(text.error());
}

base::Status saveList(std::string_view path, const char* key, Json list) {
  Json doc = Json::object();
  // An empty list is written as null, which parseRecords reads back as an empty list.
  doc[key] = list.empty() ? Json(nullptr) : std::move(list);
  return base::WriteFileAtomic(path, base::FileJSON(doc));
}

}  // namespace

std::string Timestamp() { return base::RFC3339UTCNow(); }

void ModelLedger::RecordModel(std::string_view backend, std::string_view id) {
  const std::string now = Timestamp();
  // Both backend and id must match, so the same id under two backends makes two records. A match
  // is refreshed where it stands, which keeps the order of first insertion.
  for (auto& r : Models) {
    if (r.Backend == backend && r.ID == id) {
      r.InstalledAt = now;
      return;
    }
  }
  Models.push_back({std::string(backend), std::string(id), now});
}

std::vector<std::string> ModelLedger::ModelsInstalledByTolvane(
    std::string_view backend) const {
  std::vector<std::string> ids;
  for (const auto& r : Models) {
    if (r.Backend == backend) ids.push_back(r.ID);
  }
  return ids;
}

base::Status ModelLedger::Save(std::string_view path) const {
  Json list = Json::array();
  for (const auto& r : Models) {
    Json obj = Json::object();
    obj["backend"] = r.Backend;
    obj["id"] = r.ID;
    putIfNotEmpty(obj, "installedAt", r.InstalledAt);
    list.push_back(std::move(obj));
  }
  return saveList(path, "models", std::move(list));
}

void DaemonLedger::RecordDaemon(std::string_view name, std::string_view version) {
  const std::string now = Timestamp();
  // The name alone identifies a daemon: recording "git" with a new version replaces the old
  // version instead of adding a second record.
  for (auto& r : Daemons) {
    if (r.Name == name) {
      r.Version = version;
      r.InstalledAt = now;
      return;
    }
  }
  Daemons.push_back({std::string(name), std::string(version), now});
}

bool DaemonLedger::WasInstalledByTolvane(std::string_view name) const {
  return std::ranges::any_of(Daemons,
                             [&](const DaemonRecord& r) { return r.Name == name; });
}

void DaemonLedger::ForgetDaemon(std::string_view name) {
  std::erase_if(Daemons, [&](const DaemonRecord& r) { return r.Name == name; });
}

base::Status DaemonLedger::Save(std::string_view path) const {
  Json list = Json::array();
  for (const auto& r : Daemons) {
    Json obj = Json::object();
    obj["name"] = r.Name;
    // Leaving the member out loses nothing, since textMember turns an absent member into an empty
    // string on loading.
    putIfNotEmpty(obj, "version", r.Version);
    putIfNotEmpty(obj, "installedAt", r.InstalledAt);
    list.push_back(std::move(obj));
  }
  return saveList(path, "daemons", std::move(list));
}

base::Result<ModelLedger> LoadLedger(std::string_view path) {
  auto text = readLedgerText(path);
  if (!text) return std::unexpected(text.error());
  ModelLedger ledger;
  // No file yet: the caller gets an empty ledger to record into, not an error.
  if (!*text) return ledger;
  // The order of these names fixes the indexes below: v[0] is the backend, v[1] the id, v[2] the
  // time. It must follow the member order of ModelRecord.
  auto records = parseRecords(**text, "models", {"backend", "id", "installedAt"});
  if (!records) return base::WrapErr(fmt::format("ledger {}", path), ErrDamagedLedger);
  for (auto& v : *records) ledger.Models.push_back({v[0], v[1], v[2]});
  return ledger;
}

base::Result<DaemonLedger> LoadDaemonLedger(std::string_view path) {
  auto text = readLedgerText(path);
  if (!text) return std::unexpected(text.error());
  DaemonLedger ledger;
  if (!*text) return ledger;
  // The same positional rule holds here, with the member order of DaemonRecord.
  auto records = parseRecords(**text, "daemons", {"name", "version", "installedAt"});
  if (!records) return base::WrapErr(fmt::format("ledger {}", path), ErrDamagedLedger);
  for (auto& v : *records) ledger.Daemons.push_back({v[0], v[1], v[2]});
  return ledger;
}

base::Result<std::string> KeepDamagedAside(std::string_view path) {
  std::string stamp = Timestamp();
  // "2026-01-02T03:04:05Z" becomes "2026-01-02T030405Z"; Windows does not allow a colon in a file
  // name.
  std::erase(stamp, ':');  // a name every file system takes
  const std::string aside = fmt::format("{}.damaged-{}", path, stamp);
  std::error_code ec;
  // The new name differs just in its ending, so the file stays in its folder and its content is
  // not copied.
  std::filesystem::rename(base::FsPath(path), base::FsPath(aside), ec);
  if (ec) return base::Failf("keep damaged ledger {} aside: {}", path, ec.message());
  return aside;
}

}  // namespace uninstall
