#include "assets/assets.h"

namespace assets {

const Asset* Find(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& a : All()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

}  // namespace assets
