/*
 * Sorts progress lines into install phases and turns a failed phase or hop into an exit code. The
 * tables are constants and no state is kept, so calls need no order or lock.
 */
#include "ci/phases.h"

#include <utility>

#include "base/utf8.h"

namespace ci {

std::span<const std::string_view> PhaseSequence() {
  static constexpr std::string_view kPhases[] = {"git",          "lemonade",        "lemonade-ctx",
                                                 "lemonade-backend", "npm-openclaw", "hardened-config",
                                                 "apps-and-features", "install-ledger"};
  // The array is static, so the returned span stays valid after the call.
  return kPhases;
}

std::string ClassifyLine(std::string_view line) {
  line = base::TrimSpace(line);
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"[lemonade-backend]", "lemonade-backend"},
      {"[apps-and-features]", "apps-and-features"},
      {"[install-ledger]", "install-ledger"},
      {"[lemonade]", "lemonade"},
      {"[git]", "git"},
  };
  // The closing bracket is part of each prefix, so "[lemonade-backend]" cannot match "[lemonade]".
  for (const auto& [prefix, phase] : kPrefixes) {
    if (line.starts_with(prefix)) return std::string(phase);
  }
  // Tagged lines are kept out, so "[x] npm ready" gives "" and not "npm-openclaw".
  if (!line.starts_with("[") && (line.find("npm") != std::string_view::npos ||
                                 line.find("added ") != std::string_view::npos ||
                                 line.find("package") != std::string_view::npos)) {
    return "npm-openclaw";
  }
  return "";
}

int ExitCodeForFailedPhase(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kCodes[] = {
      {"git", 20},          {"lemonade", 21},        {"lemonade-backend", 22}, {"npm-openclaw", 23},
      {"hardened-config", 24}, {"apps-and-features", 25}, {"install-ledger", 26},
  };
  if (name.empty()) return 0;
  for (const auto& [phase, code] : kCodes) {
    if (phase == name) return code;
  }
  // Also reached by "lemonade-ctx", which is in the sequence but has no code of its own.
  return 30;
}

int SmokeExitCode(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kCodes[] = {
      {"llm-server", 40},         {"adapter-port", 41},        {"gateway-port", 42},
      {"adapter-chat-error", 43}, {"adapter-chat-no-sse", 44}, {"openclaw-agent-fail", 45},
  };
  // An empty name means that no hop failed, so it must not fall through to 30.
  if (name.empty()) return 0;
  for (const auto& [hop, code] : kCodes) {
    if (hop == name) return code;
  }
  return 30;
}

}  // namespace ci
