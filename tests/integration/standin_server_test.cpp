// The LLM server client, lifecycle, catalog, downloads and backend install
// against the stand-in server and its tool, as real processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lemonade/backends.h"
#include "lemonade/catalog.h"
#include "lemonade/api_key.h"
#include "lemonade/client.h"
#include "lemonade/config.h"
#include "lemonade/lifecycle.h"
#include "lemonade/paths.h"
#include "lemonade/pull.h"
#include "net/client.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"
#include "winproc/runner.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

std::string standin(std::string_view name) {
  return base::JoinPath({base::DirName(platform::ExecutablePath().value()), "standin",
                         platform::ExeName(name)});
}

// Gives each test a server process of its own. SetUp lays out files and environment in a temporary
// folder, starts the server with port 0, learns the real port from its output and only then makes
// the client. Tests reach the process both ways: over HTTP through client_ and directly through
// server_.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first line is the status and the rest is the body: a message holding
    // [[fixture:broken-call]] gets status 500 with exactly this JSON.
    testsupport::WriteFileOrDie(dir_.Join("fixtures/broken-call.error"),
                                "500\n{\"error\":\"Failed to parse input at pos 12\"}");
    // These are set before the server starts, because a process receives its environment at its
    // start. They also point the paths taken from the user's profile into the temporary folder,
    // away from the real one.
    env_.Set("STANDIN_FIXTURES", dir_.Join("fixtures"));
    env_.Set("USERPROFILE", dir_.path());
    env_.Set("LOCALAPPDATA", dir_.Join("local"));
    env_.Set("STANDIN_PULL_STEP_MS", "1");
    // The keep member is there for the file pin test: 1.50 would come back as 1.5 if the file were
    // parsed into numbers and written again.
    testsupport::WriteFileOrDie(dir_.Join(".cache/lemonade/config.json"),
                                R"({"ctx_size": 8192, "keep": {"b": 1.50, "a": true}})");
    auto out = platform::OutputFile::OpenAppend(dir_.Join("server.out"));
    ASSERT_TRUE(out);
    // Started as the program starts the server: with this run's key, which
    // the client here sends as the program's does.
    lemonade::UseAPIKey("this-runs-key");
    auto child = platform::Child::Start({.exe = standin(lemonade::ServerProgramName()),
                                         .args = lemonade::ServerArguments(0),
                                         .env = lemonade::ServerEnvironment(),
                                         .output = &*out});
    ASSERT_TRUE(child) << child.error().Message();
    server_.emplace(std::move(*child));
    ASSERT_TRUE(testsupport::Eventually([&] {
      const std::string text = base::ReadFile(dir_.Join("server.out")).value_or("");
      return std::sscanf(text.c_str(), "listening on 127.0.0.1:%d", &port_) == 1;
    }));
    client_ = lemonade::New(fmt::format("http://127.0.0.1:{}", port_));
  }

  // The key lives outside the fixture, so it is replaced here and not left in force for the next
  // test.
  void TearDown() override { lemonade::UseAPIKey(""); }

  // Members are destroyed in reverse order, so server_ goes before the environment is restored and
  // before the folder it works in. Keep dir_ first.
  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
  std::optional<platform::Child> server_;
  int port_ = 0;
  std::shared_ptr<lemonade::Client> client_;
  std::shared_ptr<base::Context> ctx_ = base::Context::Background();
};

// Started as the upstream's portable release is, it keeps its settings in
// the folder it is given and says at start what it read there.
TEST_F(StandinTest, TheFolderArgumentHoldsTheConfigurationItReads) {
  EXPECT_THAT(base::ReadFile(dir_.Join("server.out")).value_or(""),
              HasSubstr("config " + dir_.Join(".cache/lemonade/config.json") + ": ctx_size 8192, llamacpp.backend (auto)"));
  // Both values differ from the first server's 8192 and (auto), so neither expectation below can
  // be met by reading the wrong configuration.
  testsupport::WriteFileOrDie(dir_.Join("elsewhere/config.json"), R"({"ctx_size": 12288, "llamacpp": {"backend": "vulkan"}})");
  auto out = platform::OutputFile::OpenAppend(dir_.Join("elsewhere.out"));
  ASSERT_TRUE(out);
  // The environment still leads to the first configuration; only the folder argument names the
  // second one, which shows that the argument wins.
  auto other = platform::Child::Start({.exe = standin(lemonade::ServerProgramName()),
                                       .args = {dir_.Join("elsewhere"), "--port", "0"},
                                       .env = lemonade::ServerEnvironment(),
                                       .output = &*out});
  ASSERT_TRUE(other) << other.error().Message();
  int port = 0;
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::string text = base::ReadFile(dir_.Join("elsewhere.out")).value_or("");
    return std::sscanf(text.c_str(), "listening on 127.0.0.1:%d", &port) == 1;
  }));
  auto client = lemonade::New(fmt::format("http://127.0.0.1:{}", port));
  EXPECT_EQ(client->EffectiveCtxSize(*ctx_).value_or(0), 12288);
  EXPECT_EQ(client->EffectiveLlamaCppBackend(*ctx_).value_or(""), "vulkan");
}

