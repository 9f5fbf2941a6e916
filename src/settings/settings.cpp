/*
 * Maps JSON to and from the settings record through one table, kKeys, so that reading and writing
 * agree on names. Load starts from the defaults and FromJSON from an empty record; both pass each
 * member to applyMember and stop at the first one of a wrong type. Writing runs from Save through
 * Serialize to ToJSON. A new setting needs its field and a table row to take part in all of this.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <variant>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"

namespace settings {
namespace {

using Field = std::variant<std::string Settings::*, bool Settings::*>;

// Ties a key to a member of Settings; the variant's alternative also decides which JSON type the
// key accepts.
struct KeyBinding {
  std::string_view key;
  Field field;
  bool omitWhenEmpty = false;  // keys newer than the file format: written only when set
};

// The file's keys in their written order.
constexpr KeyBinding kKeys[] = {
    {"backend", &Settings::Backend},
    {"gpuMode", &Settings::GPUMode},
    {"defaultModel", &Settings::DefaultModel},
    {"autoOpenWindow", &Settings::AutoOpenWindow},
    {"autoStartAtLogin", &Settings::AutoStartAtLogin},
    {"unlockAgentTools", &Settings::UnlockAgentTools},
    {"allowWebSearch", &Settings::AllowWebSearch},
    {"ctxManual", &Settings::CtxManual},
    {"toolMode", &Settings::ToolMode},
    {"releaseHost", &Settings::ReleaseHost, true},
    {"serverMode", &Settings::ServerMode, true},
    {"serverURL", &Settings::ServerURL, true},
    {"serverDialect", &Settings::ServerDialect, true},
    {"serverKey", &Settings::ServerKey, true},
    {"serverCAFile", &Settings::ServerCAFile, true},
};

// Keys match their field regardless of letter case, as older writers of
// the file did; a null value leaves the field as it is.
base::Status applyMember(Settings& s, std::string_view key,
                         const nlohmann::ordered_json& value) {
  const auto* binding = std::ranges::find_if(
      kKeys, [&](const KeyBinding& b) { return base::EqualFoldASCII(b.key, key); });
  // Unknown keys are skipped, so a file with extra members still loads. The null test comes before
  // the type checks, or a null would be reported as a wrong type.
  if (binding == std::end(kKeys) || value.is_null()) return {};
  if (auto* text = std::get_if<std::string Settings::*>(&binding->field)) {
    if (!value.is_string()) {
      return base::Failf("settings: {} is a {}, not a string", binding->key,
                         value.type_name());
    }
    s.*(*text) = value.get<std::string>();
  } else {
    if (!value.is_boolean()) {
      return base::Failf("settings: {} is a {}, not a boolean", binding->key,
                         value.type_name());
    }
    s.*std::get<bool Settings::*>(binding->field) = value.get<bool>();
  }
  return {};
}

}  // namespace

void Settings::normalize() {
  if (ToolMode == "chat") ToolMode = "read";
}

Settings Default() {
  Settings s;
  s.Backend = "cpu";
  s.DefaultModel = "Gemma-4-E2B-it-GGUF";
  s.AutoOpenWindow = true;
  return s;
}

base::Result<Settings> Load(std::string_view path) {
  auto text = base::ReadFile(path);
  if (!text) {
    if (text.error().Is(base::ErrNotExist)) return Default();
    return std::unexpected(text.error());
  }
  auto doc = base::ParseOrderedJSON(*text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) {
    return base::Failf("settings: file holds a {}, not an object",
                       doc->type_name());
  }
  Settings s = Default();
  for (const auto& [key, value] : doc->items()) {
    if (auto applied = applyMember(s, key, value); !applied) {
      return std::unexpected(applied.error());
    }
  }
  // Files without a backend key get it from gpuMode: {"gpuMode": true} gives "gpu", although
  // Default() had already set "cpu". This must follow the loop, when GPUMode is known.
  if (!doc->contains("backend")) s.Backend = s.GPUMode ? "gpu" : "cpu";
  s.normalize();
  return s;
}

nlohmann::ordered_json ToJSON(const Settings& s) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& binding : kKeys) {
    std::visit(
        [&](auto field) {
          if constexpr (std::is_same_v<decltype(field), std::string Settings::*>) {
            // Applies to text fields only; a bool is written even when false.
            if (binding.omitWhenEmpty && (s.*field).empty()) return;
          }
          doc[std::string(binding.key)] = s.*field;
        },
        binding.field);
  }
  return doc;
}

nlohmann::ordered_json ToPageJSON(const Settings& s) {
  nlohmann::ordered_json doc = ToJSON(s);
  // Works on the copy made by ToJSON. Another secret field would reach the pages unless it is
  // erased here as well.
  doc.erase("serverKey");
  doc["serverKeySet"] = !s.ServerKey.empty();
  return doc;
}

base::Result<Settings> FromJSON(const nlohmann::json& doc) {
  if (!doc.is_object()) return base::Failf("settings: a {}, not an object", doc.type_name());
  // Not Default(): a key the page leaves out ends up empty or false, and "chat" is not rewritten
  // here.
  Settings s;
  for (const auto& [key, value] : doc.items()) {
    if (auto applied = applyMember(s, key, nlohmann::ordered_json(value)); !applied) {
      return std::unexpected(applied.error());
    }
  }
  return s;
}

std::string Serialize(Settings s) {
  // `s` is a by-value copy, so the caller's record keeps its own GPUMode. Both "cpu" and "npu"
  // write false.
  s.GPUMode = s.Backend == "gpu";
  return base::FileJSON(ToJSON(s));
}

base::Status Save(std::string_view path, const Settings& s) {
  return base::WriteFileAtomic(path, Serialize(s));
}

}  // namespace settings
