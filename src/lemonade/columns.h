// Splitting the column tables the server's tool prints: fields are
// separated by runs of two or more separator characters. Pure.
#pragma once

#include <string_view>
#include <vector>

namespace lemonade {

enum class ColumnGap { kBlanks, kWhiteSpace };

// The fields of `line`, separated by runs of two or more blanks (or of any
// white space); a trailing run leaves an empty last field.
std::vector<std::string_view> SplitColumns(std::string_view line, ColumnGap gap);

}  // namespace lemonade
