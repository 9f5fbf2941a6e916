#include "openclaw/npm_prefix.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"

namespace openclaw {

std::string prefixPackageJSON(std::string_view version) {
  nlohmann::ordered_json doc = {
      {"private", true},
      {"dependencies", {{"openclaw", version}}},
      {"overrides", {{"libsignal", kLibsignalRegistryVersion}}},
  };
  return base::FileJSON(doc) + "\n";
}

base::Status preparePrefix(std::string_view prefix, std::string_view version) {
  if (auto written = base::WriteFileAtomic(base::JoinPath({prefix, "package.json"}),
                                           prefixPackageJSON(version));
      !written) {
    return base::WrapErr("write package.json", written.error());
  }
  if (auto written = base::WriteFileAtomic(base::JoinPath({prefix, ".npmrc"}), "save-exact=true\n");
      !written) {
    return base::WrapErr("write .npmrc", written.error());
  }
  return {};
}

}  // namespace openclaw
