#include "assets/assets.h"

#include <string>

namespace assets {

const Asset* Find(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& a : All()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::string_view IconPNG(int size) {
  const Asset* icon = Find("/icons/icon-" + std::to_string(size) + ".png");
  return icon ? icon->bytes : std::string_view();
}

}  // namespace assets
