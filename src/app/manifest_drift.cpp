/*
 * Loads the manifest, verifies the runtime through the given runner and turns every outcome into
 * log lines, so the caller gets no error back.
 */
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
    // Without a schema there is nothing to compare, so the closing line below stays out too.
    return;
  }
  const auto warnings = manifest::Verify(install_dir, runner, *schema);
  for (const auto& w : warnings) base::Logf("manifest: WARN {} — {}", w.Code, w.Message);
  // The check runs beside the start; this says it has ended.
  if (warnings.empty()) base::Logf("manifest: the Node.js runtime is as the manifest says");
}

}  // namespace app
