// Linux: the standard binary folders stand where Windows has its system
// folders. Besides the variables Windows programs rely on, a Node.js
// program here needs the user's identity, locale, temporary and XDG
// folders, and the system's certificate settings (where a machine names
// the authorities it trusts, e.g. behind an inspecting proxy; they add
// trust anchors and change nothing else).

#include <fmt/format.h>

#include "base/files.h"
#include "openclaw/env.h"
#include "platform/environment.h"

namespace openclaw::envdetail {
namespace {

constexpr std::string_view kCopied[] = {
    // The list the Windows program copies, where set.
    "SystemDrive", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "HOMEDRIVE", "HOMEPATH", "TEMP",
    "TMP", "PATHEXT", "COMSPEC", "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE",
    "PROCESSOR_IDENTIFIER",
    // User, locale, temporary and XDG folders.
    "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME",
    "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
    // Certificate trust.
    "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS", "TZ"};

}  // namespace

// Debian's bundle of the authorities the system trusts.
constexpr std::string_view kSystemCABundle = "/etc/ssl/certs/ca-certificates.crt";

SystemLayout systemLayout() {
  SystemLayout layout{.folders = {"/usr/local/bin", "/usr/bin", "/bin"}};
  // Node.js trusts only its own built-in list unless told otherwise; a
  // Linux user expects the system's trust store to hold, as Windows
  // programs get the system's store.
  if (!platform::GetEnv("NODE_EXTRA_CA_CERTS") && base::Exists(kSystemCABundle)) {
    layout.entries.push_back(fmt::format("NODE_EXTRA_CA_CERTS={}", kSystemCABundle));
  }
  return layout;
}

std::span<const std::string_view> copiedVariables() { return kCopied; }

std::vector<std::string> gitCandidates() {
  return {"/usr/bin/git", "/usr/local/bin/git"};
}

}  // namespace openclaw::envdetail
