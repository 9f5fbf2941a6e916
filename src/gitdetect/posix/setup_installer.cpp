#include "gitdetect/gitdetect.h"

namespace gitdetect {
namespace {

// Git comes from the distribution on Linux; installing it needs the
// administrator, so the step says what to install.
class DistributionGit final : public setup::Installer {
 public:
  setup::RunOutput Run(const setup::ProgressFunc& progress) override {
    const std::string line = "Git is not installed: install the distribution's \"git\" package (sudo apt install git)";
    if (progress) progress(line);
    return {line + "\n", base::Fail("git not found; install the \"git\" package")};
  }
};

}  // namespace

std::shared_ptr<setup::Installer> NewSetupInstaller(PowerShellInstaller) {
  return std::make_shared<DistributionGit>();
}

}  // namespace gitdetect
