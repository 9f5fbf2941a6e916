// The browser shell over real loopback HTTP: who may call, what calls and
// events look like on the wire, and that every bound operation of the App
// is reachable by name.
#include "browsershell/browser_shell.h"

#include <atomic>
#include <future>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_doubles.h"
#include "base/files.h"
#include "base/json.h"
#include "bridge/bridge.h"
#include "net/client.h"
#include "platform/environment.h"
#include "testing/support.h"

namespace browsershell {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Most checks go through real HTTP from the test thread while Run blocks on runner_. A test calls
// start first, since base_, token_ and session_ are empty until then. The counters are atomic
// because the hooks and the dispatch are handed to Run on the other thread.
class BrowserShellTest : public ::testing::Test {
 protected:
  // Runs the shell on a thread with `dispatch`, until Quit.
  void start(shell::Dispatch dispatch, std::function<void(std::shared_ptr<shell::Shell>)> onStartup = {},
             bool openBrowser = false) {
    std::promise<std::string> announced;
    // The future is taken before the thread starts. The callback writes to a local of start by
    // reference and may run once per shell, as a second set_value would throw.
    auto address = announced.get_future();
    shell_ = std::make_shared<BrowserShell>(Options{
        .openBrowser = openBrowser,
        .announce = [&announced](std::string_view a) { announced.set_value(std::string(a)); }});
    // dispatch and onStartup are captured by value because the thread goes on running after start
    // has returned and its parameters are gone.
    runner_ = std::thread([this, dispatch, onStartup] {
      const shell::Hooks hooks{.startup =
                                   [this, onStartup](std::shared_ptr<shell::Shell> ctx) {
                                     // Counted whether or not the test passed a callback; the
                                     // check below is needed because calling an empty
                                     // std::function throws.
                                     ++startups_;
                                     if (onStartup) onStartup(std::move(ctx));
                                   },
                               .shutdown = [this] { ++shutdowns_; }};
      ASSERT_TRUE(shell_->Run({}, hooks, [this, dispatch](std::string_view n, const Json& a) {
        // Counted ahead of the dispatch, so a call that ends in an error counts as well.
        ++calls_;
        return dispatch(n, a);
      }));
    });
    address_ = address.get();
    base_ = address_.substr(0, address_.find("/?token="));
    token_ = address_.substr(address_.find("token=") + 6);
    // The cookie the printed address trades its token for.
    auto traded = net::Fetch({.url = address_});
    ASSERT_TRUE(traded) << traded.error().Message();
    const std::string cookie = net::FindHeader(traded->headers, "Set-Cookie").value_or("");
    // "tnd_session=ab; Path=/" is cut at the first semicolon, then loses the 12 characters of
    // "tnd_session=", which leaves "ab".
    session_ = cookie.substr(0, cookie.find(';')).substr(std::string("tnd_session=").size());
  }
  // What the cookie of this run looks like.
  std::string setCookie() const { return "tnd_session=" + session_ + "; Path=/; HttpOnly; SameSite=Strict"; }

  void TearDown() override {
    // Tests that wait for the end themselves have joined already, and then nothing is left to do.
    // Otherwise the join is needed because destroying a joinable std::thread terminates the
    // process.
    if (runner_.joinable()) {
      shell_->Quit();
      runner_.join();
    }
  }

  net::FullResponse fetch(net::ClientRequest req) {
    // Paths are completed with base_; a full address, such as the printed one, goes out unchanged.
    if (req.url.starts_with("/")) req.url = base_ + req.url;
    auto res = net::Fetch(req);
    EXPECT_TRUE(res) << res.error().Message();
    // A failed transfer yields an empty response, so the caller's own checks still run and report
    // instead of reading a missing value.
    return res.value_or(net::FullResponse{});
  }
  net::Headers withCookie(net::Headers h = {}) {
    // An unrelated cookie comes first, so the shell has to pick its own out of a list and not just
    // compare the whole header.
    h.push_back({"Cookie", "other=1; tnd_session=" + session_});
    return h;
  }
  // Sends the arguments as a JSON array the way the page does. Status 200 is expected for failed
  // operations too, because their error text travels in the body.
  Json call(std::string_view name, const Json& args) {
    auto res = fetch({.method = "POST", .url = "/api/call/" + std::string(name),
                      .headers = withCookie({{"Content-Type", "application/json"}}), .body = args.dump()});
    EXPECT_EQ(res.status, 200) << res.body;
    // With exceptions off, a body that is not JSON becomes a discarded value, which then fails the
    // caller's comparison.
    return Json::parse(res.body, nullptr, false);
  }

