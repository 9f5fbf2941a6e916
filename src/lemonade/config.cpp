/*
 * Edits a JSON settings file by reading its top level into a sorted map of raw member texts,
 * changing one entry and writing the whole map back. Values stay unparsed text, so members that
 * are not edited keep their number formats and inner order. Both editors take the same path:
 * readConfig, compare with the wanted value, and writeConfig only on a difference.
 */
#include "lemonade/config.h"

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/raw_json.h"

namespace lemonade {
namespace {

using RawObject = std::map<std::string, std::string>;  // sorted, last member wins

base::Result<RawObject> rawObject(std::string_view text) {
  auto members = base::rawjson::ObjectMembers(text);
  if (!members) {
    // Valid is asked only after ObjectMembers has failed, to tell well-formed JSON of another
    // kind, such as [1, 2], from broken text.
    return base::Fail(base::rawjson::Valid(text) ? "the JSON value is not an object"
                                                 : "invalid JSON");
  }
  RawObject out;
  for (auto& m : *members) out[m.key] = std::string(m.raw);
  return out;
}

std::string indented(const RawObject& obj) {
  return base::rawjson::IndentObject({obj.begin(), obj.end()});
}

// The file's members, nullopt when there is no file (or no path).
base::Result<std::optional<RawObject>> readConfig(std::string_view path) {
  if (path.empty()) return std::optional<RawObject>();
  auto text = base::ReadFile(path);
  if (!text) {
    // Only a missing file counts as no config; another read failure has to surface, or callers
    // would report false as if there were nothing to edit.
    if (text.error().Is(base::ErrNotExist)) return std::optional<RawObject>();
    return std::unexpected(base::Error::Wrap("read lemonade config", text.error()));
  }
  auto obj = rawObject(*text);
  if (!obj) {
    return std::unexpected(
        base::Error::Wrap(fmt::format("parse lemonade config {}", path), obj.error()));
  }
  return std::optional<RawObject>(std::move(*obj));
}

base::Status writeConfig(std::string_view path, const RawObject& obj) {
  // The server reads it as the user; the file holds no secret.
  if (auto written = base::WriteFileAtomic(path, indented(obj), base::FileAccess::kShared); !written) {
    return std::unexpected(base::Error::Wrap("write lemonade config", written.error()));
  }
  return {};
}

}  // namespace

std::int64_t CtxSizeForMode(std::string_view mode, bool unlockAgentTools) {
  if (mode == "chat") return 8192;
  if (mode == "read") return 16384;
  return unlockAgentTools ? 65536 : 32768;
}

bool CtxModeAllowsLower(std::string_view mode) { return mode == "chat" || mode == "read"; }

base::Result<bool> EnsureLlamaCppBackend(std::string_view path, std::string_view backend) {
  if (path.empty() || backend.empty()) return false;
  auto config = readConfig(path);
  if (!config) return std::unexpected(config.error());
  // The Result was checked above; this tests the optional inside it.
  if (!*config) return false;
  RawObject& top = **config;
  RawObject block;
  if (auto it = top.find("llamacpp"); it != top.end()) {
    auto parsed = rawObject(it->second);
    if (!parsed) {
      return std::unexpected(base::Error::Wrap("parse lemonade config llamacpp block", parsed.error()));
    }
    block = std::move(*parsed);
  }
  std::string current;
  if (auto it = block.find("backend"); it != block.end()) {
    // A value that cannot be decoded counts as empty, which never equals the non-empty backend
    // checked above, so it gets replaced.
    current = base::rawjson::DecodeString(it->second).value_or("");
  }
  if (current == backend) return false;
  block["backend"] = base::rawjson::EncodeString(backend);
  // block is a separate map, so it has to go back into the top level as text before the write.
  top["llamacpp"] = indented(block);
  if (auto written = writeConfig(path, top); !written) return std::unexpected(written.error());
  return true;
}

base::Result<bool> applyCtxSize(std::string_view path, std::int64_t n, bool allowLower) {
  auto config = readConfig(path);
  if (!config) return std::unexpected(config.error());
  if (!*config) return false;
  RawObject& top = **config;
  // Stays 0 for a missing or non-integer ctx_size, so a positive n is then written in either mode.
  std::int64_t stored = 0;
  if (auto it = top.find("ctx_size"); it != top.end()) {
    const auto v = base::ParseJSONOrDiscarded(it->second);
    if (v.is_number_integer()) stored = v.get<std::int64_t>();
  }
  // With 65536 stored and n = 32768, raise-only leaves the file alone, while exact mode writes
  // 32768.
  const bool write = allowLower ? stored != n : stored < n;
  if (!write) return false;
  top["ctx_size"] = std::to_string(n);
  if (auto written = writeConfig(path, top); !written) return std::unexpected(written.error());
  return true;
}

base::Result<bool> EnsureCtxSize(std::string_view path, std::int64_t n) {
  return applyCtxSize(path, n, false);
}

base::Result<bool> SetCtxSizeExact(std::string_view path, std::int64_t n) {
  return applyCtxSize(path, n, true);
}

}  // namespace lemonade
