// Another account on the same machine, played by a real second user
// (created here; the tests run as root in CI): it may not trade the
// one-time addresses the program hands to the browser, and a listener it
// put on the LLM server's port gets neither the run's key nor a chat.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "browsershell/browser_shell.h"
#include "lemonade/adapter/adapter.h"
#include "lemonade/api_key.h"
#include "lemonade/client.h"
#include "lemonade/lifecycle.h"
#include "net/client.h"
#include "net/handoff.h"
#include "net/server.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "service_account.h"
#include "testing/support.h"
#include "winproc/runner.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kOtherUser = "tnd-other";

// A listener of the other user that answers every request with a health
// answer and keeps every byte it was sent in a file.
constexpr const char* kRecordingListener = R"(
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(2)
    try:
        data = c.recv(65536)
    except OSError:
        data = b""
    with open(sys.argv[1], "ab") as f:
        f.write(data)
    try:
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\nConnection: close\r\n\r\n{"version":"9.9.9"} ')
    except OSError:
        pass
    c.close()
)";

class OtherUserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) {
      skipWhy_ = "a second account can only be made (and used) as root";
      return;
    }
    auto account = testsupport::TestAccount(kOtherUser);
    if (!account) {
      skipWhy_ = account.error().Message();
      return;
    }
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
  }

  void SetUp() override {
    if (!skipWhy_.empty()) GTEST_SKIP() << skipWhy_;
    // The other user writes its record here.
    std::filesystem::permissions(base::FsPath(dir_.path()), std::filesystem::perms::all);
  }

  // `exe args…` run as the other user.
  static std::vector<std::string> asOther(std::vector<std::string> command) {
    std::vector<std::string> args = {"--reuid", std::to_string(uid_), "--regid", std::to_string(gid_),
                                     "--clear-groups", "--"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }

  // The status the other user's curl gets for `url`.
  static std::string otherUsersGet(const std::string& url) {
    auto ran = platform::RunCommand(
        {.exe = "/usr/bin/setpriv",
         .args = asOther({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url})});
    EXPECT_TRUE(ran) << ran.error().Message();
    return ran ? ran->output : "";
  }

  static inline std::string skipWhy_;
  static inline uid_t uid_ = 0;
  static inline gid_t gid_ = 0;
  testsupport::TempDir dir_;
};

TEST_F(OtherUserTest, OneTimeAddressesAreTradedOnlyByThisUsersProcesses) {
  // The browser shell's address for the browser.
  std::promise<void> served;
  auto shell = std::make_shared<browsershell::BrowserShell>(
      browsershell::Options{.openBrowser = false, .announce = [&](std::string_view) { served.set_value(); }});
  std::thread runner([&] {
    EXPECT_TRUE(shell->Run({}, {}, [](std::string_view, const nlohmann::json&) -> base::Result<nlohmann::json> {
      return nlohmann::json();
    }));
  });
  served.get_future().wait();
  auto pages = shell->OneTimeAddress();
  ASSERT_TRUE(pages) << pages.error().Message();

  // The agent's chat page with its token, through the hand-off.
  net::HandOff handOff;
  auto chat = handOff.Publish("http://127.0.0.1:18789/#token=s3cret");
  ASSERT_TRUE(chat) << chat.error().Message();

  for (const std::string& address : {*pages, *chat}) {
    SCOPED_TRACE(address);
    // The other account read the address off a command line and was first.
    EXPECT_EQ(otherUsersGet(address), "403");
    // The user's own browser still gets in: the refused try spent nothing.
    auto ours = net::Fetch({.url = address});
    ASSERT_TRUE(ours) << ours.error().Message();
    EXPECT_EQ(ours->status, 303);
    EXPECT_TRUE(net::FindHeader(ours->headers, "Location"));
  }
  shell->Quit();
  runner.join();
}

