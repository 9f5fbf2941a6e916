/*
 * Reads pinned versions and artifact digests from the release data's JSON. Both readers share one
 * loader, which refuses a file without an "artifacts" object even when only versions are wanted.
 * They treat gaps differently: an absent or malformed version is an error carrying ErrNoVersion,
 * while absent pin fields still return success, leaving the caller to judge an empty pin.
 */
#include "setup/release_data.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"

namespace setup {
namespace {

base::Result<nlohmann::json> readReleaseData(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::WrapErr("release data", text.error());
  auto doc = base::ParseJSONOrDiscarded(*text);
  // Text that does not parse comes back as a discarded value, which is no object, so the first
  // test covers it.
  if (!doc.is_object() || !doc.contains("artifacts") || !doc["artifacts"].is_object()) {
    return base::Failf("release data {}: damaged", path);
  }
  return doc;
}

// A version goes into download addresses, file names and npm's package
// argument: digits and dots only, after an optional "v" where `tagged`.
bool plainVersion(std::string_view v, bool tagged) {
  // With `tagged`, "v1.2.3" is checked as "1.2.3"; without it the "v" fails the digit test. "1..2"
  // and "1.2." fail either way.
  if (tagged && v.starts_with('v')) v.remove_prefix(1);
  if (v.empty() || v.size() > 32 || v.front() == '.' || v.back() == '.') return false;
  return std::ranges::all_of(v, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
         v.find("..") == std::string_view::npos;
}

}  // namespace

base::Result<ReleaseVersions> ReadReleaseVersions(const std::string& path) {
  auto doc = readReleaseData(path);
  if (!doc) return std::unexpected(doc.error());
  const auto versions = doc->find("versions");
  const auto named = [&](const char* key, bool tagged) -> std::string {
    if (versions == doc->end() || !versions->is_object()) return "";
    const auto v = versions->find(key);
    if (v == versions->end() || !v->is_string() || !plainVersion(v->get_ref<const std::string&>(), tagged)) return "";
    return v->get<std::string>();
  };
  ReleaseVersions out{.server = named("lemonade", true), .agent = named("openclaw", false)};
  // The server comes first, so when both versions are missing the error names only the server's.
  for (const auto& [version, part, key] : {std::tuple{&out.server, "the LLM server", "lemonade"},
                                          std::tuple{&out.agent, "the agent", "openclaw"}}) {
    if (version->empty()) {
      return std::unexpected(base::Error::WrapWithMessage(
          fmt::format("release data {} names no version of {} (\"versions\": {{\"{}\": …}}): this release cannot "
                      "install it",
                      path, part, key),
          ErrNoVersion));
    }
  }
  return out;
}

base::Result<ArtifactPin> ReadArtifactPin(const std::string& path, std::string_view artifact) {
  auto read = readReleaseData(path);
  if (!read) return std::unexpected(read.error());
  const nlohmann::json& doc = *read;
  ArtifactPin pin;
  const std::string name(artifact);
  // Tested before the lookups below: operator[] on a const document must not be given an absent
  // key.
  if (!doc["artifacts"].contains(name) || !doc["artifacts"][name].is_object()) return pin;
  const auto& entry = doc["artifacts"][name];
  // A digest of any other length, say 63 characters, is passed over without an error, as if the
  // entry had none.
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
