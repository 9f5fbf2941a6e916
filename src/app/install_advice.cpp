/*
 * Checks the error against known kinds in turn and returns the text for the first match, so the
 * order decides when an error matches several.
 */
#include "app/install_advice.h"

#include <cctype>

#include <fmt/format.h>

#include "lemonade/setup.h"
#include "setup/fetch.h"

namespace app {

std::string ServerInstallAdvice(const base::Error& error, std::string_view releaseHost) {
  if (error.Is(setup::ErrNoConnection)) {
    // An empty releaseHost is replaced by the default, so that the message can name a host.
    return fmt::format(
        "The LLM server could not be downloaded from {}: no connection. Check the internet connection, then press "
        "Try again.",
        setup::URLAuthority(releaseHost.empty() ? lemonade::kDefaultReleaseHost : releaseHost));
  }
  if (error.Is(setup::ErrDamagedDownload)) {
    return fmt::format("The LLM server could not be installed: {}. Press Try again to download it again.",
                       setup::ErrDamagedDownload.Message());
  }
  if (error.Is(setup::ErrDiskFull)) {
    return "The LLM server could not be installed: the disk is full. Free some space, then press Try again.";
  }
  if (error.Is(lemonade::ErrNoPin)) {
    std::string text = error.Message();
    // The cast to unsigned char matters because toupper is undefined for negative char values
    // other than EOF.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
  }
  return "";
}

}  // namespace app
