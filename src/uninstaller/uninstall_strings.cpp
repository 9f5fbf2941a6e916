/*
 * Turns Apps & Features registry entries into what an uninstaller can act on: a program with its
 * arguments for Git, and a list of product codes for the MSI product. Both finders read keys
 * through winreg, take text out with textValue and pass it to functions that work on strings
 * alone. A missing key, value or program name shows up as an empty string, nullopt or a skipped
 * entry, not as an error.
 */
#include "uninstaller/uninstall_strings.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "base/utf8.h"
#include "common/winreg/winreg.h"

namespace uninstaller {
namespace {

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // Trailing blanks leave start at the end of s, so they add no empty field.
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

bool isProductCode(std::string_view s) {
  constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  // 32 hex digits, 4 hyphens and 2 braces make 38. This check also keeps every s[i] below in
  // range.
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  std::size_t i = 1;
  for (std::size_t g = 0; g < 5; ++g) {
    for (std::size_t n = 0; n < kGroups[g]; ++n, ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    // Reads the hyphen and steps over it at once. After the last group i stands on the closing
    // brace: 1 + 32 + 4 = 37.
    if (g < 4 && s[i++] != '-') return false;
  }
  return i == 37;
}

// Names must match exactly, letter case included. A value that is not text gives "", just as a
// missing one does.
std::string textValue(const winreg::Values& values, std::string_view name) {
  for (const auto& [n, v] : values) {
    if (n == name) {
      if (const auto* text = std::get_if<std::string>(&v)) return *text;
    }
  }
  return "";
}

}  // namespace

std::optional<Command> ParseUninstallString(std::string_view s) {
  s = base::TrimSpace(s);
  if (s.empty()) return std::nullopt;
  if (s.front() == '"') {
    const std::size_t close = s.find('"', 1);
    // Without a closing quote nothing marks where the program ends, so the whole string, blanks
    // included, becomes the program and no arguments are split off.
    if (close == std::string_view::npos) {
      std::string_view program = s;
      while (!program.empty() && program.front() == '"') program.remove_prefix(1);
      while (!program.empty() && program.back() == '"') program.remove_suffix(1);
      if (program.empty()) return std::nullopt;
      return Command{std::string(program), {}};
    }
    if (close == 1) return std::nullopt;
    return Command{std::string(s.substr(1, close - 1)), fields(s.substr(close + 1))};
  }
  // front() relies on the trim and the empty check above: what is left holds at least one field.
  std::vector<std::string> f = fields(s);
  Command c{f.front(), {}};
  c.args.assign(f.begin() + 1, f.end());
  return c;
}

std::vector<std::string> EnsureSilentGitArgs(std::vector<std::string> args) {
  for (std::string_view flag : {"/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES"}) {
    bool present = false;
    for (const auto& a : args) present = present || base::EqualFoldASCII(a, flag);
    if (!present) args.emplace_back(flag);
  }
  return args;
}

std::optional<Command> GitUninstallCommand(std::string_view quiet, std::string_view normal) {
  for (std::string_view s : {quiet, normal}) {
    // A quiet string that is empty or names no program parses to nullopt, and the loop goes on to
    // the normal one.
    if (auto c = ParseUninstallString(s)) {
      c->args = EnsureSilentGitArgs(std::move(c->args));
      return c;
    }
  }
  return std::nullopt;
}

bool IsLemonadeMSIProduct(std::string_view subkey, std::string_view displayName) {
  return isProductCode(subkey) && base::ToLowerASCII(displayName).find("lemonade") != std::string::npos;
}

std::vector<std::string> FindLemonadeMSIProductCodes() {
  using winreg::Hive;
  const std::pair<Hive, std::string_view> roots[] = {
      {Hive::kLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
      {Hive::kLocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
      {Hive::kCurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
  };
  std::vector<std::string> codes;
  for (const auto& [hive, root] : roots) {
    auto names = winreg::SubkeyNames(hive, root);
    if (!names) continue;
    for (const std::string& name : *names) {
      // Tests the name first, so only keys shaped like a product code are opened and read.
      if (!isProductCode(name)) continue;
      auto values = winreg::ReadKey(hive, std::string(root) + "\\" + name);
      const std::string display = values ? textValue(*values, "DisplayName") : "";
      // The same code can turn up under more than one root; the first find keeps its place.
      if (IsLemonadeMSIProduct(name, display) && std::find(codes.begin(), codes.end(), name) == codes.end()) {
        codes.push_back(name);
      }
    }
  }
  return codes;
}

std::optional<Command> FindGitInnoUninstall() {
  auto values = winreg::ReadKey(winreg::Hive::kCurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Git_is1");
  if (!values) return std::nullopt;
  return GitUninstallCommand(textValue(*values, "QuietUninstallString"), textValue(*values, "UninstallString"));
}

}  // namespace uninstaller
