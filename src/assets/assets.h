// The pages the program shows, embedded in the executable at build time
// from frontend/, and the application icon rendered from art/icon.svg
// ("/icons/icon-<size>.png", sizes 16 to 256): no file on disk and no
// download at run time. Read-only tables; thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace assets {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/bridge.js"
  std::string_view contentType;
  std::string_view bytes;
};

// Every embedded file, by path.
const std::vector<Asset>& All();
// The file served at `path` ("/" means "/index.html"); nullptr when none.
const Asset* Find(std::string_view path);
// The application icon's PNG bytes at `size` px (16, 24, 32, 48, 64, 128
// or 256); empty for any other size.
std::string_view IconPNG(int size);

}  // namespace assets
