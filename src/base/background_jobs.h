// Threads for long jobs (downloads, installs, page calls), each owned here
// and joined: finished ones at the next start, the rest when the owner is
// destroyed. Safe for concurrent use; mu_ guards jobs_.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

class BackgroundJobs {
 public:
  BackgroundJobs() = default;
  ~BackgroundJobs() { JoinAll(); }
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  // Starts `work` on a thread of its own.
  void Run(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mu_);
      std::erase_if(jobs_, [&](Job& job) {
        if (!job.done->load()) return false;
        finished.push_back(std::move(job.thread));
        return true;
      });
      jobs_.push_back({std::thread([work = std::move(work), done] {
                         work();
                         done->store(true);
                       }),
                       done});
    }
    // Their work has returned: joining takes no time.
    for (auto& t : finished) t.join();
  }

  // Waits for every job; the caller makes sure they end (cancels them).
  void JoinAll() {
    std::vector<Job> jobs;
    {
      std::lock_guard lock(mu_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job.thread.join();
  }

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<Job> jobs_;  // guarded by mu_
};

}  // namespace base