// The steps build on one another: the pull supplies the model, the chat loads it, the change of
// context size unloads it, and the deletion and the shutdown come last. Moving one changes what
// the later ones find.
TEST_F(StandinTest, DownloadsChatAndReconciliation) {
  EXPECT_EQ(client_->Version(*ctx_).value(), "10.6.0");
  // Anyone else on the machine, a web page's form post included, is refused.
  const std::string chatURL = fmt::format("http://127.0.0.1:{}/api/v1/chat/completions", port_);
  // One request carries no key at all, the other a wrong one. A refusal is still a completed
  // fetch, hence the check of the result first and of the status after it.
  for (const net::Headers& headers : {net::Headers{{"Content-Type", "text/plain"}},
                                     net::Headers{{"Authorization", "Bearer guessed"}}}) {
    auto refused = net::Fetch({.method = "POST", .url = chatURL, .headers = headers, .body = "{}"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
  }
  EXPECT_EQ(client_->EffectiveCtxSize(*ctx_).value(), 8192);  // from config.json
  EXPECT_TRUE(client_->ListModels(*ctx_).value().empty());

  lemonade::cliLineRunner runner;
  std::vector<std::string> lines;
  ASSERT_TRUE(lemonade::Pull(*ctx_, runner, standin("lemonade"), "Qwen3.5-0.8B-GGUF",
                             [&](std::string_view l) { lines.emplace_back(l); }));
  EXPECT_THAT(lines, Contains(HasSubstr("100%")));
  EXPECT_GT(lines.size(), 10u);  // redraws with CR arrive as lines
  const auto models = client_->ListModels(*ctx_).value();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].ID, "Qwen3.5-0.8B-GGUF");
  EXPECT_TRUE(models[0].Downloaded);

  auto catalog = lemonade::CatalogLive(*ctx_, runner, standin("lemonade"), false);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->size(), 18u);  // the embedding and speech models are filtered out
  const auto qwen9 = std::ranges::find(*catalog, "Qwen3.5-9B-GGUF", &lemonade::ModelEntry::Tag);
  // The entry is dereferenced below, so a missing one has to stop the test here.
  ASSERT_NE(qwen9, catalog->end());
  EXPECT_EQ(qwen9->SizeLabel, "~6.9 GB");

  // A first chat turn loads the model at the context size in force.
  auto chat = net::Fetch({.method = "POST",
                          .url = fmt::format("http://127.0.0.1:{}/api/v1/chat/completions", port_),
                          .headers = {{"Authorization", "Bearer this-runs-key"}},
                          .body = R"({"model":"Qwen3.5-0.8B-GGUF","messages":[{"role":"user","content":"Reply with exactly one word: pong"}]})"});
  ASSERT_TRUE(chat);
  EXPECT_THAT(chat->body, HasSubstr(R"("content":"pong")"));
  // 8192 is the value from config.json, now seen on the loaded model and not just in the settings.
  EXPECT_EQ(client_->GetHealth(*ctx_)->AllModelsLoaded.at(0).RecipeOptions.CtxSize, 8192);

  // Scripted answers: by marker, then by model name.
  const std::string url = fmt::format("http://127.0.0.1:{}/api/v1/chat/completions", port_);
  const net::Headers key{{"Authorization", "Bearer this-runs-key"}};
  auto marked = net::Fetch({.method = "POST", .url = url, .headers = key,
                            .body = R"({"model":"Qwen3.5-0.8B-GGUF","messages":[{"role":"user","content":"x [[fixture:broken-call]]"}]})"});
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->status, 500);
  EXPECT_EQ(marked->body, R"({"error":"Failed to parse input at pos 12"})");
  // Written only now, while the server runs: a script under the model's name present earlier could
  // have answered the first chat in place of pong.
  testsupport::WriteFileOrDie(dir_.Join("fixtures/Qwen3.5-0.8B-GGUF.sse"),
                              "data: {\"choices\":[{\"delta\":{\"content\":\"scripted\"}}]}\n\ndata: [DONE]\n\n");
  auto streamed = net::Fetch({.method = "POST", .url = url, .headers = key,
                              .body = R"({"model":"Qwen3.5-0.8B-GGUF","stream":true,"messages":[{"role":"user","content":"hi"}]})"});
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->body, "data: {\"choices\":[{\"delta\":{\"content\":\"scripted\"}}]}\n\ndata: [DONE]\n\n");

  lemonade::Lifecycle lc(winproc::NewExecRunner(), standin(lemonade::ServerProgramName()), client_);
  // True means something was changed: the server goes from 8192 to 16384 and drops the model
  // loaded at the old size. The same call below finds 16384 in force and returns false.
  EXPECT_TRUE(lc.ReconcileRuntimeCtx(16384, true).value());
  EXPECT_EQ(client_->EffectiveCtxSize(*ctx_).value(), 16384);
  EXPECT_TRUE(client_->GetHealth(*ctx_)->AllModelsLoaded.empty());  // stale model unloaded
  EXPECT_FALSE(lc.ReconcileRuntimeCtx(16384, true).value());

  ASSERT_TRUE(lemonade::Delete(*ctx_, runner, standin("lemonade"), "Qwen3.5-0.8B-GGUF"));
  EXPECT_TRUE(client_->ListModels(*ctx_).value().empty());
  // The message joins the command, its exit code and, in brackets, what the tool printed, so the
  // reason reaches the caller.
  EXPECT_THAT(lemonade::Delete(*ctx_, runner, standin("lemonade"), "Qwen3.5-0.8B-GGUF").error().Message(),
              HasSubstr("lemonade delete Qwen3.5-0.8B-GGUF: exit 1 (Error: model Qwen3.5-0.8B-GGUF is not downloaded)"));

  EXPECT_TRUE(lc.Shutdown(std::chrono::seconds(10)));
  // -2 stands for a wait that brought no exit code, which keeps it apart from the 0 expected of an
  // orderly end.
  EXPECT_EQ(testsupport::WaitAtMost(*server_, std::chrono::seconds(60), "server_").value_or(-2), 0);
}

