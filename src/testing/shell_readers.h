// Readers of the two Windows command languages, as their interpreters read
// them, for tests of the text the program writes in them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Reads a PowerShell single-quoted literal as PowerShell does: any of the
// four quote characters ends it unless the next character is one too, in
// which case the pair stands for the second. Returns the text and how many
// bytes the literal took; nullopt when it does not start with a quote or
// never ends.
inline std::optional<std::pair<std::string, std::size_t>> ReadPSLiteral(std::string_view s) {
  constexpr std::string_view quotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  const auto quoteAt = [&](std::size_t i) -> std::size_t {
    for (std::string_view q : quotes) {
      if (s.substr(i).starts_with(q)) return q.size();
    }
    return 0;
  };
  std::size_t i = quoteAt(0);
  if (i == 0) return std::nullopt;
  std::string text;
  while (i < s.size()) {
    if (const std::size_t q = quoteAt(i)) {
      const std::size_t next = quoteAt(i + q);
      if (next == 0) return std::pair{text, i + q};
      text.append(s.substr(i + q, next));
      i += q + next;
      continue;
    }
    text += s[i++];
  }
  return std::nullopt;
}

// Splits a command line as the C runtime does for main's arguments:
// blanks and tabs separate outside quotes; 2n backslashes before a quote
// give n and the quote opens or closes quoting, 2n+1 give n and a literal
// quote; other backslashes are literal.
inline std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(std::move(arg));
  }
}

}  // namespace testsupport