  std::shared_ptr<BrowserShell> shell_;
  std::thread runner_;
  std::string address_, base_, token_, session_;
  std::atomic<int> calls_{0}, startups_{0}, shutdowns_{0};
};

// Hands back what it was given, so a test can see exactly what reached the program; "Fail" is the
// one name that answers with an error.
shell::Dispatch echo() {
  return [](std::string_view name, const Json& args) -> base::Result<Json> {
    if (name == "Fail") return base::Fail("gateway start: spawn refused");
    return Json{{"name", name}, {"args", args}};
  };
}

TEST_F(BrowserShellTest, OnlyThePrintedAddressGetsIn) {
  start(echo());
  EXPECT_THAT(address_, StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(token_.size(), 64u);

  // The address trades its token for a cookie and drops it from the bar.
  auto first = fetch({.url = address_});
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(net::FindHeader(first.headers, "Location"), "/");
  // start has already traded this same address once, so this also shows that the printed token can
  // be used again and yields the same session value.
  EXPECT_EQ(net::FindHeader(first.headers, "Set-Cookie"), setCookie());
  // The cookie carries a value of its own, never the token: a cookie is
  // sent to every port of the host.
  EXPECT_EQ(session_.size(), 64u);
  EXPECT_NE(session_, token_);
  auto page = fetch({.url = "/", .headers = withCookie()});
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<title>Tolvane Nimbo Drovet</title>"));
  // The page's one script, named by its content.
  const auto at = page.body.find("src=\"assets/app-");
  ASSERT_NE(at, std::string::npos) << page.body;
  // The 5 skips src=" so that the search for the closing quote begins inside the value and does
  // not stop at the opening one.
  const std::string script = page.body.substr(at + 5, page.body.find('"', at + 5) - at - 5);
  EXPECT_THAT(script, ::testing::MatchesRegex("assets/app-\\w+\\.js"));
  // The pattern above takes any number of word characters, so the length is pinned here: 14 for
  // the fixed part plus 12 makes 26.
  EXPECT_EQ(script.size(), std::string("assets/app-.js").size() + 12) << "twelve hex digits of the content hash";
  EXPECT_EQ(fetch({.url = "/" + script, .headers = withCookie()}).status, 200);

  // As long as a real token, so a refusal comes from the content and not from the length.
  const std::string wrong(64, '0');
  // The last colon is the one before the port; the first belongs to "http:". With the true port,
  // the foreign Host value below differs from the real one in its name alone.
  const std::string port = base_.substr(base_.rfind(':') + 1);
  struct Refused {
    std::string what;
    net::ClientRequest req;
    int status;
  };
  // Rows expecting 401 lack a valid session. Rows expecting 403 carry the right cookie, so only
  // their Host or Origin can be the reason for the refusal.
  const std::vector<Refused> refused = {
      {"no token", {.method = "POST", .url = "/api/call/GetSettings", .body = "[]"}, 401},
      {"wrong cookie",
       {.method = "POST", .url = "/api/call/GetSettings", .headers = {{"Cookie", "tnd_session=" + wrong}},
        .body = "[]"},
       401},
      {"the token as the cookie",
       {.method = "POST", .url = "/api/call/GetSettings", .headers = {{"Cookie", "tnd_session=" + token_}},
        .body = "[]"},
       401},
      {"wrong token in the address", {.url = "/?token=" + wrong}, 401},
      {"token only in the address of a call", {.method = "POST", .url = "/api/call/GetSettings?token=" + token_}, 401},
      {"DNS rebinding", {.method = "POST", .url = "/api/call/GetSettings", .headers = withCookie(),
                         .host = "attacker.example:" + port, .body = "[]"}, 403},
      {"foreign origin", {.method = "POST", .url = "/api/call/GetSettings",
                          .headers = withCookie({{"Origin", "http://attacker.example"}}), .body = "[]"}, 403},
      {"another local port", {.method = "POST", .url = "/api/call/GetSettings",
                              .headers = withCookie({{"Origin", "http://127.0.0.1:1"}}), .body = "[]"}, 403},
      {"events without token", {.url = "/api/events"}, 401},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(fetch(r.req).status, r.status);
  }
  // The wrapper in start counts each call that arrives, so zero shows that the refusals happened
  // before the dispatch.
  EXPECT_EQ(calls_, 0) << "nothing refused may reach the program";
  // The counterpart to the two Origin rows: the page's own origin passes, so the header alone is
  // no ground for refusal.
  EXPECT_EQ(fetch({.method = "POST", .url = "/api/call/X", .headers = withCookie({{"Origin", base_}}),
                   .body = "[]"}).status,
            200);
}

#ifndef _WIN32
// The browser's command line (readable by every local user) carries a
// one-time code: it lets one page load in, once, and never the token.
TEST_F(BrowserShellTest, TheBrowserIsHandedAOneTimeCodeNeverTheToken) {
  // A script named xdg-open stands in for the desktop's opener and appends its arguments to a
  // file, one line per launch.
  testsupport::TempDir bin;
  const std::string opened = bin.Join("opened.txt");
  testsupport::WriteFileOrDie(bin.Join("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened + "'\n");
  // Without the execute permission the PATH lookup would not run the script.
  std::filesystem::permissions(base::FsPath(bin.Join("xdg-open")), std::filesystem::perms::owner_all);
  testsupport::ScopedEnv env;
  // Set before start, because the shell launches the opener while starting. The script's folder
  // goes first to win over an installed xdg-open, and the old PATH stays behind it.
  env.Set("PATH", bin.path() + ":" + platform::GetEnv("PATH").value_or("/usr/bin:/bin"));
  start(echo(), {}, true);
  // Reads the file afresh each time. Before the first launch it does not exist, which counts as no
  // lines, so the polling below can begin at once.
  const auto argv = [&] {
    std::vector<std::string> lines;
    std::istringstream in(base::ReadFile(opened).value_or(""));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  };
  // The opener is a process of its own and may write its line after start has returned, hence the
  // wait.
  ASSERT_TRUE(testsupport::Eventually([&] { return argv().size() == 1; }));
  shell_->Show();  // a second start of the program, the tray's "Open"
  ASSERT_TRUE(testsupport::Eventually([&] { return argv().size() == 2; }));
  const auto handed = argv();
  // Each launch gets a new code, so opening the program twice does not leave the second tab with a
  // spent one.
  EXPECT_NE(handed[0], handed[1]);
  for (const auto& address : handed) {
    EXPECT_THAT(address, ::testing::MatchesRegex(base_ + "/\\?code=[0-9a-f]{32}"));
    EXPECT_THAT(address, Not(HasSubstr(token_)));
    auto first = fetch({.url = address});
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(net::FindHeader(first.headers, "Set-Cookie"), setCookie());
    // The second use of the same code is turned away and, as checked below, hands out no cookie,
    // though the first use gave the regular session.
    auto again = fetch({.url = address});
    EXPECT_EQ(again.status, 401);
    EXPECT_THAT(again.body, HasSubstr("used already"));
    EXPECT_FALSE(net::FindHeader(again.headers, "Set-Cookie"));
  }
  // Right length and alphabet, but not a code that was handed out.
  EXPECT_EQ(fetch({.url = "/?code=" + std::string(32, 'a')}).status, 401);
}
#endif

TEST_F(BrowserShellTest, CallsAnswerWithTheResultOrTheErrorText) {
  start(echo());
  // The dispatch's value comes back under "result"; the next check shows an error's text under
  // "error".
  EXPECT_EQ(call("PullModel", Json::array({"A-GGUF"})),
            (Json{{"result", {{"name", "PullModel"}, {"args", {"A-GGUF"}}}}}));
  EXPECT_EQ(call("Fail", Json::array()), (Json{{"error", "gateway start: spawn refused"}}));
  auto bad = fetch({.method = "POST", .url = "/api/call/X", .headers = withCookie(), .body = "{not json"});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(fetch({.url = "/api/call/X", .headers = withCookie()}).status, 405);
  EXPECT_EQ(fetch({.url = "/nowhere", .headers = withCookie()}).status, 404);
  // A call's arguments are a few hundred bytes; a page cannot make the
  // program hold more than 256 KB of them.
  auto huge = fetch({.method = "POST", .url = "/api/call/X", .headers = withCookie(),
                     .body = "[\"" + std::string(300 * 1024, 'x') + "\"]"});
  // The body holds 307,200 letters, above the cap of 262,144 bytes.
  EXPECT_EQ(huge.status, 413);
  // Of the six requests so far only PullModel and Fail got through; the malformed, misdirected and
  // oversized ones were stopped earlier.
  EXPECT_EQ(calls_, 2);

  // Arguments nested past the bound never reach a recursive walk (a
  // million levels are over the size cap above already).
  const struct {
    std::size_t depth;
    int status;
  } nested[] = {{10, 200}, {1000, 400}, {100000, 400}};
  for (const auto& n : nested) {
    SCOPED_TRACE(n.depth);
    // Depth 3 gives "[[[]]]". Depth 100000 makes 200,000 bytes, which is below the size cap, so
    // its 400 comes from the nesting and not from the length.
    const std::string args = "[" + std::string(n.depth - 1, '[') + std::string(n.depth - 1, ']') + "]";
    EXPECT_EQ(fetch({.method = "POST", .url = "/api/call/X", .headers = withCookie(), .body = args}).status, n.status);
  }
  // Only the body ten levels deep was added to the two earlier calls.
  EXPECT_EQ(calls_, 3);
  EXPECT_EQ(call("After", Json::array()), (Json{{"result", {{"name", "After"}, {"args", Json::array()}}}}));
}

// A page that stops reading its stream costs a bounded queue: its oldest
// progress lines go, what it needs (the "done" event) still arrives.
TEST_F(BrowserShellTest, AStalledPageKeepsABoundedQueueAndStillGetsTheDoneEvent) {
  start(echo());
  // net::Do returns while the body is still open, so the test decides when to read; net::Fetch is
  // for whole replies.
  auto stream = net::Do({.url = base_ + "/api/events", .headers = withCookie(), .timeout = std::chrono::seconds(20)});
  ASSERT_TRUE(stream);
  char buf[64];
  // Waiting for the greeting makes sure that the stream is connected before the first event is
  // emitted.
  ASSERT_TRUE((*stream)->Read(buf, sizeof buf));  // ": connected"
  constexpr int kLines = 20000;
  const std::string line(1024, 'p');
  // 20,000 lines of 1,024 bytes are about 20 MB, and nobody reads the stream while they are
  // emitted.
  for (int i = 0; i < kLines; ++i) shell_->Emit("pull:progress", Json(line));
  shell_->Emit("pull:done", Json{{"success", true}});
  // The page reads again while the program quits.
  auto reading = std::async(std::launch::async, [&] { return (*stream)->ReadAll(); });
  shell_->Quit();
  runner_.join();
  auto rest = reading.get();
  ASSERT_TRUE(rest) << rest.error().Message();
  std::size_t progress = 0;
  // Stepping one character past each hit keeps find from returning the same event again.
  for (std::size_t at = 0; (at = rest->find("\"pull:progress\"", at)) != std::string::npos; ++at) ++progress;
  // Fewer lines than were emitted proves that some were dropped; how many is left open.
  EXPECT_LT(progress, static_cast<std::size_t>(kLines)) << "the stalled page's queue was not bounded";
  EXPECT_THAT(*rest, HasSubstr(R"({"name":"pull:done","payload":{"success":true}})"));
  EXPECT_THAT(*rest, HasSubstr(R"({"name":"shell:quit","payload":null})"));
}

TEST_F(BrowserShellTest, EventsArriveInOrderAndQuitEndsTheStream) {
  start(echo());
  auto stream = net::Do({.url = base_ + "/api/events", .headers = withCookie(), .timeout = std::chrono::seconds(20)});
  ASSERT_TRUE(stream);
  ASSERT_EQ((*stream)->status, 200);
  EXPECT_EQ(net::FindHeader((*stream)->headers, "Content-Type"), "text/event-stream");
  char buf[256];
  ASSERT_TRUE((*stream)->Read(buf, sizeof buf));  // ": connected"

  // Four threads send 50 events each. Their lines may interleave freely, so order is checked per
  // thread.
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) shell_->Emit("pull:progress", Json{{"t", t}, {"i", i}});
    });
  }
  // With the emitters joined, the two events that follow must come after all the progress lines.
  for (auto& e : emitters) e.join();
  shell_->Emit("tray:open-settings", std::nullopt);
  shell_->Quit();
  // Once Run has returned, both hooks are done and their counts are final.
  runner_.join();
  EXPECT_EQ(startups_, 1);
  EXPECT_EQ(shutdowns_, 1);

