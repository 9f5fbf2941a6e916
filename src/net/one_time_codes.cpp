#include "net/one_time_codes.h"

#include "platform/random.h"

namespace net {

base::Result<std::string> OneTimeCodes::Issue(std::string payload) {
  auto code = platform::SecureRandomHex(16);
  if (!code) return base::WrapErr("one-time code", code.error());
  const auto now = Clock::now();
  std::lock_guard lock(mu_);
  std::erase_if(codes_, [&](const auto& entry) { return entry.second.expires <= now; });
  codes_[*code] = {std::move(payload), now + lifetime_};
  return *code;
}

std::optional<std::string> OneTimeCodes::Redeem(std::string_view code) {
  std::lock_guard lock(mu_);
  // The map's ordered lookup compares the guess with stored codes byte by
  // byte; 128 random bits leave nothing to learn from its timing.
  const auto found = codes_.find(code);
  if (found == codes_.end()) return std::nullopt;
  Entry entry = std::move(found->second);
  codes_.erase(found);
  if (entry.expires <= Clock::now()) return std::nullopt;
  return std::move(entry.payload);
}

}  // namespace net
