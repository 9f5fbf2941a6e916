// The release folder's manifest.json, which describes the bundled Node.js
// runtime, and the start-up check that compares it with what is really
// there and looks for other Node.js installations on the search path. The
// check only reports; it never changes anything.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace manifest {

struct NodeInfo {
  std::string version;  // expected output of `node --version`
  std::string dir;      // runtime folder, relative to the install folder
};

struct Schema {
  long long SchemaVersion = 0;
  std::string BuildTime;
  NodeInfo Node;
  std::string OpenclawNpm;
  std::string Lemonade;
};

struct Warning {
  std::string Code;
  std::string Message;
  bool operator==(const Warning&) const = default;
};

// The two probes, replaceable so the check can run without real processes.
class Runner {
 public:
  virtual ~Runner() = default;
  // `<exe> --version`, trimmed; the error when it cannot run.
  virtual base::Result<std::string> NodeVersion(std::string_view exe) = 0;
  // Every node executable on the search path; empty when none.
  virtual base::Result<std::vector<std::string>> WhereNode() = 0;
};

// Runs the real processes. A probe that has not answered within `limit`,
// or once `stop` is requested (the program is ending), is killed and
// answers base::ErrCanceled: a runtime that hangs must not hold the
// program's exit.
class SystemRunner final : public Runner {
 public:
  static constexpr std::chrono::milliseconds kProbeLimit{10'000};
  explicit SystemRunner(std::stop_token stop = {}, std::chrono::milliseconds limit = kProbeLimit)
      : stop_(std::move(stop)), limit_(limit) {}
  base::Result<std::string> NodeVersion(std::string_view exe) override;
  base::Result<std::vector<std::string>> WhereNode() override;

 private:
  std::stop_token stop_;
  std::chrono::milliseconds limit_;
};

inline const base::Error ErrManifestMissing =
    base::Error::Fixed("manifest: manifest.json not present in install dir");

// Reads <install_dir>/manifest.json. Missing file: ErrManifestMissing.
base::Result<Schema> Load(std::string_view install_dir);

// The drift warnings, at most one about the bundled runtime first, then
// one per other Node.js on the search path.
std::vector<Warning> Verify(std::string_view install_dir, Runner& runner,
                            const Schema& schema);

}  // namespace manifest
