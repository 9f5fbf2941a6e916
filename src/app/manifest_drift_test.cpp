/*
 * Takes one temporary folder through three states in order: no manifest, one that does not parse,
 * and one naming a runtime folder that does not exist. Each state gets its own LogCapture, so
 * ElementsAre proves that a call logged exactly one line.
 */
#include "app/manifest_drift.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/support.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Plays a machine without Node.js: the version probe fails and the search finds nothing, so the
// result does not depend on the host.
class NoProbes : public manifest::Runner {
 public:
  base::Result<std::string> NodeVersion(std::string_view) override {
    return base::Fail("exec: not found");
  }
  base::Result<std::vector<std::string>> WhereNode() override {
    return std::vector<std::string>{};
  }
};

TEST(ManifestDriftTest, LogLines) {
  testsupport::TempDir dir;
  NoProbes probes;
  {
    testsupport::LogCapture log;
    logManifestDrift(dir.path(), probes);
    EXPECT_THAT(log.Messages(),
                ElementsAre("manifest: no manifest.json in install dir (older "
                            "build?) — skipping verify"));
  }
  testsupport::WriteFileOrDie(dir.Join("manifest.json"), "[");
  {
    testsupport::LogCapture log;
    logManifestDrift(dir.path(), probes);
    EXPECT_THAT(log.Messages(), ElementsAre(StartsWith("manifest: load failed (manifest parse ")));
  }
  testsupport::WriteFileOrDie(dir.Join("manifest.json"), R"({"node":{"dir":"node"}})");
  {
    testsupport::LogCapture log;
    logManifestDrift(dir.path(), probes);
    EXPECT_THAT(log.Messages(),
                ElementsAre(StartsWith("manifest: WARN node_missing — bundled node not found at ")));
  }
}

}  // namespace
}  // namespace app
