/*
 * Keeps an update's progress on disk, in which of three sibling folders exist and where the marker
 * file lies, so a new process can resume. SwapIn writes the marker and renames twice; Settle reads
 * those signs back. Restore or Finish then uses up the set-aside folder.
 */
#include "app/staged_swap.h"

#include <filesystem>

#include "base/files.h"

namespace app {
namespace {

namespace fs = std::filesystem;

std::string checkedMarker(const std::string& dir) { return base::JoinPath({dir, ".update-checked"}); }

base::Status move(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(base::FsPath(from), base::FsPath(to), ec);
  if (ec) return base::Failf("move {} to {}: {}", from, to, ec.message());
  return {};
}

void removeAll(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(base::FsPath(dir), ec);
}

}  // namespace

StagedSwap::StagedSwap(std::string dir)
    : current_(std::move(dir)), staged_(current_ + ".next"), previous_(current_ + ".previous") {}

base::Result<StagedSwap::Settled> StagedSwap::Settle() {
  // Nothing in place, but a marked staging folder beside the set-aside one: SwapIn got through its
  // first rename and not its second.
  if (!base::Exists(current_) && base::Exists(checkedMarker(staged_)) && base::Exists(previous_)) {
    if (auto moved = move(staged_, current_); !moved) return std::unexpected(moved.error());
  }
  removeAll(staged_);
  if (!base::Exists(previous_)) return Settled::kNothing;
  if (base::Exists(checkedMarker(current_))) return Settled::kCheckedWaiting;
  if (auto restored = Restore(); !restored) return std::unexpected(restored.error());
  return Settled::kUndone;
}

bool StagedSwap::Waiting() const { return base::Exists(previous_); }

std::string StagedSwap::CheckedVersion() const { return base::ReadFile(checkedMarker(current_)).value_or(""); }

void StagedSwap::ClearStaged() { removeAll(staged_); }

base::Status StagedSwap::SwapIn(std::string_view version) {
  const auto dropStaged = [&](const base::Error& e) -> base::Status {
    removeAll(staged_);
    return std::unexpected(e);
  };
  // Written inside the staging folder before either rename, so the marker travels into place with
  // it.
  if (auto marked = base::WriteFileAtomic(checkedMarker(staged_), version); !marked) return dropStaged(marked.error());
  if (auto aside = move(current_, previous_); !aside) return dropStaged(aside.error());
  if (auto in = move(staged_, current_); !in) {
    (void)Restore();
    return dropStaged(in.error());
  }
  return {};
}

base::Status StagedSwap::Restore() {
  // A rename cannot replace a non-empty folder, so the target is cleared first.
  removeAll(current_);
  return move(previous_, current_);
}

void StagedSwap::Finish() {
  // The old folder goes before the marker: in reverse, a kill in between would make Settle undo a
  // proven version.
  removeAll(previous_);
  std::error_code ec;
  fs::remove(base::FsPath(checkedMarker(current_)), ec);
}

}  // namespace app
