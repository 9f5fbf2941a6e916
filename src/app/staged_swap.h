// A folder of ours (the agent's package, the LLM server's release) brought
// to another version by a staged swap: the new version is laid down in
// "<dir>.next" and checked there while the old one stays in use, marked
// checked, then two renames put the old one aside as "<dir>.previous" and
// the new one in. The old folder stays until the new one has proved
// itself at run time, and comes back when it does not. A kill at any
// moment is settled at the next start: a checked folder goes on, anything
// else gives way to the old one.
//
// One instance per update, used by one thread at a time (the stack's turn).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace app {

class StagedSwap {
 public:
  explicit StagedSwap(std::string dir);

  const std::string& Current() const { return current_; }
  const std::string& Staged() const { return staged_; }

  // What a kill left, settled.
  enum class Settled {
    kNothing,        // no update under way
    kCheckedWaiting, // a checked new version is in place, yet to prove itself
    kUndone,         // the old version is back in place
  };
  // Killed between the two renames, the checked new version goes in; a
  // staging folder not swapped in goes; an unchecked folder in place gives
  // way to the set-aside one. The error when the old one cannot come back.
  base::Result<Settled> Settle();
  // Whether a swapped-in version still waits to prove itself.
  bool Waiting() const;
  // The version the folder in place was checked as ("" when none).
  std::string CheckedVersion() const;

  // A fresh, empty staging place (what an earlier try left removed).
  void ClearStaged();
  // The staged version marked checked (its version written beside it),
  // then swapped in; on failure the old folder is in place and the staging
  // folder gone.
  base::Status SwapIn(std::string_view version);
  // The set-aside folder back in place of whatever stands there.
  base::Status Restore();
  // The new version has proved itself: the old folder and the mark go.
  void Finish();

 private:
  std::string current_, staged_, previous_;
};

}  // namespace app