TEST_F(OtherUserTest, AListenerOfAnotherUserOnTheServersPortGetsNoKeyAndNoChat) {
  const std::string record = dir_.Join("received.bin");
  const std::string said = dir_.Join("listener.out");
  auto out = platform::OutputFile::OpenAppend(said);
  ASSERT_TRUE(out);
  auto listener = platform::Child::Start(
      {.exe = "/usr/bin/setpriv", .args = asOther({"/usr/bin/python3", "-c", kRecordingListener, record}),
       .output = &*out});
  ASSERT_TRUE(listener) << listener.error().Message();
  int port = 0;
  ASSERT_TRUE(testsupport::Eventually([&] {
    port = std::atoi(base::ReadFile(said).value_or("0").c_str());
    return port > 0;
  }));
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const std::string held =
      "port " + std::to_string(port) + " is held by another user's process (uid " + std::to_string(uid_) + ")";

  // Who holds the port is said, and that it is not us.
  const auto holder = platform::ListeningPortHolder(port);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(holder->other_user);
  EXPECT_EQ(platform::DescribePortInUse(port, *holder), held);

  lemonade::UseAPIKey("this-runs-key");
  struct KeyReset {
    ~KeyReset() { lemonade::UseAPIKey(""); }
  } keyReset;

  // The program's start finds the port taken and says by whom; it does
  // not start a server that could only fail to bind.
  lemonade::Lifecycle lifecycle(winproc::NewExecRunner(), dir_.Join("no-server-here"), lemonade::New(url));
  auto started = lifecycle.Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), held + "; the LLM server was not started");
  EXPECT_TRUE(started.error().Is(net::ErrPeerNotThisUser));

  // The agent's turn through the adapter goes nowhere either.
  lemonade::Adapter adapter(0, url);
  ASSERT_TRUE(adapter.Start());
  auto turn = net::Fetch({.method = "POST",
                          .url = "http://127.0.0.1:" + std::to_string(adapter.Port()) + "/api/v1/chat/completions",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = R"({"model":"m","messages":[{"role":"user","content":"my secret plans"}]})"});
  ASSERT_TRUE(turn) << turn.error().Message();
  EXPECT_EQ(turn->status, 502);
  EXPECT_THAT(turn->body, HasSubstr(held));
  EXPECT_TRUE(adapter.Stop());

  // A connection was made each time, and not one byte went over it.
  EXPECT_EQ(base::ReadFile(record).value_or(""), "");
  // The listener itself answers anyone who asks (it is no server of ours).
  EXPECT_EQ(otherUsersGet(url + "/api/v1/health"), "200");
  EXPECT_THAT(base::ReadFile(record).value_or(""), HasSubstr("GET /api/v1/health"));
  (void)listener->Terminate();
  (void)listener->Wait();
}

// The adapter forwards with the server's key: another account's process
// posting to it is refused before anything goes upstream, while this
// account's agent is served as before.
TEST_F(OtherUserTest, TheAdapterServesThisAccountOnly) {
  std::atomic<int> upstreamCalls{0};
  auto upstream = net::Server::Listen("127.0.0.1", 0, [&](net::Request& req, net::ResponseWriter& w) {
    ++upstreamCalls;
    net::SetHeader(w.Header(), "Content-Type", "application/json");
    (void)w.Write(req.Path().ends_with("/models")
                      ? R"({"object":"list","data":[{"id":"m","object":"model"}]})"
                      : R"({"id":"c","object":"chat.completion","choices":[{"index":0,"message":)"
                        R"({"role":"assistant","content":"ok"},"finish_reason":"stop"}]})");
  });
  ASSERT_TRUE(upstream) << upstream.error().Message();
  lemonade::Adapter adapter(0, "http://127.0.0.1:" + std::to_string((*upstream)->Port()));
  ASSERT_TRUE(adapter.Start());
  const std::string base = "http://127.0.0.1:" + std::to_string(adapter.Port()) + "/api/v1";
  const std::string body = R"({"model":"m","messages":[{"role":"user","content":"hello"}]})";

  for (const std::string route : {"/chat/completions", "/models"}) {
    SCOPED_TRACE(route);
    const bool post = route == "/chat/completions";
    std::vector<std::string> curl = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
    if (post) curl.insert(curl.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    curl.push_back(base + route);
    auto ran = platform::RunCommand({.exe = "/usr/bin/setpriv", .args = asOther(curl)});
    ASSERT_TRUE(ran) << ran.error().Message();
    EXPECT_EQ(ran->output, "403");
  }
  EXPECT_EQ(upstreamCalls.load(), 0) << "another account's request reached upstream";

  auto ours = net::Fetch({.method = "POST",
                          .url = base + "/chat/completions",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = body});
  ASSERT_TRUE(ours) << ours.error().Message();
  EXPECT_EQ(ours->status, 200) << ours->body;
  EXPECT_EQ(upstreamCalls.load(), 1);
  EXPECT_TRUE(adapter.Stop());
}

}  // namespace
