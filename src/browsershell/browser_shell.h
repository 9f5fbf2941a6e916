// The shell for machines without a display (and for the Windows build
// until it has a window): the program's pages served on a loopback port
// the system picks, the bridge as HTTP calls (POST /api/call/<name>, JSON
// argument array in, {"result"} or {"error"} out) and the events as one
// server-sent event stream per page (GET /api/events).
//
// Only the person who started the program can drive it: every request
// needs the per-run token (32 random bytes) from the address the program
// prints, or a one-time code from the address it hands the browser (whose
// command line other local users can read). The first page load trades
// either for a same-site, script-proof cookie; requests whose Host or Origin
// names anything but this loopback port are refused, so neither another
// web page (through DNS rebinding) nor another site's script gets through.
//
// Limits: a call's body is at most 256 KB (the largest argument is a
// settings object of a few hundred bytes); a page that stops reading its
// event stream holds at most kMaxQueued events: past that its oldest
// progress lines are dropped (the install log keeps every line, and each
// "...:done" event still arrives), and a stream with nothing left to drop
// is ended, as is one whose page has not read for the server's write
// deadline.
//
// Thread safety: Emit, Quit and the other shell services may be called
// from any thread; each request runs on its connection's thread. mu_
// guards quit_; subsMu_ guards subs_; each subscriber's own mu guards its
// queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/one_time_codes.h"
#include "net/server.h"
#include "net/server.h"
#include "shell/host.h"

namespace browsershell {

struct Options {
  int port = 0;               // 0: the system picks one
  bool openBrowser = true;    // open the address with the default browser
  // Where the address goes once serving; standard output when empty.
  std::function<void(std::string_view)> announce;
  // Addresses beyond the pages' own that their scripts may fetch (the
  // chat adapter's model list, which the wizard probes).
  std::vector<std::string> connectTo;
  // Told how many pages hold an event stream whenever that changes (a
  // page opened, closed or reloaded); on the stream's thread, no lock held.
  std::function<void(int pages)> onPages;
};

class BrowserShell final : public shell::Host, public std::enable_shared_from_this<BrowserShell> {
 public:
  explicit BrowserShell(Options options = {});

  base::Status Run(const shell::WindowOptions& options, const shell::Hooks& hooks,
                   shell::Dispatch dispatch) override;

  void Emit(std::string_view name, const std::optional<nlohmann::json>& payload) override;
  // Opens the pages in the default browser again (a second start of the
  // program, the tray), through a fresh one-time address.
  void Show() override;
  void Hide() override {}
  void Quit() override;
  base::Status OpenURL(std::string_view url) override;
  base::Result<std::string> OpenFileDialog(std::string_view title) override;
  bool HasFileDialog() const override { return false; }

  // "http://127.0.0.1:<port>/?code=<code>": the pages, once, within two
  // minutes; what goes to another program instead of the token.
  base::Result<std::string> OneTimeAddress();

 private:
  struct Queued {
    std::string data;
    bool progress = false;  // a "...:progress" line, which a later one supersedes
  };
  struct Subscriber {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<Queued> queue;  // guarded by mu
    bool closed = false;       // guarded by mu
  };

  void handle(net::Request& req, net::ResponseWriter& w);
  // The header-stage refusal of a request (host, origin, no access), or
  // nullopt for one that may go on to handle.
  std::optional<net::Refusal> screen(const net::Request& req) const;
  bool hostAllowed(std::string_view host) const;
  bool originAllowed(const net::Request& req) const;
  bool tokenMatches(std::string_view candidate) const;
  bool sessionMatches(std::string_view candidate) const;
  void serveCall(std::string_view name, net::Request& req, net::ResponseWriter& w);
  void serveEvents(net::Request& req, net::ResponseWriter& w);
  void closeSubscribers();
  void reportPages();
  void openPagesInBrowser();
  // Makes room in a full queue; sub.mu held.
  static void dropOldestProgress(Subscriber& sub);

  Options options_;
  shell::Dispatch dispatch_;   // set by Run before serving
  std::string token_;          // set by Run before serving
  // What the cookie carries: good for this run's pages only, never the
  // token itself (cookies go to every port of the host, and a page's
  // cookie is not the address the user was given).
  std::string session_;        // set by Run before serving
  int port_ = 0;               // set by Run before serving
  net::OneTimeCodes codes_;    // thread-safe itself

  std::mutex mu_;
  std::condition_variable quitWake_;
  bool quit_ = false;  // guarded by mu_

  std::mutex subsMu_;
  std::list<std::shared_ptr<Subscriber>> subs_;  // guarded by subsMu_
  // How many pages hold a stream, for onPages; serialised by pagesMu_ so
  // that the callback sees the counts in order.
  std::mutex pagesMu_;
};

}  // namespace browsershell