  // Read only after the shell has ended, so events queued before Quit must still be delivered.
  auto rest = (*stream)->ReadAll();
  ASSERT_TRUE(rest) << rest.error().Message();
  // The number expected next from each thread.
  std::vector<int> next(kThreads, 0);
  std::vector<std::string> others;
  std::size_t at = 0;
  while ((at = rest->find("data: ", at)) != std::string::npos) {
    const auto end = rest->find("\n\n", at);
    // An event is "data: ", its JSON and a blank line; the 6 is the length of "data: ", left out
    // at the front and in the count.
    const Json event = Json::parse(rest->substr(at + 6, end - at - 6));
    at = end;
    if (event["name"] != "pull:progress") {
      others.push_back(event.dump());
      continue;
    }
    const int t = event["payload"]["t"];
    // Comparing and advancing in one step makes a lost, repeated or swapped event fail here.
    EXPECT_EQ(event["payload"]["i"], next[t]++) << "thread " << t << " out of order";
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
  EXPECT_EQ(others, (std::vector<std::string>{R"({"name":"tray:open-settings","payload":null})",
                                              R"({"name":"shell:quit","payload":null})"}));
}

// Every operation the App exports answers by its name through the page's
// path (none is "unknown"); the quit operations are called last.
TEST_F(BrowserShellTest, EveryAppOperationIsReachable) {
  // The startup hook refers to h, so the run has to end before this function does; the join at the
  // bottom sees to that.
  apptest::Harness h;
  bridge::Bridge b(h.app);
  start(b.AsDispatch(), [&h](std::shared_ptr<shell::Shell> ctx) { h.app.startup(std::move(ctx)); });
  // Skipped in the loop. QuitFromWarning ends the run, which would leave the remaining names
  // without a shell, so it gets its own call at the end.
  const std::set<std::string> sideEffects = {"QuitApp", "QuitFromWarning", "OpenInBrowser", "OpenLogs",
                                             "OpenManual"};
  for (const auto& name : bridge::Bridge::Names()) {
    if (sideEffects.contains(name)) continue;
    SCOPED_TRACE(name);
    // SaveSettings gets the current settings back. Names containing "Model", such as PullModel,
    // get a model name, except for the two listing operations, which like the rest take no
    // arguments.
    const Json args = name == "SaveSettings" ? Json::array({settings::ToJSON(h.app.GetSettings())})
                      : (name.find("Model") != std::string::npos && name != "GetLemonadeCatalog" &&
                         name != "ListLemonadeModels")
                          ? Json::array({"A-GGUF"})
                          : Json::array();
    const Json answer = call(name, args);
    ASSERT_TRUE(answer.is_object());
    // An operation may well fail in this setup; only the "unknown operation" text would show that
    // its name is not bound.
    if (answer.contains("error")) {
      EXPECT_THAT(answer["error"].get<std::string>(), Not(HasSubstr("unknown operation")));
    }
  }
  EXPECT_EQ(call("PickAndSetReadFile", Json::array()), (Json{{"error", "no file dialog in a browser tab"}}));
  h.app.CancelPull();
  // An operation without a value answers with null under "result", so success still differs from
  // an error.
  EXPECT_EQ(call("QuitFromWarning", Json::array()), (Json{{"result", nullptr}}));
  // Returns only when Run has ended, which shows that the call above really quit the shell.
  runner_.join();
  EXPECT_EQ(shutdowns_, 1);
}

}  // namespace
}  // namespace browsershell
