/*
 * Assembles the uninstaller's messages from fixed sentences and the caller's paths, names and
 * flags. Each function returns a finished string, and the only link between the public ones is
 * that LabelsFor supplies the folder names ConfirmText prints. The platform's wording is picked at
 * compile time. Paths are shown as given, except inside a command the reader may paste into a
 * shell, where they are quoted first.
 */
#include "uninstaller/texts.h"

#include "base/shell_quote.h"
#include "platform/environment.h"

namespace uninstaller {
namespace {

// An empty folder stays empty, since a slash added to it would name the root of the file system.
std::string withSlash(std::string_view dir) {
  std::string out(dir);
  if (!out.empty() && !out.ends_with('/')) out += '/';
  return out;
}

// `text` as one word of a POSIX shell.
std::string shellQuote(std::string_view text) {
  // Between single quotes a shell expands nothing, so spaces, "$" and "*" stay literal. Empty text
  // gives '', which is still one word.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote can't be escaped inside single quotes, so this closes them, adds an escaped
      // quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

FolderLabels LabelsFor(std::string_view appData, std::string_view openclawState, std::string_view ollamaInstall,
                       std::string_view ollamaModels) {
  // On Windows the four arguments are ignored and the labels stay unexpanded variables.
  if constexpr (platform::kWindows) {
    return {"%LOCALAPPDATA%\\Tolvane\\Openclaw\\", "%USERPROFILE%\\.openclaw\\",
            "%LOCALAPPDATA%\\Programs\\Ollama\\", "%USERPROFILE%\\.ollama\\"};
  }
  return {withSlash(appData), withSlash(openclawState), withSlash(ollamaInstall), withSlash(ollamaModels)};
}

std::string ConfirmText(bool withOllama, const FolderLabels& labels) {
  std::string s = withOllama ? "Will remove Tolvane Nimbo Drovet AND legacy Ollama state, plus all installed data:\n"
                             : "Will remove Tolvane Nimbo Drovet and all installed data:\n";
  s += "  · the install folder (this exe + bundled Node + OpenClaw)\n";
  s += "  · " + labels.appData + " (settings, configs, logs, cache)\n";
  s += "  · " + labels.openclawState + " (chat history, agents, memory, workspace)\n";
  // This branch returns early, so a text that lists the Ollama folders leaves out the paragraph
  // about Lemonade and the second prompt.
  if (withOllama) {
    s += "  · " + labels.ollamaInstall + " (legacy Ollama install — pre-split installs only)\n";
    s += "  · " + labels.ollamaModels + " (legacy pulled models)\n";
    s += "\nUse this for a true \"from-scratch\" demo state. Continue?";
    return s;
  }
  s += "\nLemonade Server and your downloaded LLM models are NOT removed by default — a second prompt will ask if you "
       "also want to clean those up (they can be useful for other apps and may take time to re-download).\n";
  s += "\nContinue?";
  return s;
}

// Each part appears only when its flag is set or its list has entries. With nothing to list, the
// opening and closing sentences still come out, so the caller decides whether there is anything to
// ask.
std::string OptInText(const std::vector<std::string>& models, bool recordsLemonade, bool recordsGit) {
  std::string s = "Tolvane Nimbo Drovet also installed the following on your behalf.\n\n";
  if (recordsLemonade) s += "  · Lemonade Server (the local LLM runtime)\n";
  if (recordsGit) s += "  · Git for Windows\n";
  if (!models.empty()) {
    s += models.size() == 1 ? "  · LLM model: " : "  · LLM models: ";
    // The comma goes before each name but the first: "a" and "b" give "a, b".
    for (std::size_t i = 0; i < models.size(); ++i) s += (i == 0 ? "" : ", ") + models[i];
    s += "\n";
  }
  s += "\nThese can be useful for other apps and may take time to re-download.\n";
  // The bracketed words match the OK and Cancel buttons of Dialogs::Confirm, so the two need to
  // change together.
  s += "Click [OK] to also remove them, or [Cancel] to keep them on disk.";
  return s;
}

std::string DevTreeAlertText(std::string_view marker) {
  std::string s = "Refusing to uninstall — looks like a developer workspace.\n\nDetected: " + std::string(marker) + "\n\n";
  // The command in either branch uses a relative path, so it works only from the folder that
  // contains "build".
  if constexpr (platform::kWindows) {
    s += "Uninstall.exe is for end-user installs (the zip-extracted folder containing only TolvaneNimboDrovet.exe + "
         "node\\ + Uninstall.exe).\n\nTo clean dev build artefacts, run instead:\n"
         "    Remove-Item build\\bin -Recurse -Force";
  } else {
    s += "Uninstall is for end-user installs (the unpacked folder containing only TolvaneNimboDrovet + node/ + "
         "Uninstall).\n\nTo clean dev build artefacts, run instead:\n"
         "    rm -rf build/bin";
  }
  return s;
}

std::string NodeSymlinkAlertText(std::string_view path, std::string_view target) {
  std::string s = "Refusing to uninstall — a Node directory is a symlink pointing outside this install.\n\n";
  s += "Symlink:  " + std::string(path) + "\nTarget:   " + std::string(target) + "\n\n";
  s += "Deleting through this symlink would also delete the target, which is outside Tolvane Nimbo Drovet's scope "
       "(likely your system Node install).\n\nTo uninstall safely:\n";
  if constexpr (platform::kWindows) {
    // -LiteralPath keeps PowerShell from reading brackets in a folder name such as "Tolvane
    // [beta]" as a wildcard, which quoting alone would not prevent.
    s += "  1. Remove the symlink yourself  (Remove-Item -LiteralPath " + base::PSSingleQuote(path) + ")\n";
  } else {
    // Plain rm removes the link and leaves its target alone. A slash after the path would make it
    // refer to the target folder, so `path` should come without one, as DetectNodeSymlinkHazard
    // returns it.
    s += "  1. Remove the symlink yourself  (rm " + shellQuote(path) + ")\n";
  }
  s += "  2. Re-run " + platform::ExeName("Uninstall") + "\n";
  s += "\nIf you don't recognise this symlink, contact Tolvane support before proceeding.";
  return s;
}

std::string UnreadableLedgerText(const std::vector<std::string>& unreadable) {
  std::string s = "A record of what Tolvane Nimbo Drovet installed could not be read:\n";
  for (const auto& line : unreadable) s += "  · " + line + "\n";
  s += "\nThe models, the LLM server or Git it may have named are left on your computer; remove them yourself "
       "if you no longer need them.";
  return s;
}

// The opening sentence says folders are still on disk even when the list is empty, so this text
// fits only when at least one is left.
std::string CleanupFailedText(const std::vector<std::string>& leftBehind) {
  std::string s = "Uninstall incomplete: the final cleanup could not be started, so these folders are still on disk:\n";
  for (const auto& dir : leftBehind) s += "  · " + dir + "\n";
  s += "\nClose this window and delete them yourself, or run the uninstaller again.";
  return s;
}

}  // namespace uninstaller
