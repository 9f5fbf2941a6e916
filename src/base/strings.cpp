#include "base/strings.h"

#include <string.h>

#include <algorithm>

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
#if defined(__GLIBC__)
  if (from > s.size()) return std::string_view::npos;
  const void* at = memmem(s.data() + from, s.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - s.data());
#else
  return s.find(needle, from);
#endif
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
