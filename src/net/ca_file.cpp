#include "net/ca_file.h"

#include <string_view>

#include "base/files.h"
#include "net/tls.h"

namespace net {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
// A CA bundle is a few hundred kilobytes at most; a larger file is not one.
constexpr std::size_t kMaxCAFile = 4u << 20;

}  // namespace

base::Status CheckCAFile(const std::string& path) {
  if (!base::Exists(path)) return base::Failf("the CA file {} cannot be found", path);
  auto text = base::ReadFile(path);
  if (!text) return base::WrapErr("the CA file " + path, text.error());
  if (text->size() > kMaxCAFile) return base::Failf("{} is not a PEM certificate: it is too large", path);
  if (text->find(kBegin) == std::string::npos) {
    return base::Failf("{} is not a PEM certificate: it has no \"{}\" line", path, kBegin);
  }
  if (auto decoded = detail::DecodeCertificates(*text); !decoded) {
    return base::Failf("{} is not a PEM certificate: {}", path, decoded.error().Message());
  }
  return {};
}

}  // namespace net
