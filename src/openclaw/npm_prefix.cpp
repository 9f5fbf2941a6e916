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
  // No audit or funding requests and no notice about npm's own updates:
  // none changes what is installed, and the notice ("npm install -g …")
  // is advice the user must not follow inside the program's runtime.
  // Package data already in npm's cache (an earlier install's) is used
  // without asking the registry again whether it is current: a reinstall
  // with a warm cache takes 37 s instead of 89 s (bench/npm_install.sh),
  // and resolves to what the earlier install resolved. Log level "http"
  // prints a line for every request, which the installer turns into a
  // count of the packages fetched (npm_progress.h).
  if (auto written = base::WriteFileAtomic(base::JoinPath({prefix, ".npmrc"}),
                                           "save-exact=true\naudit=false\nfund=false\nupdate-notifier=false\n"
                                           "prefer-offline=true\nloglevel=http\n");
      !written) {
    return base::WrapErr("write .npmrc", written.error());
  }
  return {};
}

}  // namespace openclaw
