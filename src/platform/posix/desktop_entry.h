// Shared by the XDG entries this layer writes (autostart, applications).
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

// A desktop-entry Exec argument: double-quoted with ", `, $ and \ escaped,
// then the backslashes doubled again for the string value, and % doubled
// because it introduces field codes.
inline std::string ExecQuoted(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// A desktop-entry string value: no line break may end the entry early.
inline std::string EntryText(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace platform::posix
