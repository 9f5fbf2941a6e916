// What an update at a start says: every line to the process log, and
// while an update runs, to the page's "Updating…" view (the bootstrap
// status carries them).
#include "app/app.h"
#include "base/log.h"

namespace app {

namespace {
// What the page's view keeps of an update's lines (npm says many).
constexpr std::size_t kUpdateLines = 200;
}  // namespace

void App::sayUpdate(std::string_view line) {
  base::Logf("[update] {}", line);
  std::lock_guard lock(mu_);
  if (!updating_) return;
  updateLines_.emplace_back(line);
  if (updateLines_.size() > kUpdateLines) {
    updateLines_.erase(updateLines_.begin());
    ++updateLinesDropped_;
  }
}

void App::beginUpdate(std::string_view line) {
  {
    std::lock_guard lock(mu_);
    updating_ = true;
  }
  sayUpdate(line);
}

void App::endUpdate() {
  std::lock_guard lock(mu_);
  updating_ = false;
  updateLines_.clear();
  updateLinesDropped_ = 0;
}

}  // namespace app
