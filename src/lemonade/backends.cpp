/*
 * Reads the backend table printed by the server's tool and acts on it. EnsureBackend turns a
 * recipe into a "recipe:backend" spec, looks that spec up in the parsed rows, and then reports,
 * installs or refuses by the row's status. Separately, EnsureVCRuntimeBeside walks the backend
 * folders on disk and fills in missing DLLs. Nothing is kept between calls, so each call lists the
 * backends or folders afresh.
 */
#include "lemonade/backends.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/text_format.h"
#include "common/installlog/installlog.h"
#include "common/llmbackend/llmbackend.h"
#include "lemonade/columns.h"
#include "lemonade/paths.h"
#include "platform/environment.h"

namespace lemonade {
namespace {

std::string_view trim(std::string_view s) {
  // A string of nothing but blanks and tabs gives an empty view, which the callers test for.
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

std::vector<BackendStatus> ParseBackendsList(std::string_view text) {
  std::vector<BackendStatus> rows;
  int dash_lines = 0;
  std::string last_recipe;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first line of dashes opens the table and the second ends the parse, so text after the
    // table can't add rows.
    if (line.starts_with("----")) {
      if (++dash_lines == 2) break;
      continue;
    }
    if (dash_lines == 0 || trim(line).empty()) continue;
    const auto fields = SplitColumns(line, ColumnGap::kBlanks);
    // A short row is dropped before its recipe is remembered, so it doesn't affect the rows below
    // it.
    if (fields.size() < 4) continue;
    std::string recipe(trim(fields[0]));
    // After a "llamacpp cpu" row, a row with a blank first column and "vulkan" in the second
    // becomes llamacpp:vulkan.
    if (recipe.empty()) {
      recipe = last_recipe;
    } else {
      last_recipe = recipe;
    }
    BackendStatus row{recipe, std::string(trim(fields[1])), std::string(trim(fields[2])),
                      std::string(trim(fields[3]))};
    if (row.Recipe.empty() || row.Backend.empty()) continue;
    // A row with another status is dropped, so EnsureBackend then treats its spec as absent from
    // the catalog.
    if (row.Status != "installed" && row.Status != "installable" && row.Status != "unsupported") {
      continue;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Status EnsureBackend(const base::Context& ctx, BackendCLI& cli, std::string_view recipe,
                           const ProgressFunc& progress) {
  auto report = [&](std::string_view line) {
    // Calling an empty std::function throws, hence the test.
    if (progress) progress(line);
  };
  const auto spec = llmbackend::RecipeToBackendSpec(recipe);
  // Checked before the tool is run, so an unknown recipe costs no child process.
  if (!spec) {
    return std::unexpected(base::Error::WrapWithMessage(
        fmt::format("{}: recipe {} has no Lemonade backend spec", ErrBackendNotFound.Message(),
                    base::Quote(recipe)),
        ErrBackendNotFound));
  }
  CLIOutcome listed = cli.List(ctx);
  if (listed.error) {
    installlog::Write("lemonade-backend", listed.output, listed.error);
    return std::unexpected(base::Error::Wrap("list lemonade backends", *listed.error));
  }
  const auto rows = ParseBackendsList(listed.output);
  const auto row = std::ranges::find_if(rows, [&](const BackendStatus& r) { return r.Spec() == *spec; });
  if (row == rows.end()) {
    return std::unexpected(base::Error::WrapWithMessage(
        fmt::format("{}: spec {} absent from lemonade backends catalog",
                    ErrBackendNotFound.Message(), base::Quote(*spec)),
        ErrBackendNotFound));
  }
  if (row->Status == "installed") {
    report(fmt::format("[lemonade-backend] {} already installed ({})", *spec, row->Message));
    return {};
  }
  if (row->Status == "installable") {
    report(fmt::format("[lemonade-backend] installing {}…", *spec));
    CLIOutcome installed = cli.Install(ctx, *spec, [&](std::string_view line) {
      report("[lemonade-backend] " + std::string(line));
    });
    // Logged before the error is looked at, so a failed install leaves its output in the log too.
    installlog::Write("lemonade-backend", installed.output, installed.error);
    if (installed.error) {
      return std::unexpected(base::Error::Wrap(fmt::format("install {}", *spec), *installed.error));
    }
    return {};
  }
  if (row->Status == "unsupported") {
    return std::unexpected(base::Error::WrapWithMessage(
        fmt::format("{}: {} — {}", ErrBackendUnsupported.Message(), *spec, row->Message),
        ErrBackendUnsupported));
  }
  return base::Failf("unexpected status {} for {}", base::Quote(row->Status), *spec);
}

base::Result<int> EnsureVCRuntimeBeside(std::string_view sourceDir,
                                        const std::vector<std::string>& dlls) {
  const std::string bin = LlamaCppBinDir();
  if (bin.empty() || sourceDir.empty() || dlls.empty()) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(base::FsPath(bin), ec);
  if (ec) {
    // A missing folder means there are no servers to copy beside, which counts as nothing to do;
    // other listing errors are reported.
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return base::Failf("list {}: {}", bin, ec.message());
  }
  // These views point into `dlls`, which must stay unchanged until the loop ends.
  const std::vector<std::string_view> names(dlls.begin(), dlls.end());
  int copied = 0;
  for (const auto& entry : it) {
    // With an error code is_directory doesn't throw; an entry that can't be examined is passed
    // over.
    std::error_code entry_ec;
    if (!entry.is_directory(entry_ec)) continue;
    const std::string dir = base::PathText(entry.path());
    if (!base::Exists(base::JoinPath({dir, platform::ExeName("llama-server")}))) continue;
    // Only files actually copied add to the sum, so a repeated call over complete folders returns
    // 0.
    copied += base::CopyMissingFiles(sourceDir, dir, names);
  }
  return copied;
}

}  // namespace lemonade
