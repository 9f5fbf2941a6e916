/*
 * Judges by the text of a URL alone, without a name lookup, whether its host is this machine.
 */
#include <string>

#include "setup/fetch.h"

namespace setup {

std::string_view URLAuthority(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  const std::string_view rest = url.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool IsLoopbackURL(std::string_view url) {
  const std::string_view rest = URLAuthority(url);
  if (rest.find('@') != std::string_view::npos) return false;  // no user part in our hosts
  std::string_view host = rest;
  // Brackets keep an IPv6 host's colons from being taken for the port: "[::1]:8080" gives "[::1]".
  // Without a closing bracket the host becomes empty and fails.
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace setup
