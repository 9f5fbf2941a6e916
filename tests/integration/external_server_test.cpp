// A server the user already runs, played by the stand-in as real
// processes: the three route dialects (the LLM server's, the plain OpenAI
// one of vLLM and llama.cpp's server, Ollama's) and HTTPS with a test CA,
// each asked what it is, listed and chatted with through the adapter with
// the user's key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lemonade/adapter/adapter.h"
#include "lemonade/api_key.h"
#include "lemonade/client.h"
#include "lemonade/paths.h"
#include "lemonade/probe.h"
#include "net/client.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"
#include "testing/tls_front.h"
#include "tools/standin/state.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// One value serves both ends: the server gets it as LEMONADE_API_KEY, the tests hand it to
// ProbeServer and UseAPIKey. The HTTPS test also searches the adapter's log for this exact text,
// so it must stay distinctive enough not to turn up there for another reason.
constexpr std::string_view kKey = "the-users-own-key-7f3a";
constexpr std::string_view kModel = "Gemma-4-E2B-it-GGUF";

std::string standinServer() {
  return base::JoinPath({base::DirName(platform::ExecutablePath().value()), "standin",
                         platform::ExeName(lemonade::ServerProgramName())});
}

// The stand-in started as someone else's server: its own home, its own
// key, one model downloaded, the dialect asked for.
class UsersServer {
 public:
  // The home variables are set before platform::Environment() is read, so the child is started
  // with the temporary home. A failure here does not stop the test, since a constructor cannot
  // return one: port_ stays 0, and callers must check Port() before using URL().
  explicit UsersServer(std::string_view dialect) {
    env_.Set("USERPROFILE", dir_.path());
    env_.Set("HOME", dir_.path());
    env_.Set("LOCALAPPDATA", dir_.Join("local"));
    // Laid down before the server starts, so the model is there at its first listing. Four bytes
    // are enough for these tests.
    testsupport::WriteFileOrDie(base::JoinPath({standin::ModelDir(std::string(kModel)), "model.gguf"}), "gguf");
    auto out = platform::OutputFile::OpenAppend(dir_.Join("server.out"));
    EXPECT_TRUE(out);
    std::vector<std::string> args = {dir_.Join("cache"), "--port", "0"};
    // The LLM server's own dialect is asked for by leaving the flag out; only the other two are
    // named.
    if (dialect != "lemonade") args.insert(args.end(), {"--dialect", std::string(dialect)});
    std::vector<std::string> env = platform::Environment();
    // Added to the child's copy only. This process does not get the key from its environment, so
    // each test has to supply it.
    env.push_back("LEMONADE_API_KEY=" + std::string(kKey));
    auto child = platform::Child::Start({.exe = standinServer(), .args = args, .env = env, .output = &*out});
    EXPECT_TRUE(child) << child.error().Message();
    if (!child) return;
    child_.emplace(std::move(*child));
    // Port 0 lets the system choose, so the printed line is the only source of the number. sscanf
    // gives 1 only once the number itself was read, and an absent or empty file just means another
    // try.
    EXPECT_TRUE(testsupport::Eventually([&] {
      const std::string text = base::ReadFile(dir_.Join("server.out")).value_or("");
      return std::sscanf(text.c_str(), "listening on 127.0.0.1:%d", &port_) == 1;
    }));
  }
  int Port() const { return port_; }
  std::string URL() const { return fmt::format("http://127.0.0.1:{}", port_); }
  const testsupport::TempDir& Dir() const { return dir_; }

 private:
  // Members are destroyed in reverse order: the child goes first, then the variables, and the
  // folder it was using last.
  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
  std::optional<platform::Child> child_;
  int port_ = 0;
};

// The adapter's answer to a streamed chat turn.
base::Result<net::FullResponse> chatThrough(const lemonade::Adapter& adapter, std::string_view model) {
  // Doubled braces are literal ones to fmt. The model name is inserted without JSON escaping, so
  // it must not contain quotes or backslashes.
  const std::string body = fmt::format(
      R"({{"model":"{}","stream":true,"messages":[{{"role":"user","content":"Reply with exactly one word: pong"}}]}})",
      model);
  // The request carries no key: the adapter has to add the user's for the upstream. An upstream
  // failure comes back as an answer with an error status, not as a failed Result, so callers check
  // both.
  return net::Fetch({.method = "POST",
                     .url = adapter.Addr() + "/chat/completions",
                     .headers = {{"Content-Type", "application/json"}},
                     .body = body,
                     .timeout = std::chrono::seconds(20)});
}

class ExternalServerTest : public ::testing::Test {
 protected:
  // The key is process-wide state. TearDown also runs after a failed ASSERT, so the next test
  // never starts with this one's key.
  void TearDown() override { lemonade::UseAPIKey(""); }
};

