/*
 * Finds embedded files by exact path in the table behind All(), reaches the icons through the same
 * lookup, and assembles the content policy text.
 */
#include "assets/assets.h"

#include <string>

namespace assets {

const Asset* Find(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  // The result points into the table itself, so the caller owns nothing and must not free it.
  for (const auto& a : All()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::string_view IconPNG(int size) {
  const Asset* icon = Find("/icons/icon-" + std::to_string(size) + ".png");
  return icon ? icon->bytes : std::string_view();
}

std::string ContentPolicy(std::string_view self, const std::vector<std::string>& connectTo) {
  const std::string own(self);
  std::string connect = "connect-src " + own;
  // With an empty list the directive names the program alone.
  for (const auto& to : connectTo) connect += " " + to;
  return "default-src " + own + "; img-src " + own + " data:; " + connect +
         "; frame-src 'none'; object-src 'none'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'";
}

}  // namespace assets
