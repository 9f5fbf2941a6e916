// standin-browser: plays the browser the program starts for its window.
//
//   standin-browser [switches...] --app=<address>   (an app window)
//   standin-browser <address>                      (the default browser)
//
// Everything it does goes to TND_STANDIN_BROWSER_DIR/browser.jsonl, one JSON
// object per line: how it was started ("start", with its arguments and pid),
// the page load ("page": the status of the address and of the page it
// redirects to), one bridge call ("call": TND_STANDIN_BROWSER_CALL, by
// default IsWarningAcknowledged, with the answer), and how the window
// ended ("closed" when told to, "stream-ended" when the program went).
// The window is closed by creating <dir>/close-<pid>.
//
// TND_STANDIN_BROWSER_MODE=handoff (or "handoff" in <dir>/mode, read at
// each start) plays a second start on a profile whose browser already
// runs: it starts a copy of itself to show the page and exits at once.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "net/client.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace {

using Json = nlohmann::json;

std::string g_dir;

void record(Json entry) {
  entry["pid"] = platform::CurrentPid();
  const std::string line = base::WireJSON(entry) + "\n";
  if (std::FILE* f = std::fopen((g_dir + "/browser.jsonl").c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

bool closeAsked() {
  std::error_code ec;
  return std::filesystem::exists(g_dir + "/close-" + std::to_string(platform::CurrentPid()), ec);
}

std::string origin(const std::string& address) {
  const auto slash = address.find('/', address.find("//") + 2);
  return address.substr(0, slash);
}

// The page as a browser loads it: the address, the cookie it sets, the
// page it redirects to, one call, then the event stream until the end.
int showPage(const std::string& address) {
  auto first = net::Fetch({.url = address, .timeout = std::chrono::seconds(10)});
  if (!first) {
    record({{"event", "page"}, {"error", first.error().Message()}});
    return 1;
  }
  const std::string setCookie = net::FindHeader(first->headers, "Set-Cookie").value_or("");
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  const std::string location = net::FindHeader(first->headers, "Location").value_or("/");
  net::Headers withCookie;
  net::SetHeader(withCookie, "Cookie", cookie);
  auto page = net::Fetch({.url = origin(address) + location, .headers = withCookie, .timeout = std::chrono::seconds(10)});
  record({{"event", "page"}, {"status", first->status}, {"pageStatus", page ? page->status : 0}});

  const std::string op = platform::GetEnv("TND_STANDIN_BROWSER_CALL").value_or("IsWarningAcknowledged");
  net::Headers json = withCookie;
  net::SetHeader(json, "Content-Type", "application/json");
  auto call = net::Fetch({.method = "POST", .url = origin(address) + "/api/call/" + op, .headers = json,
                          .body = "[]", .timeout = std::chrono::seconds(10)});
  record({{"event", "call"}, {"op", op}, {"status", call ? call->status : 0},
          {"answer", call ? call->body : call.error().Message()}});

  // A window of a test lives minutes at most: a stand-in left behind ends.
  auto events = net::Do({.url = origin(address) + "/api/events", .headers = withCookie,
                         .timeout = std::chrono::minutes(5), .cancelled = closeAsked});
  if (!events || (*events)->status != 200) {
    record({{"event", "stream-ended"}, {"error", events ? "status " + std::to_string((*events)->status) : events.error().Message()}});
    return 1;
  }
  char buf[4096];
  for (;;) {
    auto n = (*events)->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
  }
  record({{"event", closeAsked() ? "closed" : "stream-ended"}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::CommandLineArgs(argc, argv);
  g_dir = platform::GetEnvOr("TND_STANDIN_BROWSER_DIR");
  if (g_dir.empty()) {
    std::fprintf(stderr, "standin-browser: TND_STANDIN_BROWSER_DIR is not set\n");
    return 2;
  }
  std::string address;
  bool copy = false;
  for (const auto& arg : args) {
    if (arg.starts_with("--app=")) address = arg.substr(6);
    if (arg.starts_with("http://")) address = arg;
    if (arg == "--standin-window") copy = true;
  }
  if (!copy) record({{"event", "start"}, {"args", args}});
  if (address.empty()) return 2;

  std::string mode = platform::GetEnvOr("TND_STANDIN_BROWSER_MODE");
  if (std::FILE* f = std::fopen((g_dir + "/mode").c_str(), "rb")) {
    char text[16] = {};
    mode.assign(text, std::fread(text, 1, sizeof text - 1, f));
    std::fclose(f);
  }
  if (!copy && mode.starts_with("handoff")) {
    auto self = platform::ExecutablePath();
    if (!self) return 1;
    // The running instance lives on after this launcher, as a browser's does.
    auto window = platform::SpawnDetached({.exe = *self, .args = {"--standin-window", address}, .outlives_us = true});
    record({{"event", "handoff"}, {"window", window ? *window : 0}});
    return window ? 0 : 1;
  }
  return showPage(address);
}
