/*
 * Passes each line through a bounded queue to one worker thread, or writes it on the calling
 * thread, where it may overtake lines still queued.
 */
#include "lemonade/adapter/summary_log.h"

#include <utility>

namespace lemonade {

void SummaryLog::write(const Item& item) {
  const respTee& tee = item.tee;
  if (const std::string summary = decodedSummary(tee, item.decoded ? &*item.decoded : nullptr); !summary.empty()) {
    item.logger->Printf("adapter RES ({}B total): {}", tee.total(), summary);
  } else {
    item.logger->Printf("adapter RES preview ({}B total, undecodable): {}", tee.total(), tee.Preview());
  }
}

void SummaryLog::Add(base::Logger& logger, respTee tee, std::optional<Reassembled> decoded) {
  // Only the logger's address is kept, so the logger must outlive the queued line.
  Item item{&logger, std::move(tee), std::move(decoded)};
  {
    std::lock_guard lock(mu_);
    // (While Drain runs, lines are written in place: nothing is left
    // queued behind the worker it ends.)
    if (!stopping_ && queue_.size() < kMaxQueued) {
      queue_.push_back(std::move(item));
      if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
      wake_.notify_one();
      return;
    }
  }
  write(item);
}

void SummaryLog::Drain() {
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    if (!worker_.joinable()) return;
    stopping_ = true;
    // Moved out so the join runs without mu_, which the worker needs to finish; worker_ is then
    // not joinable, so a later Add starts afresh.
    worker = std::move(worker_);
  }
  wake_.notify_one();
  worker.join();
  std::lock_guard lock(mu_);
  // Cleared only after the join; sooner, the worker could miss it and wait forever.
  stopping_ = false;
}

void SummaryLog::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with nothing left
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    write(item);
    lock.lock();
  }
}

}  // namespace lemonade
