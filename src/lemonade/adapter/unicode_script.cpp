/*
 * Sorts a code point into one script by testing it against the range tables in turn; the first
 * table that holds it decides, and a code point in none is kOther.
 */
#include "lemonade/adapter/unicode_script.h"

#include <algorithm>
#include <span>

namespace lemonade {
namespace {

struct ScriptRange {
  char32_t lo;
  char32_t hi;
};

#include "script_tables.inc"

// Both ends belong to a range.
bool in(std::span<const ScriptRange> ranges, char32_t c) {
  return std::ranges::any_of(ranges, [c](const ScriptRange& r) { return r.lo <= c && c <= r.hi; });
}

}  // namespace

Script ScriptOf(char32_t c) {
  if (c < 0x1100) return Script::kOther;  // below every range of these scripts
  if (in(kHiraganaRanges, c)) return Script::kHiragana;
  if (in(kKatakanaRanges, c)) return Script::kKatakana;
  if (in(kHangulRanges, c)) return Script::kHangul;
  if (in(kHanRanges, c)) return Script::kHan;
  return Script::kOther;
}

}  // namespace lemonade
