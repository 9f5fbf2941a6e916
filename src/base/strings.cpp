#include "base/strings.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {
namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), lowerASCII);
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return out;
}

std::size_t FindFrom(std::string_view s, std::string_view needle, std::size_t from) {
  if (from > s.size()) return std::string_view::npos;
  const std::size_t m = needle.size();
  if (m < 2) return s.find(needle, from);
  std::size_t i = from;
#if defined(__SSE2__)
  // Where the needle's first and last bytes both stand, 16 places at a
  // time; only those few are compared whole. (A search that starts at each
  // occurrence of the first byte crawls when that byte is common.)
  const __m128i first = _mm_set1_epi8(needle.front()), last = _mm_set1_epi8(needle.back());
  for (; i + m - 1 + 16 <= s.size(); i += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + m - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (std::memcmp(s.data() + at + 1, needle.data() + 1, m - 2) == 0) return at;
    }
  }
#endif
  return s.find(needle, i);
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

std::string_view TrimRight(std::string_view s, char c) {
  while (s.ends_with(c)) s.remove_suffix(1);
  return s;
}

std::string ClipForLog(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::size_t cut = max;
  // Back off continuation bytes (10xxxxxx) to a character's start.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "…";
}

}  // namespace base
