/*
 * Turns run results into JSON and writes them to a file. The ToJSON of a run calls the one for its
 * hops or phases, and writeJSON stores the finished document. ordered_json keeps insertion order,
 * so the order of the statements is the order of the keys in the file.
 */
#include "ci/records.h"

#include "base/files.h"
#include "platform/clock.h"

namespace ci {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Strings must be valid UTF-8: dump throws otherwise, before the write begins.
base::Status writeJSON(const std::string& path, const OrderedJson& value) {
  return base::WriteFileAtomic(path, value.dump(2));
}

}  // namespace

OrderedJson ToJSON(const HopRecord& h) {
  OrderedJson j{{"name", h.Name}, {"status", h.Status}};
  if (h.DurMs != 0) j["dur_ms"] = h.DurMs;
  if (!h.Detail.empty()) j["detail"] = h.Detail;
  return j;
}

OrderedJson ToJSON(const PhaseRecord& p) {
  OrderedJson j{{"name", p.Name}, {"status", p.Status}};
  if (p.DurMs != 0) j["dur_ms"] = p.DurMs;
  if (!p.Error.empty()) j["error"] = p.Error;
  return j;
}

OrderedJson ToJSON(const SmokeResult& r) {
  OrderedJson j{{"schema_version", r.SchemaVersion}, {"success", r.Success}};
  if (!r.FailedHop.empty()) j["failed_hop"] = r.FailedHop;
  j["exit_code"] = r.ExitCode;
  // Set before the loop so that a run without hops still has "hops": [] instead of no such key.
  j["hops"] = OrderedJson::array();
  for (const auto& h : r.Hops) j["hops"].push_back(ToJSON(h));
  j["started_at"] = platform::LocalRFC3339(r.StartedAt);
  // Written even when 0, unlike dur_ms of a single hop.
  j["duration_ms"] = r.DurationMs;
  return j;
}

OrderedJson ToJSON(const InstallResult& r) {
  OrderedJson j{{"schema_version", r.SchemaVersion}, {"success", r.Success}};
  if (!r.FailedPhase.empty()) j["failed_phase"] = r.FailedPhase;
  j["exit_code"] = r.ExitCode;
  j["phases"] = OrderedJson::array();
  for (const auto& p : r.Phases) j["phases"].push_back(ToJSON(p));
  j["started_at"] = platform::LocalRFC3339(r.StartedAt);
  j["duration_ms"] = r.DurationMs;
  // A nested object, present even when the hostname is empty.
  j["machine"] = OrderedJson{{"hostname", r.Machine.Hostname}};
  return j;
}

base::Status WriteInstallResult(const std::string& path, const InstallResult& r) { return writeJSON(path, ToJSON(r)); }
base::Status WriteSmokeResult(const std::string& path, const SmokeResult& r) { return writeJSON(path, ToJSON(r)); }

}  // namespace ci
