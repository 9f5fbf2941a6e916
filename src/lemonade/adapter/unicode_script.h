// Script membership of code points for the scripts the adapter tells apart
// (Han, Hiragana, Katakana, Hangul), from tables generated at build time
// out of the Unicode Character Database. Pure, thread-safe.
#pragma once

namespace lemonade {

enum class Script { kOther, kHan, kHiragana, kKatakana, kHangul };

Script ScriptOf(char32_t c);

}  // namespace lemonade
