// What the uninstaller says: captions, the confirmation and opt-in
// prompts, the two refusal alerts and the progress steps. Windows shows
// the folders by their variables; elsewhere the texts name the real paths
// and the system's own commands. Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

inline constexpr std::string_view kCaption = "Tolvane Nimbo Drovet — Uninstall";
inline constexpr std::string_view kOptInCaption = "Tolvane Nimbo Drovet — Optional Cleanup";
inline constexpr std::string_view kRefusedCaption = "Tolvane Nimbo Drovet — Uninstall (refused)";
inline constexpr std::string_view kProgressTitle = "Tolvane Nimbo Drovet — Uninstall";
inline constexpr std::string_view kProgressLine1 = "Uninstalling Tolvane Nimbo Drovet";

// How the confirmation names the folders it removes.
struct FolderLabels {
  std::string appData;        // "%LOCALAPPDATA%\Tolvane\Openclaw\"
  std::string openclawState;  // "%USERPROFILE%\.openclaw\"
  std::string ollamaInstall;  // "%LOCALAPPDATA%\Programs\Ollama\"
  std::string ollamaModels;   // "%USERPROFILE%\.ollama\"
};
// Windows: the variables' forms above. Elsewhere: the given folders with
// a trailing slash.
FolderLabels LabelsFor(std::string_view appData, std::string_view openclawState, std::string_view ollamaInstall,
                       std::string_view ollamaModels);

std::string ConfirmText(bool withOllama, const FolderLabels& labels);
std::string OptInText(const std::vector<std::string>& models, bool recordsLemonade, bool recordsGit);
std::string DevTreeAlertText(std::string_view marker);
std::string NodeSymlinkAlertText(std::string_view path, std::string_view target);
// When an install ledger could not be read: what cannot be removed.
std::string UnreadableLedgerText(const std::vector<std::string>& unreadable);
// When the deferred deletion could not be started: what stays behind.
std::string CleanupFailedText(const std::vector<std::string>& leftBehind);

}  // namespace uninstaller
