#include "openclaw/npm_progress.h"

#include <fmt/format.h>

namespace openclaw {
namespace {

constexpr std::string_view kRequestPrefix = "npm http ";

// The archive a request line names, or "" when it names none:
//   npm http fetch GET 200 https://registry.npmjs.org/a/-/a-1.0.0.tgz 12ms (cache miss)
//   npm http cache a@https://registry.npmjs.org/a/-/a-1.0.0.tgz 0ms (cache hit)
std::string_view archiveOf(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(start, end - start);
    if (word.ends_with(".tgz")) {
      // "name@address": the name (scoped ones start with '@') goes.
      const std::size_t scheme = word.find("://");
      if (scheme != std::string_view::npos) {
        const std::size_t at = word.rfind('@', scheme);
        if (at != std::string_view::npos) word.remove_prefix(at + 1);
      }
      return word;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::optional<std::string> NpmProgress::Take(std::string_view line) {
  if (!line.starts_with(kRequestPrefix)) return std::string(line);
  const std::string_view archive = archiveOf(line);
  if (archive.empty() || !archives_.emplace(archive).second) return std::nullopt;
  if (archives_.size() % kNpmProgressEvery != 0) return std::nullopt;
  return fmt::format("npm: {} packages fetched so far", archives_.size());
}

}  // namespace openclaw
