// The agent install's progress as a person can follow it. npm prints
// nothing between its start and its summary ("added 410 packages in 78s"),
// which on a cold cache is over a minute of silence; at log level "http"
// (the prefix's .npmrc) it prints a line for every request instead, far
// too many for the log. This turns those request lines into a count of
// the packages fetched so far and passes every other line on unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace openclaw {

// A count line is given each time this many more packages have arrived.
inline constexpr std::size_t kNpmProgressEvery = 25;

class NpmProgress {
 public:
  // What `line` becomes in the log and on the page: the line itself, a
  // count ("npm: 25 packages fetched so far"), or nothing.
  std::optional<std::string> Take(std::string_view line);

 private:
  // The package archives seen. npm names one archive in several request
  // lines (looked up in the cache, then fetched), so they are counted once.
  std::unordered_set<std::string> archives_;
};

}  // namespace openclaw
