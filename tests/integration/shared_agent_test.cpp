// The agent tree the agent tests share, and npm's download cache behind
// it, installed from the package registry before any of them runs: they
// run in network namespaces of their own (tests/own-namespaces.sh) where
// only loopback answers, and install the agent from that cache as a user's
// program would from the registry.
#include <gtest/gtest.h>

#include "shared_agent.h"
#include "stack_support.h"
#include "base/files.h"
#include "openclaw/installer.h"
#include "testing/support.h"

namespace {

TEST(SharedAgentTree, IsInstalledFromTheRegistryBeforeTheAgentTests) {
  testsupport::TempDir root;
  testsupport::ScopedEnv env;
  env.Set("HOME", root.Join("home"));
  env.Set("USERPROFILE", root.Join("home"));
  ASSERT_NO_FATAL_FAILURE(testsupport::LinkNpmCache(root.Join("home")));
  openclaw::Paths paths = testsupport::BundledNodePaths();
  ASSERT_NO_FATAL_FAILURE(testsupport::UseSharedAgentTree(paths));
  EXPECT_TRUE(openclaw::IsOpenclawInstalled(paths)) << paths.OpenclawDir;
}

}  // namespace
