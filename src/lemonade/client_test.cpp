/*
 * Runs the client against a scripted server on this machine and pins down the requests it sends,
 * the answers it decodes and the errors it reports. In the fixture, Answer sets the reply, a call
 * on client_ uses it, and upstream_.Requests() shows what arrived. The tests for an unreachable
 * server and for one the user runs build their own client, since they need a different upstream.
 */
#include "lemonade/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/server.h"
#include "testing/scripted_upstream.h"

namespace lemonade {
namespace {

using ::testing::StartsWith;

// The order of the members matters: client_ is built from the address of upstream_, which must
// therefore be declared, and so constructed, first. The slash added to the address checks that a
// trailing one is not doubled in the request paths.
class ClientTest : public ::testing::Test {
 protected:
  // The reply stays in force for every later request until the next call, so one Answer can serve
  // several operations.
  void Answer(int status, std::string body) {
    upstream_.SetScript({.status = status, .chunks = {std::move(body)}});
  }
  testsupport::ScriptedUpstream upstream_;
  std::shared_ptr<Client> client_ = New(upstream_.URL() + "/");
  std::shared_ptr<base::Context> ctx_ = base::Context::Background();
};

TEST(ClientUnavailableTest, EveryOperationWrapsErrUnavailable) {
  int port = 0;
  {
    // Port 0 asks the system for a free port. The server is gone at the end of this block, which
    // leaves a port number where nothing should be listening.
    auto s = net::Server::Listen("127.0.0.1", 0, [](net::Request&, net::ResponseWriter&) {});
    port = (*s)->Port();
  }
  auto client = New(fmt::format("http://127.0.0.1:{}", port));
  auto ctx = base::Context::Background();
  std::vector<base::Error> errors;
  // The errors are taken without checking for success first, since each of these calls has to
  // fail.
  errors.push_back(client->GetHealth(*ctx).error());
  errors.push_back(client->Version(*ctx).error());
  errors.push_back(client->ListModels(*ctx).error());
  errors.push_back(client->EffectiveCtxSize(*ctx).error());
  errors.push_back(client->EffectiveLlamaCppBackend(*ctx).error());
  errors.push_back(client->SetCtxSize(*ctx, 8192).error());
  errors.push_back(client->SetLlamaCppBackend(*ctx, "cpu").error());
  errors.push_back(client->Unload(*ctx).error());
  errors.push_back(client->RequestShutdown(*ctx).error());
  for (const auto& e : errors) {
    EXPECT_TRUE(e.Is(ErrUnavailable)) << e.Message();
    EXPECT_THAT(e.Message(), StartsWith("lemonade unavailable: ")) << e.Message();
  }
}

// A server the user runs is read, never changed: every request that would
// change it fails before anything is sent, whatever part of the program
// asks.
TEST(ClientExternalTest, NothingThatChangesAServerTheUserRunsIsSent) {
  testsupport::ScriptedUpstream server;
  // The script answers 200, so a change that did get sent would succeed and the test would notice;
  // the refusals can only come from the client.
  server.SetScript({.status = 200, .chunks = {R"({"object":"list","data":[{"id":"m"}]})"}});
  auto source = std::make_shared<UpstreamSource>(
      Upstream{.base_url = server.URL(), .dialect = Dialect::kLemonade, .external = true});
  auto client = New(source);
  auto ctx = base::Context::Background();
  const std::vector<base::Status> changes = {client->SetCtxSize(*ctx, 8192), client->SetLlamaCppBackend(*ctx, "cpu"),
                                             client->Unload(*ctx), client->RequestShutdown(*ctx)};
  for (const auto& refused : changes) {
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrNotOurServer)) << refused.error().Message();
  }
  // The error alone would not show that nothing was sent; the empty request log does.
  EXPECT_TRUE(server.Requests().empty());
  // Reading goes on as before.
  ASSERT_TRUE(client->ListModels(*ctx));
  // Exactly one request, the model list, so the four refused changes have left no trace even now.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ClientTest, HealthAndVersion) {
  // The unknown key "extra" is there to show that fields the client doesn't know are ignored.
  Answer(200, R"({"status":"ok","version":"10.6.0","model_loaded":"M","extra":1,
                  "all_models_loaded":[{"model_name":"M","recipe":"llamacpp","device":"gpu",
                  "backend_url":"http://127.0.0.1:8001","recipe_options":{"ctx_size":32768}}]})");
  auto h = client_->GetHealth(*ctx_);
  ASSERT_TRUE(h) << h.error().Message();
  EXPECT_EQ(h->Version, "10.6.0");
  ASSERT_EQ(h->AllModelsLoaded.size(), 1u);
  EXPECT_EQ(h->AllModelsLoaded[0].RecipeOptions.CtxSize, 32768);
  EXPECT_EQ(client_->Version(*ctx_).value(), "10.6.0");
  EXPECT_EQ(upstream_.Requests().at(0).target, "/api/v1/health");

  Answer(503, "busy");
  // A 503 is an answer, so it must not look like a server that cannot be reached.
  for (auto r : {client_->GetHealth(*ctx_).error(), client_->Version(*ctx_).error()}) {
    EXPECT_EQ(r.Message(), "lemonade: status 503");
    EXPECT_FALSE(r.Is(ErrUnavailable));
  }
  // A version given as a number fails the whole health answer instead of being converted to text.
  Answer(200, R"({"version":5})");
  EXPECT_FALSE(client_->GetHealth(*ctx_));
}

