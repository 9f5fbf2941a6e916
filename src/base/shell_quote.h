// Quoting text for the two Windows command languages the program writes:
// PowerShell single-quoted literals and the command line that the C
// runtime (CommandLineToArgvW) splits into arguments. Pure text rules,
// usable and testable on every platform; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// `text` as a PowerShell single-quoted literal. PowerShell ends such a
// literal at the ASCII quote and at the typographic ones (U+2018 to
// U+201B); each of them inside is doubled, which PowerShell reads as the
// character itself.
std::string PSSingleQuote(std::string_view text);

// One argument as the C runtime reads it back unchanged: as it is when
// it is not empty and holds no blank, tab, line feed, vertical tab or
// double quote; otherwise in double quotes, each quote escaped and the
// backslashes before a quote or the closing quote doubled.
std::string WindowsArgument(std::string_view arg);
// `exe` followed by `args`, each quoted by WindowsArgument, joined by
// single blanks.
std::string WindowsCommandLine(std::string_view exe, const std::vector<std::string>& args);

}  // namespace base
