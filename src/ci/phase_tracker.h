// The install self-test's view of the pipeline's progress lines: which
// phase ran, how long, how it ended, and the first failure. A phase that
// received a warning line (" warn: ") closes as "warn", never as "ok".
// Thread-safe (the pipeline reports from more than one thread).
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ci/records.h"

namespace ci {

class PhaseTracker {
 public:
  void openPhase(std::string name);
  void onLine(std::string_view line);
  // Closes the open phase with `status` ("ok" becomes "warn" when the
  // phase saw a warning).
  void closePhase(std::string_view status);
  // Records the first failure only.
  void recordFail(std::string name, std::string error);
  std::string failedPhase() const;
  // Closes the open phase, puts the failure in its phase's place and
  // lists the phases that never ran as "skipped". May run twice.
  void finalize();
  std::vector<PhaseRecord> phases() const;

 private:
  using Clock = std::chrono::steady_clock;
  void closeLocked(std::string_view status);

  mutable std::mutex mu_;
  std::string current_;               // guarded by mu_; "" when none is open
  Clock::time_point currentStart_;    // guarded by mu_
  bool currentWarned_ = false;        // guarded by mu_
  std::vector<PhaseRecord> phases_;   // guarded by mu_
  std::optional<PhaseRecord> failure_;  // guarded by mu_
};

// The phase an install error names, for a failure no progress line
// reported: "hardened-config", "git", "lemonade", "lemonade-backend",
// "npm-openclaw" or "unknown".
std::string inferPhaseFromError(std::string_view text);

}  // namespace ci
