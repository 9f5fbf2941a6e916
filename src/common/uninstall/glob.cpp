#include "common/uninstall/glob.h"

#include <optional>

#include "base/utf8.h"

namespace uninstall {
namespace {

#ifdef _WIN32
constexpr bool kBackslashEscapes = false;
#else
constexpr bool kBackslashEscapes = true;
#endif

struct Cursor {
  std::string_view s;
  std::size_t pos = 0;
  bool done() const { return pos >= s.size(); }
  char32_t next() {
    const auto r = base::DecodeRune(s, pos);
    pos += r.length;
    return r.code_point;
  }
};

// Reads one class character (possibly escaped) from the pattern.
std::optional<char32_t> classChar(Cursor& p) {
  if (p.done()) return std::nullopt;
  char32_t c = p.next();
  if (kBackslashEscapes && c == '\\') {
    if (p.done()) return std::nullopt;
    c = p.next();
  }
  return c;
}

// Matches one pattern item ('?', a class, or a literal) against one
// character of the name. nullopt means a malformed pattern.
std::optional<bool> matchItem(Cursor& p, char32_t ch) {
  char32_t c = p.next();
  if (c == '?') return true;
  if (c == '[') {
    bool negated = false;
    if (!p.done() && p.s[p.pos] == '^') {
      negated = true;
      ++p.pos;
    }
    bool matched = false;
    int ranges = 0;
    while (true) {
      if (!p.done() && p.s[p.pos] == ']' && ranges > 0) {
        ++p.pos;
        break;
      }
      auto lo = classChar(p);
      if (!lo) return std::nullopt;
      char32_t hi = *lo;
      if (!p.done() && p.s[p.pos] == '-') {
        ++p.pos;
        auto h = classChar(p);
        if (!h) return std::nullopt;
        hi = *h;
      }
      if (*lo <= ch && ch <= hi) matched = true;
      ++ranges;
    }
    return matched != negated;
  }
  if (kBackslashEscapes && c == '\\') {
    if (p.done()) return std::nullopt;
    c = p.next();
  }
  return c == ch;
}

// Checks that the pattern is well formed, independent of any name.
bool wellFormed(std::string_view pattern) {
  Cursor p{pattern};
  while (!p.done()) {
    const char c = pattern[p.pos];
    if (c == '*') {
      ++p.pos;
      continue;
    }
    if (!matchItem(p, 0)) return false;
  }
  return true;
}

// Backtracking over the last '*' only: linear in practice for one element.
bool matchFrom(std::string_view pattern, std::string_view name) {
  Cursor p{pattern};
  Cursor n{name};
  std::optional<std::size_t> star_p, star_n;
  while (!n.done() || !p.done()) {
    if (!p.done() && pattern[p.pos] == '*') {
      ++p.pos;
      star_p = p.pos;
      star_n = n.pos;
      continue;
    }
    if (!p.done() && !n.done()) {
      Cursor p_try = p;
      Cursor n_try = n;
      const char32_t ch = n_try.next();
      const bool separator = ch == '/' || (!kBackslashEscapes && ch == '\\');
      const auto ok = matchItem(p_try, ch);
      if (ok && *ok && !separator) {
        p = p_try;
        n = n_try;
        continue;
      }
    }
    // Retry: let the last '*' swallow one more (non-separator) character.
    if (star_p && *star_n < name.size()) {
      Cursor n_skip{name, *star_n};
      const char32_t ch = n_skip.next();
      if (ch == '/' || (!kBackslashEscapes && ch == '\\')) return false;
      star_n = n_skip.pos;
      p.pos = *star_p;
      n.pos = *star_n;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

GlobResult GlobMatch(std::string_view pattern, std::string_view name) {
  if (!wellFormed(pattern)) return GlobResult::kBadPattern;
  return matchFrom(pattern, name) ? GlobResult::kMatch : GlobResult::kNoMatch;
}

}  // namespace uninstall
