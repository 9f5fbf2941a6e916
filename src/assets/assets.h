// The pages the program shows, embedded in the executable at build time
// from frontend/, and the application icon rendered from art/icon.svg
// ("/icons/icon-<size>.png", sizes 16 to 256): no file on disk and no
// download at run time. Read-only tables; thread-safe.
#pragma once

#include <string>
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
// The content policy every page is served with: scripts, styles and
// fetches only from the program itself (`self`: "'self'" over HTTP; the
// window's own scheme, "tnd:", which WebKit does not count as 'self') and
// fetches to `connectTo`; no frames, plugins or form posts, and no
// framing by other pages.
std::string ContentPolicy(std::string_view self, const std::vector<std::string>& connectTo);

// The application icon's PNG bytes at `size` px (16, 24, 32, 48, 64, 128
// or 256); empty for any other size.
std::string_view IconPNG(int size);

}  // namespace assets
