#include "base/shell_quote.h"

namespace base {
namespace {

// The typographic single quotes PowerShell also accepts, as UTF-8.
constexpr std::string_view kQuotes[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};

}  // namespace

std::string PSSingleQuote(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool typographic = false;
    for (std::string_view q : kQuotes) {
      if (text.substr(i).starts_with(q)) {
        out.append(q).append(q);
        i += q.size();
        typographic = true;
        break;
      }
    }
    if (!typographic) out += text[i++];
  }
  return out + "'";
}

std::string WindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  // Backslashes are literal unless they precede a quote: then each one is
  // doubled, and the quote escaped.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string WindowsCommandLine(std::string_view exe, const std::vector<std::string>& args) {
  std::string line = WindowsArgument(exe);
  for (const auto& a : args) {
    line += ' ';
    line += WindowsArgument(a);
  }
  return line;
}

}  // namespace base
