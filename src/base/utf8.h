// UTF-8 decoding of one code point at a time, for the scanners that walk
// model output and user text byte by byte. Pure, thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

struct Rune {
  char32_t code_point;  // U+FFFD when !valid
  std::size_t length;   // bytes consumed, at least 1 when input remains
  bool valid;
};

// Decodes the code point that starts at s[pos]. Invalid or truncated
// sequences consume one byte and report !valid. pos must be < s.size().
Rune DecodeRune(std::string_view s, std::size_t pos);

// Whether all of `s` is well-formed UTF-8 (no surrogates, no overlong
// forms). Runs of ASCII, most of any text the program handles, are
// checked sixteen or eight bytes at a time.
bool ValidUTF8(std::string_view s);

// White space as Unicode defines it (ASCII blanks, NEL, NBSP and the
// other space separators).
bool IsSpace(char32_t c);
// `s` without leading and trailing white space.
std::string_view TrimSpace(std::string_view s);

}  // namespace base
