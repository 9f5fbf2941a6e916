/*
 * Turns the command line into Switches, with one table driving both the parser and the usage text.
 * ParseSwitches reads the arguments from left to right and stops at the first help request or
 * error, which it reports through `end`. Callers need to check `end` before they use the switches,
 * since those set before the stop stay in the result.
 */
#include "uninstaller/switches.h"

#include <array>
#include <optional>
#include <string_view>

namespace uninstaller {
namespace {

struct SwitchSpec {
  std::string_view name;
  std::string_view help;
  // A pointer to the member lets the parser store into the right field without a branch for each
  // name.
  bool Switches::*field;
};

constexpr std::array<SwitchSpec, 3> kSwitches = {{
    {"silent", "skip prompts (scripted teardowns); --with-lemonade default false in silent mode", &Switches::silent},
    {"with-lemonade",
     "force-opt-in: also remove Tolvane-installed LLM models + Lemonade daemon (skips the second prompt)",
     &Switches::withLemonade},
    {"with-ollama", "also remove Ollama install + downloaded models (demo-reset only)", &Switches::withOllama},
}};

// The boolean spellings a switch value may take.
std::optional<bool> parseBool(std::string_view v) {
  // Matches are exact, so "yes", "tRUE" and an empty value all give nullopt.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

}  // namespace

ParsedSwitches ParseSwitches(const std::vector<std::string>& args) {
  ParsedSwitches out;
  for (const std::string& arg : args) {
    std::string_view a = arg;
    // The size test comes first because it guards a[0]. A value must be joined with "=": in
    // "--silent false" the second word has no dash and is refused.
    if (a.size() < 2 || a[0] != '-' || a == "--") {
      out.end = ParsedSwitches::End::kBad;
      out.error = "unexpected argument: " + arg;
      return out;
    }
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    const std::size_t eq = a.find('=');
    // Without "=", `eq` is npos and substr takes the whole word.
    const std::string_view name = a.substr(0, eq);
    if (name == "h" || name == "help") {
      out.end = ParsedSwitches::End::kHelp;
      return out;
    }
    const SwitchSpec* spec = nullptr;
    for (const SwitchSpec& s : kSwitches) {
      if (s.name == name) spec = &s;
    }
    if (spec == nullptr) {
      out.end = ParsedSwitches::End::kBad;
      out.error = "flag provided but not defined: -" + std::string(name);
      return out;
    }
    bool value = true;
    if (eq != std::string_view::npos) {
      const auto parsed = parseBool(a.substr(eq + 1));
      if (!parsed) {
        out.end = ParsedSwitches::End::kBad;
        out.error = "invalid boolean value \"" + std::string(a.substr(eq + 1)) + "\" for -" + std::string(name);
        return out;
      }
      value = *parsed;
    }
    // A repeated switch takes its last value: "--silent --silent=false" ends as false.
    out.switches.*(spec->field) = value;
  }
  return out;
}

std::string Usage() {
  std::string out = "Usage of Uninstall:\n";
  for (const SwitchSpec& s : kSwitches) {
    out += "  -" + std::string(s.name) + "\n    \t" + std::string(s.help) + "\n";
  }
  return out;
}

}  // namespace uninstaller
