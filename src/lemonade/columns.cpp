/*
 * Cuts one line into views at gaps of two or more separators, so a single blank inside a field
 * stays.
 */
#include "lemonade/columns.h"

namespace lemonade {

std::vector<std::string_view> SplitColumns(std::string_view line, ColumnGap gap) {
  auto separator = [gap](char c) {
    if (gap == ColumnGap::kBlanks) return c == ' ';
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (separator(line[i]) && i + 1 < line.size() && separator(line[i + 1])) {
      // A line that opens with a gap yields an empty first field, since start is still 0.
      fields.push_back(line.substr(start, i - start));
      while (i < line.size() && separator(line[i])) ++i;
      start = i;
    } else {
      ++i;
    }
  }
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace lemonade
