/*
 * Renders text, durations and the current time for messages. Quote walks its input once, copying
 * printable ASCII in runs and sending the rest through DecodeRune, which decides between an escape
 * and the raw bytes; QuoteN only finds a cut position and leaves the escaping to Quote.
 * FormatDuration works on whole milliseconds and builds its seconds with fixedTrimmed.
 */
#include "base/text_format.h"

#include <cstdint>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/utf8.h"

namespace base {
namespace {

// Code points outside ASCII that are not shown as themselves: C1 controls,
// format characters and space separators other than the plain blank.
bool invisible(char32_t c) {
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

void appendEscapedRune(std::string& out, char32_t c) {
  if (c < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(c));
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Printable ASCII other than the quote and the backslash stands for
    // itself: most of a log line's text goes over in runs.
    std::size_t run = i;
    while (run < s.size() && s[run] >= 0x20 && s[run] < 0x7F && s[run] != '"' && s[run] != '\\') ++run;
    out.append(s, i, run - i);
    i = run;
    if (i >= s.size()) break;
    const auto r = DecodeRune(s, i);
    const std::string_view raw = s.substr(i, r.length);
    i += r.length;
    if (!r.valid) {
      // An invalid sequence has length 1, so one byte is escaped and decoding resumes at the next.
      // The cast keeps 0xFF from printing as a negative number where char is signed.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(raw[0]));
      continue;
    }
    const char32_t c = r.code_point;
    switch (c) {
      // Here continue goes on with the while loop, past the checks below the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(c));
    } else if (invisible(c)) {
      appendEscapedRune(out, c);
    } else {
      out += raw;
    }
  }
  out += '"';
  return out;
}

std::string QuoteN(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < s.size(); ++n) {
    // An invalid byte counts as one character, as Quote will show it.
    i += DecodeRune(s, i).length;
  }
  return Quote(s.substr(0, i));
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros dropped, e.g.
// (1234, 3) -> "1.234", (3500, 3) -> "3.5", (2000, 3) -> "2".
std::string fixedTrimmed(std::uint64_t v, int prec) {
  std::uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string out = fmt::format("{}", v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return out;
  // Padding to prec digits keeps the leading zeros: 1050 leaves 50, written "050" and trimmed to
  // "05", giving "1.05".
  std::string digits = fmt::format("{:0{}}", frac, prec);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  using std::chrono::milliseconds;
  std::int64_t ms = std::chrono::round<milliseconds>(d).count();
  // Tested after rounding, so -400us gives "0s" without a sign.
  if (ms == 0) return "0s";
  std::string sign;
  std::uint64_t u = static_cast<std::uint64_t>(ms);
  if (ms < 0) {
    sign = "-";
    // Adding one before negating keeps the lowest int64 value from overflowing: -1500 gives 1499 +
    // 1.
    u = static_cast<std::uint64_t>(-(ms + 1)) + 1;
  }
  if (u < 1000) return sign + fmt::format("{}ms", u);
  const std::uint64_t hours = u / 3'600'000;
  const std::uint64_t minutes = (u / 60'000) % 60;
  const std::uint64_t seconds_ms = u % 60'000;
  std::string out = sign;
  if (hours > 0) out += fmt::format("{}h", hours);
  // Zero minutes are written once there are hours: 3600s gives "1h0m0s".
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  out += fixedTrimmed(seconds_ms, 3) + "s";
  return out;
}

std::string RFC3339UTCNow() {
  // Floored first because the standard lets to_time_t either round or truncate a finer time.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
}

}  // namespace base
