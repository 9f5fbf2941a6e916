#include "app/selftest.h"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace app {
namespace {

// Exit code of a self-test mode this build cannot run.
constexpr int kSelfTestUnavailable = 30;

std::string_view switchName(Mode mode) {
  switch (mode) {
    case Mode::kCIInstall: return "--ci-install";
    case Mode::kCISmoke: return "--ci-smoke";
    case Mode::kCIAgent: return "--ci-agent";
    case Mode::kDesktop: break;
  }
  return "";
}

}  // namespace

int RunSelfTest(const CommandLine& cl, const openclaw::Paths&) {
  fmt::print("{}: this self-test is not available in this build\n",
             switchName(cl.mode));
  std::fflush(stdout);
  return kSelfTestUnavailable;
}

}  // namespace app
