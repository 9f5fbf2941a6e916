// A gMock process runner for code that starts children through
// winproc::ProcessRunner.
#pragma once

#include <gmock/gmock.h>

#include "winproc/runner.h"

namespace testsupport {

// Every method is marked override, so a signature that drifts from the interface's stops the build
// instead of leaving a mock that is not called.
class MockRunner : public winproc::ProcessRunner {
 public:
  MOCK_METHOD(base::Status, KillByName, (std::string_view), (override));
  MOCK_METHOD(base::Result<winproc::Process>, Start,
              (std::string_view, const std::vector<std::string>&, const winproc::Env&), (override));
  // Separate from Start: an expectation set on one does not match calls to the other.
  MOCK_METHOD(base::Result<winproc::Process>, StartWithLog,
              (std::string_view, const std::vector<std::string>&, const winproc::Env&,
               std::string_view),
              (override));
  MOCK_METHOD(base::Status, Stop, (const winproc::Process&), (override));
  MOCK_METHOD(bool, Running, (const winproc::Process&), (override));
};

}  // namespace testsupport