TEST_F(StandinTest, BackendInstallAndPins) {
  lemonade::Lifecycle lc(winproc::NewExecRunner(), standin(lemonade::ServerProgramName()), client_);
  lc.WithCLI(std::make_shared<lemonade::ExecBackendCLI>(standin("lemonade")));
  std::vector<std::string> progress;
  auto report = [&](std::string_view l) { progress.emplace_back(l); };
  ASSERT_TRUE(lc.EnsureBackend(*ctx_, "vulkan", report));
  EXPECT_THAT(progress, Contains("[lemonade-backend] installing llamacpp:vulkan…"));
  // Emptied so that the next expectation sees the second call's lines alone.
  progress.clear();
  ASSERT_TRUE(lc.EnsureBackend(*ctx_, "vulkan", report));
  EXPECT_THAT(progress, Contains(HasSubstr("already installed")));
  EXPECT_TRUE(lc.EnsureBackend(*ctx_, "hybrid", nullptr).error().Is(lemonade::ErrBackendUnsupported));

  // The running server reports no backend until one is set: left alone.
  EXPECT_FALSE(lc.EnsureRuntimeBackend("vulkan").value());
  // With cpu set there is a backend to compare, so the next call switches it to vulkan and returns
  // true, where the one above returned false.
  ASSERT_TRUE(client_->SetLlamaCppBackend(*ctx_, "cpu"));
  EXPECT_TRUE(lc.EnsureRuntimeBackend("vulkan").value());
  EXPECT_EQ(client_->EffectiveLlamaCppBackend(*ctx_).value(), "vulkan");

  // The file pin keeps the members the program does not manage.
  ASSERT_TRUE(lemonade::EnsureLlamaCppBackend(lemonade::ConfigPath(), "vulkan").value());
  // The text is compared, not the parsed value, since 1.5 and 1.50 are equal as numbers.
  EXPECT_THAT(testsupport::ReadFileOrDie(lemonade::ConfigPath()), HasSubstr("\"b\": 1.50"));

  ASSERT_TRUE(server_->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*server_, std::chrono::seconds(60), "server_").value_or(-2), 0);
}

}  // namespace