TEST_F(ExternalServerTest, EachDialectIsFoundListedAndChattedWithThroughTheAdapter) {
  struct Case {
    std::string dialect;
    std::string base_suffix;  // what the user types after host:port
  };
  const Case cases[] = {{"lemonade", ""}, {"openai", ""}, {"openai", "/v1"}, {"ollama", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect + c.base_suffix);
    UsersServer server(c.dialect);
    ASSERT_GT(server.Port(), 0);
    lemonade::Upstream upstream{.base_url = server.URL() + c.base_suffix, .external = true};

    // Without the key it says it wants one; with it, what it is.
    auto unkeyed = lemonade::ProbeServer(upstream, "");
    // A missing key is a finding, not an error: the probe succeeds and sets needs_key.
    ASSERT_TRUE(unkeyed) << unkeyed.error().Message();
    EXPECT_TRUE(unkeyed->needs_key);
    auto probe = lemonade::ProbeServer(upstream, std::string(kKey));
    ASSERT_TRUE(probe) << probe.error().Message();
    EXPECT_FALSE(probe->needs_key);
    EXPECT_EQ(lemonade::DialectName(probe->dialect), c.dialect);
    EXPECT_THAT(probe->models, Contains(std::string(kModel)));

    // The probe's finding, not the case's own label, is what the client and the adapter work from,
    // as both share this source.
    upstream.dialect = probe->dialect;
    auto source = std::make_shared<lemonade::UpstreamSource>(upstream);
    lemonade::UseAPIKey(std::string(kKey));
    auto client = lemonade::New(source);
    auto health = client->GetHealth(*base::Context::Background());
    ASSERT_TRUE(health) << health.error().Message();
    EXPECT_EQ(health->Status, "ok");
    auto models = client->ListModels(*base::Context::Background());
    ASSERT_TRUE(models) << models.error().Message();
    ASSERT_FALSE(models->empty());
    EXPECT_EQ(models->front().ID, kModel);
    EXPECT_TRUE(models->front().Downloaded);

    lemonade::Adapter adapter(0, source);
    ASSERT_TRUE(adapter.Start());
    auto answer = chatThrough(adapter, models->front().ID);
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_THAT(answer->body, HasSubstr("pong"));
    // The word shows the content came through; the end marker shows the stream was finished and
    // not cut off.
    EXPECT_THAT(answer->body, HasSubstr("[DONE]"));
    auto adapterHealth = net::Fetch({.url = adapter.Addr() + "/health", .timeout = std::chrono::seconds(5)});
    ASSERT_TRUE(adapterHealth);
    EXPECT_EQ(adapterHealth->status, 200) << "a server without a health route answers with its model list";
    (void)adapter.Stop();
  }
}

TEST_F(ExternalServerTest, OverHTTPSTheTestCAIsNeededAndTheKeyStaysOutOfTheLog) {
  UsersServer server("lemonade");
  ASSERT_GT(server.Port(), 0);
  testsupport::TempDir certs;
  const testsupport::TestCA ca = testsupport::MakeTestCA(certs.path());
  testsupport::TLSFront front(ca.server_cert, ca.server_key, server.Port());
  const std::string url = fmt::format("https://localhost:{}", front.Port());
  lemonade::UseAPIKey(std::string(kKey));
  testsupport::TempDir logs;
  base::Logger log;
  std::FILE* logFile = std::fopen(logs.Join("adapter.log").c_str(), "w");
  ASSERT_NE(logFile, nullptr);
  log.SetOutput(logFile);

  // Without the CA file: refused, saying where and why; nothing falls back.
  auto source = std::make_shared<lemonade::UpstreamSource>(
      lemonade::Upstream{.base_url = url, .dialect = lemonade::Dialect::kLemonade, .external = true});
  auto refused = lemonade::ProbeServer(*source->Get(), std::string(kKey));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(net::ErrCertificateRefused)) << refused.error().Message();
  lemonade::Adapter adapter(0, source);
  adapter.WithLogger(log);
  ASSERT_TRUE(adapter.Start());
  auto unverified = chatThrough(adapter, kModel);
  // The fetch itself succeeds because the hop to the adapter is plain HTTP; the refused
  // certificate shows only as the 502.
  ASSERT_TRUE(unverified);
  EXPECT_EQ(unverified->status, 502);
  EXPECT_THAT(unverified->body, HasSubstr(fmt::format("tls handshake with localhost:{}", front.Port())));
  EXPECT_THAT(unverified->body, HasSubstr("certificate"));

  // With it: the same turn answers, on the upstream's one kept connection.
  source->Set({.base_url = url, .dialect = lemonade::Dialect::kLemonade, .ca_file = ca.ca_cert, .external = true});
  // The adapter is not restarted after the source changed, so it must pick up the CA file while
  // running. Several turns are needed to show that the connection is reused.
  for (int i = 0; i < 3; ++i) {
    auto answer = chatThrough(adapter, kModel);
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_THAT(answer->body, HasSubstr("pong"));
  }
  // One for the probe, one for the first chat, one for all three later turns; a new connection per
  // turn would make it 5.
  EXPECT_EQ(front.Accepted(), 3) << "the probe's and the adapter's refused handshakes, then one kept connection";
  (void)adapter.Stop();
  // The logger lets go of the file before it is closed, and closing flushes it, so the read below
  // sees every line.
  log.SetOutput(nullptr);
  std::fclose(logFile);
  const std::string logged = base::ReadFile(logs.Join("adapter.log")).value_or("");
  // Shows that the turns were logged at all; with an empty log the key check below would pass
  // without proving anything.
  EXPECT_THAT(logged, HasSubstr("chat/completions"));
  EXPECT_THAT(logged, Not(HasSubstr(kKey)));
}

}  // namespace
