// What the self-test runs leave for a test rig: the result records of an
// install run ("install-result.json") and a smoke run ("smoke-result.json")
// in <AppDir>/ci, with their JSON keys and omissions, written atomically.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace ci {

// "ok", "fail", "warn" (worked, but without what was hoped for) and
// "skipped" (a phase that never ran).
inline constexpr std::string_view kOK = "ok";
inline constexpr std::string_view kFail = "fail";
inline constexpr std::string_view kWarn = "warn";
inline constexpr std::string_view kSkipped = "skipped";

struct HopRecord {
  std::string Name;
  std::string Status;
  std::int64_t DurMs = 0;  // left out when 0
  std::string Detail;      // left out when empty
};

struct PhaseRecord {
  std::string Name;
  std::string Status;
  std::int64_t DurMs = 0;  // left out when 0
  std::string Error;       // left out when empty
  bool operator==(const PhaseRecord&) const = default;
};

struct MachineInfo {
  std::string Hostname;
};

struct SmokeResult {
  int SchemaVersion = 1;
  bool Success = false;
  std::string FailedHop;  // left out when empty
  int ExitCode = 0;
  std::vector<HopRecord> Hops;
  std::chrono::system_clock::time_point StartedAt;
  std::int64_t DurationMs = 0;
};

struct InstallResult {
  int SchemaVersion = 1;
  bool Success = false;
  std::string FailedPhase;  // left out when empty
  int ExitCode = 0;
  std::vector<PhaseRecord> Phases;
  std::chrono::system_clock::time_point StartedAt;
  std::int64_t DurationMs = 0;
  MachineInfo Machine;
};

nlohmann::ordered_json ToJSON(const HopRecord& h);
nlohmann::ordered_json ToJSON(const PhaseRecord& p);
nlohmann::ordered_json ToJSON(const SmokeResult& r);
nlohmann::ordered_json ToJSON(const InstallResult& r);

// Two-blank indentation, no final line break, written to path + ".tmp"
// and renamed over `path` (folders made as needed).
base::Status WriteInstallResult(const std::string& path, const InstallResult& r);
base::Status WriteSmokeResult(const std::string& path, const SmokeResult& r);

}  // namespace ci
