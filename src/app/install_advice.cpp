#include "app/install_advice.h"

#include <cctype>

#include <fmt/format.h>

#include "lemonade/setup.h"
#include "setup/fetch.h"

namespace app {
namespace {

// "https://github.com/x" → "github.com"; "http://127.0.0.1:8080" → "127.0.0.1:8080".
std::string hostOf(std::string_view url) {
  if (url.empty()) url = lemonade::kDefaultReleaseHost;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find('/')));
}

}  // namespace

std::string ServerInstallAdvice(const base::Error& error, std::string_view releaseHost) {
  if (error.Is(setup::ErrNoConnection)) {
    return fmt::format(
        "The LLM server could not be downloaded from {}: no connection. Check the internet connection, then press "
        "Try again.",
        hostOf(releaseHost));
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
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
  }
  return "";
}

}  // namespace app
