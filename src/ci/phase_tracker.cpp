/*
 * Builds the list of phase records from progress lines. A line that belongs to another phase
 * closes the open one and starts the next, so the open phase, its start time and its warning flag
 * change together under one lock. The first failure is kept apart from the list until finalize
 * merges it in.
 */
#include "ci/phase_tracker.h"

#include <algorithm>

#include "ci/phases.h"

namespace ci {

// Does not close a phase that is still open, so call closePhase first or that phase gets no
// record.
void PhaseTracker::openPhase(std::string name) {
  std::lock_guard lock(mu_);
  current_ = std::move(name);
  currentStart_ = Clock::now();
  currentWarned_ = false;
}

void PhaseTracker::onLine(std::string_view line) {
  const std::string phase = ClassifyLine(line);
  if (phase.empty()) return;
  std::lock_guard lock(mu_);
  if (phase != current_) {
    closeLocked(kOK);
    current_ = phase;
    currentStart_ = Clock::now();
    currentWarned_ = false;
  }
  if (line.find(" warn: ") != std::string_view::npos) currentWarned_ = true;
  if (line.find("install failed:") != std::string_view::npos && !failure_) {
    failure_ = PhaseRecord{.Name = phase, .Status = std::string(kFail), .Error = std::string(line)};
  }
}

void PhaseTracker::closePhase(std::string_view status) {
  std::lock_guard lock(mu_);
  closeLocked(status);
}

// The caller must hold mu_, which is not recursive. With no phase open it does nothing, so closing
// twice adds no second record.
void PhaseTracker::closeLocked(std::string_view status) {
  if (current_.empty()) return;
  // Only "ok" is downgraded; any other status stays, warned or not.
  const std::string_view closed = status == kOK && currentWarned_ ? kWarn : status;
  phases_.push_back({.Name = current_,
                     .Status = std::string(closed),
                     .DurMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - currentStart_).count()});
  current_.clear();
}

void PhaseTracker::recordFail(std::string name, std::string error) {
  std::lock_guard lock(mu_);
  if (!failure_) failure_ = PhaseRecord{.Name = std::move(name), .Status = std::string(kFail), .Error = std::move(error)};
}

std::string PhaseTracker::failedPhase() const {
  std::lock_guard lock(mu_);
  return failure_ ? failure_->Name : "";
}

void PhaseTracker::finalize() {
  std::lock_guard lock(mu_);
  closeLocked(kOK);
  if (failure_) {
    // Replaces the phase's first record whole, its duration included.
    auto it = std::find_if(phases_.begin(), phases_.end(), [&](const PhaseRecord& p) { return p.Name == failure_->Name; });
    if (it != phases_.end()) {
      *it = *failure_;
    } else {
      phases_.push_back(*failure_);
    }
  }
  for (std::string_view name : PhaseSequence()) {
    // Names listed by an earlier run are found here and not added again.
    const bool listed =
        std::any_of(phases_.begin(), phases_.end(), [&](const PhaseRecord& p) { return p.Name == name; });
    if (!listed) phases_.push_back({.Name = std::string(name), .Status = std::string(kSkipped)});
  }
}

std::vector<PhaseRecord> PhaseTracker::phases() const {
  std::lock_guard lock(mu_);
  return phases_;
}

std::string inferPhaseFromError(std::string_view text) {
  // The order of the checks decides: "lemonade install: backend missing" gives "lemonade".
  const auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
  if (has("WriteConfig")) return "hardened-config";
  if (has("git install")) return "git";
  if (has("lemonade install")) return "lemonade";
  if (has("backend")) return "lemonade-backend";
  if (has("npm")) return "npm-openclaw";
  return "unknown";
}

}  // namespace ci
