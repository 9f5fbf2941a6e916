/*
 * Reads the install folder's manifest and turns differences between it and the machine into a list
 * of warnings. Load parses the file into a Schema, which Verify then compares with the bundled
 * runtime before looking for others on PATH. Verify reaches processes and the PATH search only
 * through the Runner it is given, but checks the bundled file on the real file system. Problems
 * found by Verify become warnings, while Load reports its failures as errors.
 */
#include "manifest/manifest.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/text_format.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace manifest {
namespace {

using Json = nlohmann::json;

std::string trimSpace(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t\r\n\v\f");
  // For blank text there is nothing to keep; without this check substr would throw on the npos
  // start.
  if (begin == std::string_view::npos) return "";
  const auto end = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(begin, end - begin + 1));
}

// Also removes "." and ".." by text alone, without following links. If the current folder cannot
// be found, the path comes back as given.
std::string absolute(std::string_view path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(base::FsPath(path), ec);
  return ec ? std::string(path) : base::PathText(abs.lexically_normal());
}

// The file a path names, links resolved, compared without letter case: a
// system whose /bin is a link to /usr/bin lists one Node.js twice on PATH.
std::string fileIdentity(std::string_view path) {
  // weakly_canonical accepts a path whose last parts do not exist, so a missing bundled node still
  // gets an identity to compare.
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(base::FsPath(path), ec);
  return base::ToLowerASCII(ec ? absolute(path) : base::PathText(real));
}

// Applies the manifest's members onto `schema`, stopping at the first
// member of the wrong type (what was applied before it stays).
base::Status applyMembers(const Json& doc, Schema& schema) {
  // A missing or null member leaves `out` as it was. A wrong type names the member and what was
  // found: {"build_time": 5} gives "build_time is a number, not a string".
  auto text = [&](const Json& obj, const char* key, std::string& out) -> base::Status {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) {
      return base::Failf("{} is a {}, not a string", key, it->type_name());
    }
    out = it->get<std::string>();
    return {};
  };
  // Checked first because find on an array or a number simply finds nothing, and such a file would
  // pass as a manifest with each member left out.
  if (!doc.is_object()) {
    return base::Failf("manifest is a {}, not an object", doc.type_name());
  }
  if (const auto it = doc.find("schema_version"); it != doc.end() && !it->is_null()) {
    // A value written as 2.0 is a floating-point number to the parser and is refused too.
    if (!it->is_number_integer()) {
      return base::Failf("schema_version is a {}, not an integer", it->type_name());
    }
    schema.SchemaVersion = it->get<long long>();
  }
  if (auto s = text(doc, "build_time", schema.BuildTime); !s) return s;
  if (const auto it = doc.find("node"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) {
      return base::Failf("node is a {}, not an object", it->type_name());
    }
    if (auto s = text(*it, "version", schema.Node.version); !s) return s;
    if (auto s = text(*it, "dir", schema.Node.dir); !s) return s;
  }
  if (auto s = text(doc, "openclaw_npm", schema.OpenclawNpm); !s) return s;
  return text(doc, "lemonade", schema.Lemonade);
}

}  // namespace

base::Result<std::string> SystemRunner::NodeVersion(std::string_view exe) {
  // Fixed before the process starts, so starting it counts against the limit. The steady clock
  // keeps a change of the system time from moving the deadline.
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  auto run = platform::RunCommand({.exe = std::string(exe),
                                   .args = {"--version"},
                                   .hidden = true,
                                   .cancelled = [&] {
                                     return stop_.stop_requested() || std::chrono::steady_clock::now() > deadline;
                                   }});
  if (!run) return std::unexpected(run.error());
  // Output from a run that failed is not taken for a version.
  if (run->exit_code != 0) return base::Failf("exit status {}", run->exit_code);
  return trimSpace(run->output);
}

base::Result<std::vector<std::string>> SystemRunner::WhereNode() {
  return platform::FindAllOnPath("node");
}

base::Result<Schema> Load(std::string_view install_dir) {
  const std::string path = base::JoinPath({install_dir, "manifest.json"});
  Schema schema;
  auto text = base::ReadFile(path);
  if (!text) {
    // Returned as it is, without the path, so that a caller can tell a missing manifest from one
    // that cannot be read.
    if (text.error().Is(base::ErrNotExist)) return std::unexpected(ErrManifestMissing);
    return std::unexpected(
        base::Error::Wrap(fmt::format("manifest read {}", path), text.error()));
  }
  auto doc = base::ParseJSON(*text);
  // Bad JSON and a member of the wrong type share one error path, so both read "manifest parse
  // <path>: ...". The half-filled schema is dropped with the error.
  base::Status applied = doc ? applyMembers(*doc, schema)
                             : base::Status(std::unexpected(doc.error()));
  if (!applied) {
    return std::unexpected(base::Error::Wrap(fmt::format("manifest parse {}", path),
                                             applied.error()));
  }
  return schema;
}

std::vector<Warning> Verify(std::string_view install_dir, Runner& runner,
                            const Schema& schema) {
  std::vector<Warning> warnings;
  const std::string expected =
      base::JoinPath({install_dir, schema.Node.dir, platform::ExeName("node")});
  std::error_code missing;
  (void)std::filesystem::status(base::FsPath(expected), missing);
  // The branches exclude each other, so a missing file is not probed and does not add a version
  // warning for the same cause.
  if (missing) {
    warnings.push_back(
        {"node_missing", fmt::format("bundled node not found at {}: stat {}: {}",
                                     expected, expected, missing.message())});
  } else if (auto version = runner.NodeVersion(expected); !version) {
    warnings.push_back(
        {"node_version_drift",
         fmt::format("could not read bundled node version: {}", version.error())});
  } else if (base::ToLowerASCII(trimSpace(*version)) != base::ToLowerASCII(trimSpace(schema.Node.version))) {
    // Blanks and letter case were ignored in the comparison, but the message quotes both values
    // untouched, so a stray space shows up in it.
    warnings.push_back(
        {"node_version_drift",
         fmt::format("bundled node version = {}, manifest = {} (was the node dir "
                     "replaced?)",
                     base::Quote(*version), base::Quote(schema.Node.version))});
  }

  auto others = runner.WhereNode();
  // A failed search is not reported; the warning about the bundled runtime, if there is one, still
  // goes out.
  if (!others) return warnings;
  // Starting with our own node keeps it from being reported when its folder is on PATH.
  std::set<std::string> seen = {fileIdentity(expected)};
  for (const auto& path : *others) {
    // Comes before the probe, so a second path to the same file starts no process.
    if (!seen.insert(fileIdentity(path)).second) continue;
    // A node whose version cannot be read is still reported, with empty brackets after its path.
    const std::string version = runner.NodeVersion(path).value_or("");
    warnings.push_back(
        {"system_node_present",
         fmt::format("system PATH contains another Node at {} ({}). PATH "
                     "isolation will prevent the Kirren 340 postinstall "
                     "hijack, but if anything still goes wrong, this is the "
                     "first thing to investigate.",
                     path, version)});
  }
  return warnings;
}

}  // namespace manifest
