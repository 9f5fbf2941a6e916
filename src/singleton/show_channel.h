// How a second start of the program reaches the running one: the running
// instance listens on a loopback port of the system's choice and writes
// the port with a per-run secret (32 random bytes) to "instance.json" in
// its data folder, which only its user can read; a second start reads it
// and asks, with the secret, for the window to be shown. Nobody who
// cannot read the user's data folder can ask.
//
// Thread safety: the channel's handler runs on its connection's thread
// and calls `show` there; Start and destruction belong to one thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/server.h"

namespace singleton {

inline constexpr std::string_view kInstanceFile = "instance.json";

class ShowChannel {
 public:
  // Serves show requests, calling `show` for each, and writes the instance
  // file into `dataDir`.
  static base::Result<std::unique_ptr<ShowChannel>> Start(std::string_view dataDir, std::function<void()> show);
  // Stops serving and removes the instance file when it is still ours.
  ~ShowChannel();
  ShowChannel(const ShowChannel&) = delete;
  ShowChannel& operator=(const ShowChannel&) = delete;

 private:
  ShowChannel() = default;
  std::string path_;
  std::string secret_;
  std::function<void()> show_;
  std::unique_ptr<net::Server> server_;
  std::atomic<int> port_{0};  // the server's; set before the record names it
};

// Asks the instance whose file lies in `dataDir` to show its window; the
// error when there is no such file or the instance does not answer.
base::Status AskToShow(std::string_view dataDir);

}  // namespace singleton
