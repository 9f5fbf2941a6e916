#include "browsershell/browser_shell.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "assets/assets.h"
#include "base/json.h"
#include "base/log.h"
#include "base/secure_compare.h"
#include "base/strings.h"
#include "platform/process.h"
#include "platform/random.h"

namespace browsershell {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view kCookie = "tnd_session";
constexpr std::string_view kCallPrefix = "/api/call/";
constexpr auto kKeepAlive = 15s;
constexpr auto kGoneCheck = 500ms;
constexpr std::size_t kMaxQueued = 512;
constexpr std::uint64_t kMaxCallBody = 256 * 1024;

// The value of `name` in a query string or cookie header.
std::string_view param(std::string_view text, std::string_view name, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    std::string_view pair = text.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// What every answer carries: nothing cached, nothing sniffed, no framing
// by other pages, and scripts only from the program itself; fetches only
// to the program and `connectTo`.
void secureHeaders(net::ResponseWriter& w, const std::vector<std::string>& connectTo) {
  auto& h = w.Header();
  net::SetHeader(h, "Cache-Control", "no-store");
  net::SetHeader(h, "X-Content-Type-Options", "nosniff");
  net::SetHeader(h, "Referrer-Policy", "no-referrer");
  net::SetHeader(h, "Content-Security-Policy", assets::ContentPolicy("'self'", connectTo));
}

void writeJSON(net::ResponseWriter& w, int status, const Json& body) {
  net::SetHeader(w.Header(), "Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(base::WireJSON(body));
}

}  // namespace

BrowserShell::BrowserShell(Options options) : options_(std::move(options)) {}

base::Status BrowserShell::Run(const shell::WindowOptions&, const shell::Hooks& hooks,
                               shell::Dispatch dispatch) {
  auto token = platform::SecureRandomHex(32);
  if (!token) return base::WrapErr("browser shell token", token.error());
  token_ = std::move(*token);
  auto session = platform::SecureRandomHex(32);
  if (!session) return base::WrapErr("browser shell session", session.error());
  session_ = std::move(*session);
  dispatch_ = std::move(dispatch);
  // Who may call is decided on the header: a refused call's body is
  // never read.
  auto server = net::Server::Listen("127.0.0.1", options_.port,
                                    [this](net::Request& req, net::ResponseWriter& w) { handle(req, w); },
                                    {.max_body_bytes = kMaxCallBody,
                                     .screen = [this](const net::Request& req) { return screen(req); }});
  if (!server) return base::WrapErr("browser shell", server.error());
  port_ = (*server)->Port();

  // The person at the terminal asked for the address: it carries the
  // token itself. The browser gets a one-time code instead, since its
  // command line is readable by every local user.
  const std::string address = fmt::format("http://127.0.0.1:{}/?token={}", port_, token_);
  if (options_.announce) {
    options_.announce(address);
  } else {
    std::printf("Tolvane Nimbo Drovet is running. Open it in your browser:\n  %s\n", address.c_str());
    std::fflush(stdout);
  }
  if (options_.openBrowser) openPagesInBrowser();

  std::thread startup;
  if (hooks.startup) startup = std::thread([this, &hooks] { hooks.startup(shared_from_this()); });
  {
    std::unique_lock lock(mu_);
    quitWake_.wait(lock, [this] { return quit_; });
  }
  closeSubscribers();
  (void)(*server)->Shutdown(3s);
  if (startup.joinable()) startup.join();
  if (hooks.shutdown) hooks.shutdown();
  return {};
}

void BrowserShell::Emit(std::string_view name, const std::optional<nlohmann::json>& payload) {
  const Queued event{base::WireJSON(Json{{"name", name}, {"payload", payload.value_or(Json())}}),
                     name.ends_with(":progress")};
  std::lock_guard lock(subsMu_);
  for (auto& sub : subs_) {
    {
      std::lock_guard subLock(sub->mu);
      sub->queue.push_back(event);
      if (sub->queue.size() > kMaxQueued) dropOldestProgress(*sub);
    }
    sub->wake.notify_one();
  }
}

void BrowserShell::dropOldestProgress(Subscriber& sub) {
  auto& q = sub.queue;
  const auto oldest = std::find_if(q.begin(), q.end(), [](const Queued& e) { return e.progress; });
  if (oldest != q.end()) {
    q.erase(oldest);
  } else {
    sub.closed = true;  // nothing it can do without: the page reconnects afresh
  }
}

void BrowserShell::Quit() {
  // The pages learn that the program has ended before the streams close.
  Emit("shell:quit", std::nullopt);
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  quitWake_.notify_all();
}

void BrowserShell::Show() {
  if (options_.openBrowser) openPagesInBrowser();
}

base::Result<std::string> BrowserShell::OneTimeAddress() {
  auto code = codes_.Issue("pages");
  if (!code) return std::unexpected(code.error());
  return fmt::format("http://127.0.0.1:{}/?code={}", port_, *code);
}

void BrowserShell::openPagesInBrowser() {
  auto address = OneTimeAddress();
  if (!address) {
    base::Logf("browser shell: {}", address.error());
    return;
  }
  if (auto opened = platform::OpenWithDefaultHandler(*address); !opened) {
    base::Logf("browser shell: open the pages: {}", opened.error());
  }
}

base::Status BrowserShell::OpenURL(std::string_view url) { return platform::OpenWithDefaultHandler(url); }

base::Result<std::string> BrowserShell::OpenFileDialog(std::string_view) {
  return base::Fail("no file dialog in a browser tab");
}

void BrowserShell::closeSubscribers() {
  std::lock_guard lock(subsMu_);
  for (auto& sub : subs_) {
    {
      std::lock_guard subLock(sub->mu);
      sub->closed = true;
    }
    sub->wake.notify_one();
  }
}

bool BrowserShell::hostAllowed(std::string_view host) const {
  const std::string port = std::to_string(port_);
  return base::EqualFoldASCII(host, "127.0.0.1:" + port) || base::EqualFoldASCII(host, "localhost:" + port);
}

bool BrowserShell::originAllowed(const net::Request& req) const {
  const auto origin = net::FindHeader(req.headers, "Origin");
  if (!origin) return true;
  const std::string port = std::to_string(port_);
  return base::EqualFoldASCII(*origin, "http://127.0.0.1:" + port) ||
         base::EqualFoldASCII(*origin, "http://localhost:" + port);
}

bool BrowserShell::tokenMatches(std::string_view candidate) const {
  return base::EqualConstantTime(candidate, token_);
}

bool BrowserShell::sessionMatches(std::string_view candidate) const {
  return base::EqualConstantTime(candidate, session_);
}

std::optional<net::Refusal> BrowserShell::screen(const net::Request& req) const {
  if (!hostAllowed(req.host)) return net::Refusal{403, "forbidden host\n"};
  if (!originAllowed(req)) return net::Refusal{403, "forbidden origin\n"};
  // The printed address (its token) or a one-time code opens the pages;
  // everything else needs this run's cookie.
  const bool addressed = req.method == "GET" && (!param(req.RawQuery(), "code", '&').empty() ||
                                                 tokenMatches(param(req.RawQuery(), "token", '&')));
  const std::string cookies = net::FindHeader(req.headers, "Cookie").value_or("");
  if (!addressed && !sessionMatches(param(cookies, kCookie, ';'))) {
    return net::Refusal{401, "open the address the program printed (it carries the access token)\n"};
  }
  return std::nullopt;
}

void BrowserShell::handle(net::Request& req, net::ResponseWriter& w) {
  secureHeaders(w, options_.connectTo);
  const std::string path(req.Path());

  // The address from the program: trade the token (or a one-time code)
  // for the cookie and drop it from the address bar. A code travels on a
  // command line that every local user can read: only a process of our
  // own user may trade it, and another user's try does not spend it.
  const std::string_view code = param(req.RawQuery(), "code", '&');
  if (req.method == "GET" && !code.empty() && !(req.peer_is_this_user && req.peer_is_this_user())) {
    base::LogRefusal(base::ProcessLogger(), "browser shell code",
                     "browser shell: refused a one-time address from another user's process");
    return net::WritePlainText(w, 403, "this address is not for your user\n");
  }
  if (req.method == "GET" && !code.empty() && !codes_.Redeem(code)) {
    return net::WritePlainText(w, 401,
                               "this address has been used already; open Tolvane Nimbo Drovet again "
                               "(or use the address it printed)\n");
  }
  if (req.method == "GET" && (!code.empty() || tokenMatches(param(req.RawQuery(), "token", '&')))) {
    net::SetHeader(w.Header(), "Set-Cookie",
                   fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, session_));
    net::SetHeader(w.Header(), "Location", path);
    w.WriteHeader(303);
    return;
  }
  // Past the screen, anything else carries this run's cookie.
  if (path.starts_with(kCallPrefix)) {
    if (req.method != "POST") return net::WritePlainText(w, 405, "POST only\n");
    return serveCall(std::string_view(path).substr(kCallPrefix.size()), req, w);
  }
  if (path == "/api/events") return serveEvents(req, w);
  if (req.method != "GET") return net::WritePlainText(w, 405, "GET only\n");
  const assets::Asset* asset = assets::Find(path);
  if (!asset) return net::WritePlainText(w, 404, "not found\n");
  net::SetHeader(w.Header(), "Content-Type", std::string(asset->contentType));
  w.WriteHeader(200);
  (void)w.Write(asset->bytes);
}

void BrowserShell::serveCall(std::string_view name, net::Request& req, net::ResponseWriter& w) {
  Json args = Json::array();
  if (!req.body.empty()) {
    auto parsed = base::ParseJSON(req.body);
    if (!parsed || !parsed->is_array()) {
      return writeJSON(w, 400, Json{{"error", "the arguments are not a JSON array"}});
    }
    args = std::move(*parsed);
  }
  auto result = dispatch_(name, args);
  if (!result) return writeJSON(w, 200, Json{{"error", result.error().Message()}});
  writeJSON(w, 200, Json{{"result", std::move(*result)}});
}

void BrowserShell::serveEvents(net::Request& req, net::ResponseWriter& w) {
  auto sub = std::make_shared<Subscriber>();
  {
    std::lock_guard lock(subsMu_);
    subs_.push_back(sub);
  }
  reportPages();
  net::SetHeader(w.Header(), "Content-Type", "text/event-stream");
  w.WriteHeader(200);
  bool open = w.Write(": connected\n\n").has_value();
  while (open) {
    std::deque<Queued> batch;
    bool closed = false;
    {
      // Woken by an event or the end; between them the peer is looked at
      // every kGoneCheck, so that a page that went away is counted out
      // within a second rather than at the next keep-alive.
      std::unique_lock lock(sub->mu);
      const auto keepAliveAt = std::chrono::steady_clock::now() + kKeepAlive;
      while (sub->queue.empty() && !sub->closed && std::chrono::steady_clock::now() < keepAliveAt) {
        sub->wake.wait_for(lock, kGoneCheck);
        if (req.caller_gone()) break;
      }
      batch.swap(sub->queue);
      closed = sub->closed;
    }
    if (batch.empty() && !closed && req.caller_gone()) break;
    if (batch.empty() && !closed) {
      // A comment keeps the stream alive and finds a page that has gone.
      open = !req.caller_gone() && w.Write(": ping\n\n").has_value();
      continue;
    }
    for (const auto& event : batch) {
      if (!w.Write("data: " + event.data + "\n\n")) {
        open = false;
        break;
      }
    }
    if (closed) break;
  }
  {
    std::lock_guard lock(subsMu_);
    subs_.remove(sub);
  }
  reportPages();
}

void BrowserShell::reportPages() {
  if (!options_.onPages) return;
  std::lock_guard order(pagesMu_);
  int pages = 0;
  {
    std::lock_guard lock(subsMu_);
    pages = static_cast<int>(subs_.size());
  }
  options_.onPages(pages);
}

}  // namespace browsershell
