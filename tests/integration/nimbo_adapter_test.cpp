// nimbo-adapter driven from outside, as other tools and tests use it.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "net/client.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/scripted_upstream.h"
#include "testing/support.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string adapterPath() { return testsupport::SiblingExecutable("nimbo-adapter"); }

TEST(NimboAdapterTest, ServesPrintsItsPortAndStopsOnSigterm) {
  testsupport::TempDir dir;
  testsupport::ScriptedUpstream upstream;
  // The canned reply carries a marker word, "pong", so finding it in the client's response later
  // shows that the answer came from this upstream and through the adapter.
  upstream.SetScript({.chunks = {R"({"choices":[{"message":{"content":"pong"}}]})"}});
  auto out = platform::OutputFile::OpenAppend(dir.Join("stdout.txt"));
  ASSERT_TRUE(out);
  auto env = platform::Environment();
  env.push_back("NIMBO_CAPABILITY_HINT=off");
  // Port 0 leaves the choice of a free port to the system, so the test has to learn the number
  // from the child's standard output, captured in stdout.txt.
  auto child = platform::Child::Start({.exe = adapterPath(),
                                       .args = {"--port", "0", "--target", upstream.URL(),
                                                "--log", dir.Join("adapter.log")},
                                       .env = env,
                                       .output = &*out});
  ASSERT_TRUE(child) << child.error().Message();

  int port = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // While the line is not there yet, sscanf matches nothing and leaves port at 0, which keeps the
  // loop polling every 10 ms until the deadline.
  while (port == 0 && std::chrono::steady_clock::now() < deadline) {
    const std::string text = base::ReadFile(dir.Join("stdout.txt")).value_or("");
    std::sscanf(text.c_str(), "listening on 127.0.0.1:%d\n", &port);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(port, 0);

  // The body is chosen to be changed on the way: upstream must receive it without "store" and with
  // its keys sorted, "messages" before "model" and "content" before "role".
  auto resp = net::Fetch(
      {.method = "POST",
       .url = fmt::format("http://127.0.0.1:{}/api/v1/chat/completions", port),
       .headers = {{"Content-Type", "application/json"}},
       .body = R"({"model":"m","store":true,"messages":[{"role":"system","content":"S"}]})"});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_THAT(resp->body, HasSubstr("pong"));
  // Fatal on purpose, since the check below indexes the first request.
  ASSERT_EQ(upstream.Requests().size(), 1u);
  // The switch from the environment took effect: no hint, but the
  // normalisation still ran.
  EXPECT_EQ(upstream.Requests()[0].body, R"({"messages":[{"content":"S","role":"system"}],"model":"m"})");

  // The log is read only after the child has exited.
  ASSERT_TRUE(child->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*child, std::chrono::seconds(60), "child").value_or(-2), 0);
  EXPECT_THAT(testsupport::ReadFileOrDie(dir.Join("adapter.log")),
              HasSubstr("adapter: POST /api/v1/chat/completions -> 200 (rewrote=true)"));
}

TEST(NimboAdapterTest, BadArgumentsExitWithUsage) {
  // In order: no arguments, a port that is not a number, no target, and a --port with no value
  // after it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--port", "x", "--target", "http://127.0.0.1:1"},
        {"--port", "0"}, {"--target", "http://a", "--port"}}) {
    auto child = platform::Child::Start({.exe = adapterPath(), .args = args});
    ASSERT_TRUE(child);
    // A wait that yields no exit code becomes -2, which cannot pass for the expected 2.
    EXPECT_EQ(testsupport::WaitAtMost(*child, std::chrono::seconds(60), "child").value_or(-2), 2);
  }
}

}  // namespace
