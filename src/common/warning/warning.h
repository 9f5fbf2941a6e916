// The risk warning the user acknowledges before anything is installed:
// its fixed texts, and the acknowledgement record with the version that
// was accepted (<AppDir>/config/acknowledged.json). Part of the shared
// module. Functions are pure apart from their file access; no locking
// (only the page's warning gate calls them, one at a time).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace warning {

// The warning version of this build; a new one voids older acknowledgements.
inline constexpr std::string_view CurrentVersion = "v1";

inline constexpr std::string_view kTitle = "Important: please read and acknowledge before installing";
inline constexpr std::string_view kAgreeLabel = "I have read and agree to the terms above.";
inline constexpr std::string_view kContinueLabel = "Continue";
inline constexpr std::string_view kCancelLabel = "Cancel";
// Three paragraphs separated by blank lines, with light HTML markup.
inline constexpr std::string_view kBody =
    "Tolvane Inc. provides this tool solely to facilitate the installation of "
    "OpenClaw. <strong>THIS TOOL IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY "
    "KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF "
    "MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND "
    "NON-INFRINGEMENT.</strong> After installation all use, configuration and "
    "operation of OpenClaw and of anything it installs are your sole "
    "responsibility. OpenClaw and any connected AI services may modify system "
    "files, perform autonomous actions, or generate content. Tolvane Inc. shall "
    "not be held liable for any data loss, system changes, security incidents, "
    "system vulnerabilities, or any direct, indirect, incidental or consequential"
    " damages resulting from the use of OpenClaw or of any other party's "
    "software.\n\n"
    "Connecting to cloud AI services, including but not limited to OpenAI, Gemini"
    " and Claude, may incur usage charges billed by providers, which are solely "
    "your responsibility.\n\n"
    "<strong>USERS ARE STRONGLY ADVISED TO BACK UP ALL IMPORTANT DATA BEFORE "
    "PROCEEDING.</strong>";

struct WarningPayload {
  std::string title{kTitle};
  std::string body{kBody};
  std::string agreeLabel{kAgreeLabel};
  std::string continueLabel{kContinueLabel};
  std::string cancelLabel{kCancelLabel};
  std::string warningVersion{CurrentVersion};
};
nlohmann::ordered_json ToJSON(const WarningPayload& p);

struct Acknowledgement {
  std::string WarningVersion;  // "" means never accepted
  std::string AcknowledgedAt;  // RFC 3339, UTC, whole seconds

  // True only for a stored version equal to `version`, byte for byte.
  bool IsAcknowledged(std::string_view version) const;
  // Stores `version` and the current time.
  void Acknowledge(std::string_view version);
  // Writes the record in place (0644), two-space indent, no final newline.
  base::Status Save(std::string_view path) const;
};

// A missing or damaged file gives an empty record and no error; any other
// read failure is an error.
base::Result<Acknowledgement> LoadAck(std::string_view path);

}  // namespace warning
