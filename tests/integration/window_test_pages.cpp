#include "window_test_pages.h"

#include <string>

#include "testing/support.h"

namespace desktoptest {

// A page of the test's own over the program's real bridge module (from the
// sources: the program embeds it bundled into its one script).
const assets::Asset* WindowTestPages(std::string_view path) {
  static const std::string bridge = testsupport::ReadFileOrDie(TND_SOURCE_DIR "/frontend/src/bridge.js");
  static const assets::Asset bridgeAsset{"/assets/bridge.js", "text/javascript; charset=utf-8", bridge};
  if (path == "/assets/bridge.js") return &bridgeAsset;
  // The page's script is a file of its own: the content policy runs no
  // inline script.
  static const std::string script = R"(import { call, on, pageReady } from './bridge.js';
const echoed = await call('Echo', 'hello');
try { await call('Fail'); } catch (e) { await call('Report', 'rejected:' + e); }
// What a hostile script in the page would try: a frame, and sending the
// user elsewhere without a click (window.open without one WebKit blocks
// itself), here while the program's event runs, which WebKit runs as a
// gesture.
// The file dialog, through the program's call, when the test asks.
on('test:pick', async () => {
  try { call('Report', 'picked:' + await call('Pick')); } catch (e) { call('Report', 'pick failed:' + e); }
});
on('test:event', (p) => {
  call('Report', 'event:' + JSON.stringify(p));
  location.href = 'https://example.com/away';
});
document.addEventListener('securitypolicyviolation', (e) => call('Report', 'csp:' + e.effectiveDirective));
pageReady();
const frame = document.createElement('iframe');
frame.src = 'tnd://app/index.html';
document.body.appendChild(frame);
await call('Report', 'echo:' + JSON.stringify(echoed));
)";
  static const assets::Asset scriptAsset{"/assets/test.js", "text/javascript; charset=utf-8", script};
  if (path == "/assets/test.js") return &scriptAsset;
  static const std::string page = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="assets/test.js"></script></head><body style="background:#1b2636;color:#fff"><h1>Window test</h1></body></html>)";
  static const assets::Asset index{"/index.html", "text/html; charset=utf-8", page};
  if (path == "/index.html") return &index;
  return assets::Find(path);
}

}  // namespace desktoptest
