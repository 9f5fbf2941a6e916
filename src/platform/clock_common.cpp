/*
 * Turns a time point into local text. Both formatters get their calendar fields from localTime,
 * which hides how each platform yields the zone offset.
 */
#include <ctime>

#include <fmt/format.h>

#include "platform/clock.h"

namespace platform {
namespace {

// The local broken-down time of `t` and its offset from UTC in seconds.
std::pair<std::tm, long> localTime(std::time_t t) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
  // _mkgmtime may rewrite the fields it is given, so it works on a copy.
  std::tm copy = local;
  // Reads the local fields as if they were UTC: 03:35 local for 02:05 UTC gives 5400 seconds.
  const long offset = static_cast<long>(_mkgmtime(&copy) - t);
#else
  localtime_r(&t, &local);
  const long offset = local.tm_gmtoff;
#endif
  return {local, offset};
}

}  // namespace

std::string LocalRFC3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds down even before 1970, so the fraction is never negative: -0.25 s becomes second
  // -1 plus 750 ms.
  const auto secs = floor<seconds>(t);
  const auto [tm, offset] = localTime(system_clock::to_time_t(secs));
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  const long long nanos = duration_cast<nanoseconds>(t - secs).count();
  if (nanos > 0) {
    // Padding to nine digits keeps leading zeros; 250000000 trims to "25". A nonzero digit always
    // stops the loop.
    std::string fraction = fmt::format("{:09}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  if (offset == 0) return out + "Z";
  const long a = offset < 0 ? -offset : offset;
  return out + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

std::string LocalDateDigits(std::chrono::system_clock::time_point t) {
  const auto [tm, offset] = localTime(std::chrono::system_clock::to_time_t(t));
  return fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace platform
