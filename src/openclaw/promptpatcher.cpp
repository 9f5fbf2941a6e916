/*
 * Rewrites the prompt mode defaults in the agent's installed scripts to "none", and takes that
 * back again. Both directions list the files first and then handle them one by one; a failure goes
 * into the report and the next file is taken. Patching saves the text it found beside the script
 * before writing, and unpatching looks for those backups. Since a backup is accepted when patching
 * it yields the current file, both directions depend on the same kReplacements: after a change to
 * that table, backups made with the earlier one may no longer match.
 */
#include "openclaw/promptpatcher.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"

namespace openclaw {
namespace {

struct Replacement {
  std::string_view from;
  std::string_view to;
};
// Neither `to` text contains a `from` text, so patching a patched file changes nothing. In the
// first pair both branches become "none", so the condition before the "?" no longer matters: `x ?
// "minimal" : "full"` turns into `x ? "none" : "none"`. The match is exact, spaces and quotes
// included.
constexpr Replacement kReplacements[] = {
    {R"(? "minimal" : "full")", R"(? "none" : "none")"},
    {R"(params.promptMode ?? "full")", R"(params.promptMode ?? "none")"},
};

// Counts matches that do not overlap, as replaceAll replaces them. The needle must not be empty,
// or the search would stay at one place for ever.
int countOf(std::string_view text, std::string_view needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Searches the unchanged input and builds the result apart from it, so inserted text is never
// searched again. `from` must not be empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// Used for writing the patch and for checking a backup, so the two cannot differ in what "patched"
// means.
std::string patchedText(std::string text) {
  for (const auto& r : kReplacements) replaceAll(text, r.from, r.to);
  return text;
}

// Replaces one of the package's files whole, keeping its permissions (a
// script may be executable).
base::Status replaceKeepingMode(const std::string& path, std::string_view content) {
  std::error_code ec;
  // Read before the write, which puts a new file in place. If they cannot be read, none are set;
  // if setting them fails, the call still succeeds, as the content is already written.
  const auto perms = std::filesystem::status(base::FsPath(path), ec).permissions();
  if (auto written = base::WriteFileAtomic(path, content, base::FileAccess::kShared); !written) return written;
  if (!ec) std::filesystem::permissions(base::FsPath(path), perms, ec);
  return {};
}

// The regular files under `dir`, in lexical order at every level; a walk
// error adds "walk <path>: <reason>" and the walk goes on.
std::vector<std::filesystem::path> regularFiles(const std::filesystem::path& dir,
                                                std::vector<std::string>& errors) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    errors.push_back(fmt::format("walk {}: {}", base::PathText(dir), ec.message()));
    return files;
  }
  std::vector<std::filesystem::directory_entry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      errors.push_back(fmt::format("walk {}: {}", base::PathText(dir), ec.message()));
      break;
    }
    entries.push_back(*it);
  }
  // A directory is listed in no particular order; sorting makes the order of work and of the
  // reported errors the same from run to run.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    std::error_code type_ec;
    // Must come first, because the two tests below follow links. A link to a parent folder would
    // otherwise be walked without end, and one leading elsewhere would bring in files outside
    // `dir`.
    if (entry.is_symlink(type_ec)) continue;
    if (entry.is_directory(type_ec)) {
      auto nested = regularFiles(entry.path(), errors);
      files.insert(files.end(), nested.begin(), nested.end());
    } else if (entry.is_regular_file(type_ec)) {
      files.push_back(entry.path());
    }
  }
  return files;
}

// Every regular file under the scripts folder; nullopt (with the one
// error line) when the folder does not exist.
std::optional<std::vector<std::filesystem::path>> distFiles(std::string_view distDir,
                                                            std::vector<std::string>& errors) {
  std::error_code ec;
  // Also false when the path is a file or cannot be examined; these give the same error line.
  if (!std::filesystem::is_directory(base::FsPath(distDir), ec)) {
    errors.push_back(fmt::format("dist dir not found: {}", distDir));
    return std::nullopt;
  }
  return regularFiles(base::FsPath(distDir), errors);
}

}  // namespace

