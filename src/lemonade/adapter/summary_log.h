// The "adapter RES" line of each chat answer, decoded and written by a
// worker of its own once the answer has gone: decoding the start of the
// answer that the tee kept costs as much as relaying the whole answer, and
// neither the end of the caller's answer nor the next request on its
// connection should wait for a log line.
//
// Thread safety: Add may be called from any thread, Drain from one at a
// time. mu_ guards queue_, stopping_ and worker_; the worker decodes and
// logs outside it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "lemonade/adapter/stream_repair.h"
#include "lemonade/adapter/writers.h"

namespace lemonade {

class SummaryLog {
 public:
  SummaryLog() = default;
  ~SummaryLog() { Drain(); }
  SummaryLog(const SummaryLog&) = delete;
  SummaryLog& operator=(const SummaryLog&) = delete;

  // Queues the line for the answer `tee` kept (with `decoded`, when the
  // answer was decoded on the way), to go to `logger`. With kMaxQueued
  // lines waiting, or while Drain runs, it is written here instead, so
  // that what the queue holds stays bounded and none is left behind.
  void Add(base::Logger& logger, respTee tee, std::optional<Reassembled> decoded);
  // Writes every queued line and ends the worker; a later Add starts a new one.
  void Drain();

  static constexpr std::size_t kMaxQueued = 16;

 private:
  struct Item {
    base::Logger* logger;
    respTee tee;
    std::optional<Reassembled> decoded;
  };
  static void write(const Item& item);
  void run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Item> queue_;  // guarded by mu_
  bool stopping_ = false;   // guarded by mu_
  std::thread worker_;      // guarded by mu_: started by the first Add
};

}  // namespace lemonade
