/*
 * Runs the server's command-line tool to pull or delete a model. Both operations check the id, run
 * the tool through one helper that remembers its last output lines, and turn the outcome into a
 * status. A tool that could not be run and a tool that exited with a nonzero code give different
 * error texts.
 */
#include "lemonade/pull.h"

#include <algorithm>
#include <cctype>
#include <deque>

#include <fmt/format.h>

#include "base/text_format.h"

namespace lemonade {
namespace {

constexpr std::size_t kLastLines = 8;

// An error in code means the run itself failed; a nonzero value is the tool's own exit code.
struct ToolRun {
  base::Result<int> code;
  std::string last;  // the last lines, joined with " | "
};

ToolRun runKeepingLast(const base::Context& ctx, LineRunner& runner, std::string_view cliPath,
                       std::vector<std::string> args, const LineFunc& on_line) {
  std::deque<std::string> window;
  auto code = runner.Run(ctx, cliPath, args, [&](std::string_view line) {
    window.emplace_back(line);
    if (window.size() > kLastLines) window.pop_front();
    if (on_line) on_line(line);
  });
  std::string last;
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (i > 0) last += " | ";
    last += window[i];
  }
  return {std::move(code), std::move(last)};
}

}  // namespace

// ordered_json keeps insertion order, so "success" comes first in the text.
nlohmann::ordered_json ToJSON(const PullResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.Success;
  if (!r.Error.empty()) j["error"] = r.Error;
  if (r.Canceled) j["canceled"] = true;
  return j;
}

base::Status ValidateModelID(std::string_view id) {
  // The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII byte can
  // be.
  const auto allowed = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-' || c == ':' ||
           c == '/';
  };
  // The empty check must stay first, since front() needs a character. The ".." search catches ids
  // made of allowed characters alone, such as "a/../b".
  if (id.empty() || id.size() > 200 || std::isalnum(static_cast<unsigned char>(id.front())) == 0 ||
      !std::ranges::all_of(id, allowed) || id.find("..") != std::string_view::npos) {
    return std::unexpected(base::Error::Wrap(base::Quote(id), ErrBadModelID));
  }
  return {};
}

base::Status Pull(const base::Context& ctx, LineRunner& runner, std::string_view cliPath,
                  std::string_view tag, const LineFunc& on_line) {
  if (auto valid = ValidateModelID(tag); !valid) return std::unexpected(base::Error::Wrap("pull", valid.error()));
  // "--" ends the options, so the tag is taken as a plain argument.
  ToolRun run = runKeepingLast(ctx, runner, cliPath, {"pull", "--", std::string(tag)}, on_line);
  if (!run.code) return std::unexpected(base::Error::Wrap(fmt::format("pull {}", tag), run.code.error()));
  if (*run.code != 0) {
    return base::Failf("lemonade pull {}: exit {} (last: {})", tag, *run.code, run.last);
  }
  return {};
}

base::Status Delete(const base::Context& ctx, LineRunner& runner, std::string_view cliPath,
                    std::string_view tag) {
  if (auto valid = ValidateModelID(tag); !valid) return std::unexpected(base::Error::Wrap("delete", valid.error()));
  ToolRun run = runKeepingLast(ctx, runner, cliPath, {"delete", "--", std::string(tag)}, nullptr);
  if (!run.code) return std::unexpected(base::Error::Wrap(fmt::format("delete {}", tag), run.code.error()));
  if (*run.code != 0) return base::Failf("lemonade delete {}: exit {} ({})", tag, *run.code, run.last);
  return {};
}

}  // namespace lemonade
