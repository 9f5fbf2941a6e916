// The adapter's environment switches (prefix NIMBO_). An on/off switch is
// off only when its trimmed, lower-cased value is "0", "no", "off" or
// "false"; unset or anything else is on. Number settings are trimmed
// decimal integers with an optional sign; out of range or unparsable gives
// the default. Each accessor reads the environment when called, except the
// two that the program reads once (noted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lemonade {

// The on/off rule applied to a raw value (nullopt = unset).
bool SwitchValueOn(const std::optional<std::string>& raw);
// The number rule: the value when it parses and is at least `min`.
std::int64_t NumberValueOr(const std::optional<std::string>& raw, std::int64_t fallback,
                           std::int64_t min);

// NIMBO_KEEP_TOOLS; the program reads it once when building the adapter.
bool KeepToolsDefault();
bool stripToolHistoryEnabled();       // NIMBO_STRIP_TOOL_HISTORY
std::int64_t stripToolHistoryKeep();  // NIMBO_STRIP_TOOL_HISTORY_KEEP, >= 0, default 1
bool neutralizeToolAdvertEnabled();   // NIMBO_NEUTRALIZE_TOOL_ADVERT
bool capabilityHintEnabled();         // NIMBO_CAPABILITY_HINT
bool ParseToolCallsEnabled();         // NIMBO_PARSE_TOOLCALLS
bool recoverParseErrors();            // NIMBO_RECOVER_PARSE_ERRORS
bool toolFreeGuardEnabled();          // NIMBO_TOOLFREE_GUARD
// NIMBO_RES_PREVIEW_MAX, >= 1, default 65536; read once per process.
std::size_t resPreviewMax();
// NIMBO_DUMP_BODY trimmed; "" when unset.
std::string dumpBodyPath();

}  // namespace lemonade