TEST_F(ClientTest, InternalConfig) {
  Answer(200, R"({"ctx_size":16384,"llamacpp":{"backend":"vulkan"}})");
  EXPECT_EQ(client_->EffectiveCtxSize(*ctx_).value(), 16384);
  EXPECT_EQ(client_->EffectiveLlamaCppBackend(*ctx_).value(), "vulkan");
  EXPECT_EQ(upstream_.Requests().at(0).target, "/internal/config");
  // The first body lacks the context size and the second has it as 0; both give the same error.
  // They also cover the two ways to have no backend, an empty section and no section, and both
  // give an empty name.
  for (std::string body : {R"({"llamacpp":{}})", R"({"ctx_size":0})"}) {
    Answer(200, body);
    EXPECT_EQ(client_->EffectiveCtxSize(*ctx_).error().Message(),
              "lemonade internal/config: no ctx_size in snapshot");
    EXPECT_EQ(client_->EffectiveLlamaCppBackend(*ctx_).value(), "");
  }
  Answer(404, "");
  EXPECT_EQ(client_->EffectiveCtxSize(*ctx_).error().Message(), "lemonade internal/config: status 404");
}

TEST_F(ClientTest, PostsExactBodies) {
  // The empty reply is enough for a change to succeed, because only the status of a POST is looked
  // at.
  Answer(200, "");
  ASSERT_TRUE(client_->SetCtxSize(*ctx_, 32768));
  ASSERT_TRUE(client_->SetLlamaCppBackend(*ctx_, "vulkan"));
  ASSERT_TRUE(client_->Unload(*ctx_));
  const auto reqs = upstream_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/internal/set");
  EXPECT_EQ(reqs[0].body, R"({"ctx_size":32768})");
  EXPECT_EQ(net::FindHeader(reqs[0].headers, "Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"llamacpp":{"backend":"vulkan"}})");
  EXPECT_EQ(reqs[2].target, "/api/v1/unload");
  EXPECT_EQ(reqs[2].body, "");
  // Without a body the header has to be absent, not merely empty.
  EXPECT_FALSE(net::FindHeader(reqs[2].headers, "Content-Type"));

  // A 204 is a success in HTTP terms, yet the client accepts only 200. The messages also show the
  // full address with the fixture's extra slash gone.
  Answer(204, "");
  EXPECT_EQ(client_->RequestShutdown(*ctx_).error().Message(),
            fmt::format("lemonade: POST {}/internal/shutdown status 204", upstream_.URL()));
  EXPECT_EQ(client_->Unload(*ctx_).error().Message(),
            fmt::format("lemonade: POST {}/api/v1/unload status 204", upstream_.URL()));
}

TEST_F(ClientTest, ModelList) {
  // A null list is read as no models and not as an error.
  Answer(200, R"({"data":null})");
  EXPECT_TRUE(client_->ListModels(*ctx_).value().empty());
  // The second model has only an id and an empty label list. Written back, it loses "labels" and
  // "suggested" but keeps the empty strings, the size 0.0 and the false "downloaded".
  Answer(200, R"({"object":"list","data":[{"id":"Qwen3.5-0.8B-GGUF","checkpoint":"unsloth/x:Q4","recipe":"llamacpp","labels":["reasoning"],"size":0.5,"downloaded":true,"suggested":true},{"id":"B","labels":[]}]})");
  auto models = client_->ListModels(*ctx_);
  ASSERT_TRUE(models) << models.error().Message();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0].SizeGB, 0.5);
  EXPECT_EQ(ToJSON((*models)[0]).dump(),
            R"({"id":"Qwen3.5-0.8B-GGUF","checkpoint":"unsloth/x:Q4","recipe":"llamacpp","labels":["reasoning"],"size":0.5,"downloaded":true,"suggested":true})");
  EXPECT_EQ(ToJSON((*models)[1]).dump(),
            R"({"id":"B","checkpoint":"","recipe":"","size":0.0,"downloaded":false})");
}

TEST_F(ClientTest, CallerDeadlineBoundsTheCall) {
  // The connection is held open after the body, so the reply doesn't finish by itself. The
  // caller's 100 ms must then end the call, well before the client's own limit of 3 s, and the
  // result counts as unavailable.
  upstream_.SetScript({.chunks = {"{}"}, .hold_open = true});
  auto ctx = base::Context::WithTimeout(ctx_, std::chrono::milliseconds(100));
  auto h = client_->GetHealth(*ctx);
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().Is(ErrUnavailable));
}

}  // namespace
}  // namespace lemonade
