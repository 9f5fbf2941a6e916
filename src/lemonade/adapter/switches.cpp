/*
 * Reads the adapter's settings from environment variables through two pure rules, SwitchValueOn
 * for on/off values and NumberValueOr for integers. The accessors below only pair a variable name
 * with a rule and its defaults, so a changed rule affects each switch that uses it.
 */
#include "lemonade/adapter/switches.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/environment.h"

namespace lemonade {
namespace {

std::string_view trim(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t\r\n\v\f");
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(begin, end - begin + 1);
}

bool switchOn(std::string_view name) { return SwitchValueOn(platform::GetEnv(name)); }

}  // namespace

bool SwitchValueOn(const std::optional<std::string>& raw) {
  if (!raw) return true;
  std::string v(trim(*raw));
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::ranges::transform(v, v.begin(), [](unsigned char c) { return std::tolower(c); });
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

std::int64_t NumberValueOr(const std::optional<std::string>& raw, std::int64_t fallback,
                           std::int64_t min) {
  if (!raw) return fallback;
  std::string_view v = trim(*raw);
  // std::from_chars accepts a minus sign but no plus, so one plus is removed here; "++5" still has
  // one and falls back.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.starts_with('+')) return fallback;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole text must be used up, so "12x" falls back, as does a number too large for 64 bits.
  if (ec != std::errc() || end != v.data() + v.size() || n < min) return fallback;
  return n;
}

bool KeepToolsDefault() { return switchOn("NIMBO_KEEP_TOOLS"); }
bool stripToolHistoryEnabled() { return switchOn("NIMBO_STRIP_TOOL_HISTORY"); }
std::int64_t stripToolHistoryKeep() {
  return NumberValueOr(platform::GetEnv("NIMBO_STRIP_TOOL_HISTORY_KEEP"), 1, 0);
}
bool neutralizeToolAdvertEnabled() { return switchOn("NIMBO_NEUTRALIZE_TOOL_ADVERT"); }
bool capabilityHintEnabled() { return switchOn("NIMBO_CAPABILITY_HINT"); }
bool ParseToolCallsEnabled() { return switchOn("NIMBO_PARSE_TOOLCALLS"); }
bool recoverParseErrors() { return switchOn("NIMBO_RECOVER_PARSE_ERRORS"); }
bool toolFreeGuardEnabled() { return switchOn("NIMBO_TOOLFREE_GUARD"); }

std::size_t resPreviewMax() {
  // The minimum of 1 keeps the cast to an unsigned type from ever seeing a negative number.
  static const std::size_t value = static_cast<std::size_t>(
      NumberValueOr(platform::GetEnv("NIMBO_RES_PREVIEW_MAX"), 65536, 1));
  return value;
}

std::string dumpBodyPath() {
  return std::string(trim(platform::GetEnvOr("NIMBO_DUMP_BODY")));
}

}  // namespace lemonade
