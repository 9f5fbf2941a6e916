/*
 * Decodes and checks UTF-8 and trims Unicode white space. DecodeRune holds the rules for
 * well-formed sequences; ValidUTF8 skips ASCII in blocks and calls it for the other bytes, and
 * TrimSpace calls it from both ends, stopping at the first code point that is invalid or no space.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {

Rune DecodeRune(std::string_view s, std::size_t pos) {
  // The length of 1 lets a caller step past a bad byte and still make progress.
  constexpr Rune kBad{0xFFFD, 1, false};
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (pos + len > s.size()) return kBad;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return kBad;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // A value below min was written with more bytes than it needs: C0 AF decodes to 0x2F, under
  // 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kBad;
  }
  return {cp, len, true};
}

bool ValidUTF8(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i < s.size()) {
#if defined(__SSE2__)
    if (i + 16 <= s.size() &&
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i))) == 0) {
      i += 16;
      continue;
    }
#endif
    if (i + 8 <= s.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, 8);
      // A clear high bit in all eight bytes means ASCII; the test does not depend on byte order.
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    // Steps singly through ASCII that shares a block with a longer sequence, or that is left at
    // the end.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (!r.valid) return false;
    i += r.length;
  }
  return true;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // Most texts begin and end with ASCII that is no space: nothing to trim.
  auto kept = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (!s.empty() && kept(s.front()) && kept(s.back())) return s;
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Rune r = DecodeRune(s, begin);
    if (!r.valid || !IsSpace(r.code_point)) break;
    begin += r.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Rune r = DecodeRune(s, start);
    // The code point must end exactly at end: for a blank followed by a stray 0x80, start falls
    // back to the blank, whose length of 1 stops short, so both bytes stay.
    if (!r.valid || start + r.length != end || !IsSpace(r.code_point)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace base
