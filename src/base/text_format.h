// Text renderings that the program's messages share: quoted text in the
// double-quote-with-backslash-escapes form, and durations rounded to
// milliseconds ("15ms", "1.234s", "2m3.5s"). Pure functions, thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace base {

// `s` in double quotes; quotes, backslashes, control characters, invalid
// UTF-8 and invisible separators escaped; printable non-ASCII kept.
std::string Quote(std::string_view s);
// Like Quote, after cutting `s` to its first `max_chars` characters.
std::string QuoteN(std::string_view s, std::size_t max_chars);

// Duration rounded to milliseconds in the h/m/s form: "0s", "15ms",
// "1.234s", "2m3.5s", "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// The current time in UTC as RFC 3339 with whole seconds:
// "2026-03-01T09:30:00Z".
std::string RFC3339UTCNow();

}  // namespace base
