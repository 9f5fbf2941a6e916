// Codes that stand in for a secret in an address handed to another
// program (a browser started with it on its command line, which any local
// user can read): each code is good once, for a short while, and names
// what it was issued for.
//
// Thread safety: every member may be called from any thread; mu_ guards
// codes_.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace net {

class OneTimeCodes {
 public:
  using Clock = std::chrono::steady_clock;
  explicit OneTimeCodes(std::chrono::seconds lifetime = std::chrono::minutes(2)) : lifetime_(lifetime) {}

  // A fresh code (32 hex digits from the system's random source) that
  // Redeem trades for `payload` once.
  base::Result<std::string> Issue(std::string payload);
  // The payload of a code issued here, not yet redeemed and not expired;
  // the code is spent either way.
  std::optional<std::string> Redeem(std::string_view code);

 private:
  struct Entry {
    std::string payload;
    Clock::time_point expires;
  };
  std::chrono::seconds lifetime_;
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> codes_;  // guarded by mu_
};

}  // namespace net