std::string OpenclawDistDir(const Paths& paths) {
  // npm places a package in node_modules under its name, below the prefix it was given.
  return base::JoinPath({paths.OpenclawDir, "node_modules", "openclaw", "dist"});
}

PatchReport PatchPromptMode(std::string_view distDir) {
  PatchReport report;
  // The list is complete before a file is written, so backups made in the loop are not met in the
  // same run. A missing folder ends here with its error; an empty one gives a report of zeros
  // without errors.
  const auto files = distFiles(distDir, report.errors);
  if (!files) return report;
  for (const auto& file : *files) {
    // Compares the last extension exactly: "a.js" is taken, "a.mjs" is not.
    if (file.extension() != ".js") continue;
    const std::string path = base::PathText(file);
    ++report.scanned;
    auto text = base::ReadFile(path);
    if (!text) {
      report.errors.push_back(fmt::format("read {}: {}", path, text.error().Message()));
      continue;
    }
    int hits = 0;
    for (const auto& r : kReplacements) hits += countOf(*text, r.from);
    if (hits == 0) {
      // A file with neither the old nor the new text is simply not concerned, and counts as
      // scanned and nothing more.
      if (std::ranges::any_of(kReplacements, [&](const Replacement& r) { return countOf(*text, r.to) > 0; })) {
        ++report.alreadyPatched;
      }
      continue;
    }
    // Added before the writes, so hits includes files that then fail, while changed counts those
    // really written. A file with one match of the first pair and two of the second adds 3.
    report.hits += hits;
    const std::string patched = patchedText(*text);
    // The file is unpatched now, so it is the original: the backup is
    // made from it (an older one may be torn or from another version of
    // the package) and read back before the file is touched.
    const std::string backup = path + std::string(kPatchBackupSuffix);
    if (auto saved = base::WriteFileAtomic(backup, *text, base::FileAccess::kShared); !saved) {
      report.errors.push_back(fmt::format("write backup {}: {}", backup, saved.error().Message()));
      continue;
    }
    if (auto check = base::ReadFile(backup); !check || *check != *text) {
      report.errors.push_back(fmt::format("write backup {}: the backup does not read back whole", backup));
      continue;
    }
    if (auto written = replaceKeepingMode(path, patched); !written) {
      report.errors.push_back(fmt::format("write {}: {}", path, written.error().Message()));
      continue;
    }
    ++report.changed;
  }
  return report;
}

UnpatchReport UnpatchPromptMode(std::string_view distDir) {
  UnpatchReport report;
  const auto files = distFiles(distDir, report.errors);
  if (!files) return report;
  for (const auto& file : *files) {
    const std::string backup = base::PathText(file);
    // The backups lead the way here, so a script without one is not looked at, and scanned counts
    // backups, not scripts.
    if (!backup.ends_with(kPatchBackupSuffix)) continue;
    ++report.scanned;
    auto bytes = base::ReadFile(backup);
    if (!bytes) {
      report.errors.push_back(fmt::format("read backup {}: {}", backup, bytes.error().Message()));
      continue;
    }
    // Cutting the suffix gives back the script's own path, the reverse of how PatchPromptMode
    // names the backup.
    const std::string original = backup.substr(0, backup.size() - kPatchBackupSuffix.size());
    // Only a backup that patches into exactly the current file is the
    // original of it; a torn or stale one is never restored.
    if (auto current = base::ReadFile(original); !current || patchedText(*bytes) != *current) {
      report.errors.push_back(fmt::format("restore {}: the backup {} does not match the file — left as it is",
                                          original, backup));
      continue;
    }
    if (auto written = replaceKeepingMode(original, *bytes); !written) {
      report.errors.push_back(fmt::format("restore {}: {}", original, written.error().Message()));
      continue;
    }
    std::error_code ec;
    // remove returns false without an error when the file is already gone, hence the second
    // wording.
    if (!std::filesystem::remove(file, ec) || ec) {
      report.errors.push_back(fmt::format("remove backup {}: {}", backup,
                                          ec ? ec.message() : "file does not exist"));
    }
    // Reached even when the backup could not be removed: the script has its old text again, and
    // the error is reported beside it.
    ++report.restored;
  }
  return report;
}

}  // namespace openclaw
