#include "app/manifest_drift.h"

#include "base/log.h"

namespace app {

void logManifestDrift(std::string_view install_dir, manifest::Runner& runner) {
  auto schema = manifest::Load(install_dir);
  if (!schema) {
    if (schema.error().Is(manifest::ErrManifestMissing)) {
      base::Logf("manifest: no manifest.json in install dir (older build?) — "
                 "skipping verify");
    } else {
      base::Logf("manifest: load failed ({}) — skipping verify", schema.error());
    }
    return;
  }
  for (const auto& w : manifest::Verify(install_dir, runner, *schema)) {
    base::Logf("manifest: WARN {} — {}", w.Code, w.Message);
  }
}

}  // namespace app
