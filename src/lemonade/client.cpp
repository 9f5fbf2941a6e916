/*
 * Turns calls on Client into HTTP requests to the LLM server and its JSON answers into typed
 * records. Reads go through get and changes through postJSON; both end in exchange, which sets the
 * time limit, the key and the peer check and sorts the failures. The decoders then check types and
 * give up on the whole answer at the first mismatch. The server is asked of upstream_ during each
 * call instead of being remembered, so a change of server takes effect without a new client.
 */
#include "lemonade/client.h"

#include <chrono>

#include "base/json.h"
#include "lemonade/api_key.h"
#include "net/client.h"

namespace lemonade {
namespace {

using Json = nlohmann::json;
constexpr auto kRequestTimeout = std::chrono::seconds(3);

// Typed reads: a missing key or null keeps the zero value, another type is
// the decoder's error.
base::Status readString(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return base::Failf("json: cannot unmarshal {} into field {} of type string", it->type_name(), key);
  }
  out = it->get<std::string>();
  return {};
}

base::Status readInt(const Json& obj, const char* key, std::int64_t& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // A number written with a fraction is refused even when it is whole: 8192 is read, 8192.0 is an
  // error.
  if (!it->is_number_integer()) {
    return base::Failf("json: cannot unmarshal {} into field {} of type int", it->type_name(), key);
  }
  out = it->get<std::int64_t>();
  return {};
}

base::Status readBool(const Json& obj, const char* key, bool& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) {
    return base::Failf("json: cannot unmarshal {} into field {} of type bool", it->type_name(), key);
  }
  out = it->get<bool>();
  return {};
}

// Null passes as well as an object; the decoders then treat it as a record with nothing set.
base::Status requireObject(const Json& v, std::string_view what) {
  if (v.is_object() || v.is_null()) return {};
  return base::Failf("json: cannot unmarshal {} into {}", v.type_name(), what);
}

base::Result<Health> decodeHealth(const Json& doc) {
  Health h;
  if (auto s = requireObject(doc, "Health"); !s) return std::unexpected(s.error());
  if (doc.is_null()) return h;
  // The braces run all three reads, in order, before the loop looks at any result. The first error
  // in that order is the one returned, and the partly filled record is dropped.
  for (auto s : {readString(doc, "status", h.Status), readString(doc, "version", h.Version),
                 readString(doc, "model_loaded", h.ModelLoaded)}) {
    if (!s) return std::unexpected(s.error());
  }
  const auto loaded = doc.find("all_models_loaded");
  if (loaded != doc.end() && !loaded->is_null()) {
    if (!loaded->is_array()) return base::Fail("json: all_models_loaded is not a list");
    for (const auto& item : *loaded) {
      LoadedRecord r;
      if (auto s = requireObject(item, "LoadedRecord"); !s) return std::unexpected(s.error());
      // A null item still adds a record, with empty fields, so the result has as many records as
      // the list has items.
      if (item.is_object()) {
        for (auto s : {readString(item, "model_name", r.ModelName), readString(item, "recipe", r.Recipe),
                       readString(item, "device", r.Device),
                       readString(item, "backend_url", r.BackendURL)}) {
          if (!s) return std::unexpected(s.error());
        }
        const auto opts = item.find("recipe_options");
        // Without options the context size stays 0, which here means not reported.
        if (opts != item.end() && !opts->is_null()) {
          if (!opts->is_object()) return base::Fail("json: recipe_options is not an object");
          if (auto s = readInt(*opts, "ctx_size", r.RecipeOptions.CtxSize); !s) {
            return std::unexpected(s.error());
          }
        }
      }
      h.AllModelsLoaded.push_back(std::move(r));
    }
  }
  return h;
}

base::Result<Model> decodeModel(const Json& item) {
  Model m;
  if (auto s = requireObject(item, "Model"); !s) return std::unexpected(s.error());
  if (item.is_null()) return m;
  for (auto s : {readString(item, "id", m.ID), readString(item, "checkpoint", m.Checkpoint),
                 readString(item, "recipe", m.Recipe), readBool(item, "downloaded", m.Downloaded),
                 readBool(item, "suggested", m.Suggested)}) {
    if (!s) return std::unexpected(s.error());
  }
  if (const auto size = item.find("size"); size != item.end() && !size->is_null()) {
    // Unlike the integer reader this takes whole and fractional numbers alike: 5 becomes 5.0.
    if (!size->is_number()) return base::Fail("json: size is not a number");
    m.SizeGB = size->get<double>();
  }
  if (const auto labels = item.find("labels"); labels != item.end() && !labels->is_null()) {
    if (!labels->is_array()) return base::Fail("json: labels is not a list");
    for (const auto& l : *labels) {
      if (!l.is_string()) return base::Fail("json: a label is not a string");
      m.Labels.push_back(l.get<std::string>());
    }
  }
  return m;
}

// Holds nothing but the shared upstream source, so calls from several threads leave no state
// behind for one another.
class HTTPClient final : public Client {
 public:
  explicit HTTPClient(std::shared_ptr<UpstreamSource> upstream) : upstream_(std::move(upstream)) {}

  base::Result<Health> GetHealth(const base::Context& ctx) override {
    // One server record is kept for the call, so that the address asked and the way the answer is
    // read belong together.
    const auto server = upstream_->Get();
    auto resp = get(ctx, server->HealthURL());
    if (!resp) return std::unexpected(resp.error());
    if (resp->status != 200) return base::Failf("lemonade: status {}", resp->status);
    // A server without a health route is up when it lists its models.
    if (!server->HasHealthRoute()) return Health{.Status = "ok"};
    auto doc = base::ParseJSON(resp->body);
    if (!doc) return std::unexpected(doc.error());
    return decodeHealth(*doc);
  }

  // Costs a full health request. A server without a health route gives an empty version and not an
  // error, because GetHealth then fills in only the status.
  base::Result<std::string> Version(const base::Context& ctx) override {
    auto h = GetHealth(ctx);
    if (!h) return std::unexpected(h.error());
    return h->Version;
  }

  base::Result<std::vector<Model>> ListModels(const base::Context& ctx) override {
    const auto server = upstream_->Get();
    auto resp = get(ctx, server->Route("models"));
    if (!resp) return std::unexpected(resp.error());
    if (resp->status != 200) return base::Failf("lemonade: status {}", resp->status);
    auto doc = base::ParseJSON(resp->body);
    if (!doc) return std::unexpected(doc.error());
    if (auto s = requireObject(*doc, "model list"); !s) return std::unexpected(s.error());
    std::vector<Model> models;
    // A null document, or one whose "data" is missing or null, is an empty list; "data" of another
    // type is an error.
    if (doc->is_null()) return models;
    const auto data = doc->find("data");
    if (data == doc->end() || data->is_null()) return models;
    if (!data->is_array()) return base::Fail("json: data is not a list");
    for (const auto& item : *data) {
      auto m = decodeModel(item);
      // One row that cannot be decoded fails the whole list, so callers don't mistake a partial
      // list for a full one.
      if (!m) return std::unexpected(m.error());
      // Other servers list only what they can serve.
      if (server->dialect != Dialect::kLemonade) m->Downloaded = true;
      models.push_back(std::move(*m));
    }
    return models;
  }

  base::Result<std::int64_t> EffectiveCtxSize(const base::Context& ctx) override {
    auto snapshot = internalConfig(ctx);
    if (!snapshot) return std::unexpected(snapshot.error());
    std::int64_t n = 0;
    if (auto s = readInt(*snapshot, "ctx_size", n); !s) return std::unexpected(s.error());
    // A missing key, a null and a literal 0 all end up as 0 here and are reported alike, so a
    // successful result is never 0.
    if (n == 0) return base::Fail("lemonade internal/config: no ctx_size in snapshot");
    return n;
  }

  base::Result<std::string> EffectiveLlamaCppBackend(const base::Context& ctx) override {
    auto snapshot = internalConfig(ctx);
    if (!snapshot) return std::unexpected(snapshot.error());
    const auto llamacpp = snapshot->find("llamacpp");
    // No llama.cpp section is an ordinary answer, given as an empty string. Only a "backend" value
    // that is neither a string nor null is an error, so callers must be ready for the empty name.
    if (llamacpp == snapshot->end() || !llamacpp->is_object()) return std::string();
    std::string backend;
    if (auto s = readString(*llamacpp, "backend", backend); !s) return std::unexpected(s.error());
    return backend;
  }

  base::Status SetCtxSize(const base::Context& ctx, std::int64_t n) override {
    // The body holds just the one setting, for example {"ctx_size":8192}.
    return postJSON(ctx, origin() + "/internal/set", base::WireJSON(Json{{"ctx_size", n}}));
  }

  base::Status SetLlamaCppBackend(const base::Context& ctx, std::string_view backend) override {
    return postJSON(ctx, origin() + "/internal/set",
                    base::WireJSON(Json{{"llamacpp", {{"backend", std::string(backend)}}}}));
  }

  base::Status Unload(const base::Context& ctx) override {
    return postJSON(ctx, upstream_->Get()->Route("unload"), "");
  }

  base::Status RequestShutdown(const base::Context& ctx) override {
    return postJSON(ctx, origin() + "/internal/shutdown", "");
  }

 private:
  // The internal routes hang directly off the origin, while "models" and "unload" go through
  // Route, which adds the API path of the server's dialect.
  std::string origin() const { return upstream_->Get()->Origin(); }

  // One exchange bounded by 3 s and the caller's context; transport
  // failures wrap ErrUnavailable ("lemonade unavailable: <cause>").
  base::Result<net::FullResponse> exchange(const base::Context& ctx, net::ClientRequest req) {
    // A context that has already ended sends nothing, and is reported as unavailable like a failed
    // connection.
    if (auto err = ctx.Err()) return unavailable(*err);
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
    if (auto left = ctx.Remaining()) {
      // The shorter limit wins: with 100 ms left the request gets 100 ms, with 10 s left it gets 3
      // s. Less than a millisecond is cut to 0 by the cast, and the inner max raises that, or a
      // negative rest, to 1 ms.
      timeout = std::min(timeout, std::max(std::chrono::milliseconds(1),
                                           std::chrono::duration_cast<std::chrono::milliseconds>(*left)));
    }
    req.timeout = timeout;
    // Refers to the caller's context without owning it; the request that holds this function ends
    // with this call, before the context does.
    req.cancelled = [&ctx] { return ctx.Done(); };
    AddAPIKey(req.headers);
    const auto server = upstream_->Get();
    // Our key goes to no other user's listener; a server the user chose
    // gets the key the user gave for it.
    req.this_user_only = !server->external;
    req.ca_file = server->ca_file;
    auto resp = net::Fetch(req);
    // Passed on unwrapped and ahead of the general case, so a caller can tell a port held by
    // another user from one where nothing answers.
    if (!resp && resp.error().Is(net::ErrPeerNotThisUser)) return std::unexpected(resp.error());
    if (!resp) return unavailable(resp.error());
    // A server that wants another key is not this run's server.
    if (resp->status == 401) return std::unexpected(ErrForeignKey);
    return resp;
  }

  // The result matches ErrUnavailable through Is, while the cause is kept in the message text, as
  // in "lemonade unavailable: connection refused".
  static std::unexpected<base::Error> unavailable(const base::Error& cause) {
    return std::unexpected(base::Error::WrapWithMessage(
        fmt::format("{}: {}", ErrUnavailable.Message(), cause.Message()), ErrUnavailable));
  }

  base::Result<net::FullResponse> get(const base::Context& ctx, std::string url) {
    return exchange(ctx, {.method = "GET", .url = std::move(url)});
  }

  base::Result<Json> internalConfig(const base::Context& ctx) {
    auto resp = get(ctx, origin() + "/internal/config");
    if (!resp) return std::unexpected(resp.error());
    if (resp->status != 200) return base::Failf("lemonade internal/config: status {}", resp->status);
    auto doc = base::ParseJSON(resp->body);
    if (!doc) return std::unexpected(doc.error());
    // Stricter than requireObject: null is refused too, so the callers can look up keys straight
    // away.
    if (!doc->is_object()) return base::Failf("json: cannot unmarshal {} into config", doc->type_name());
    return doc;
  }

  // Every request that changes the server (its settings, an unload, a
  // shutdown) goes through here, so this is where a server the user runs
  // is kept from them.
  base::Status postJSON(const base::Context& ctx, const std::string& url, std::string body) {
    if (upstream_->Get()->external) return std::unexpected(ErrNotOurServer);
    net::ClientRequest req{.method = "POST", .url = url, .body = std::move(body)};
    // Unload and shutdown send an empty body and therefore no content type.
    if (!req.body.empty()) req.headers.push_back({"Content-Type", "application/json"});
    auto resp = exchange(ctx, std::move(req));
    if (!resp) return std::unexpected(resp.error());
    // Only 200 counts as done; even a 204 is reported as a failure, with the address in the
    // message.
    if (resp->status != 200) return base::Failf("lemonade: POST {} status {}", url, resp->status);
    return {};
  }

  std::shared_ptr<UpstreamSource> upstream_;
};

}  // namespace

nlohmann::ordered_json ToJSON(const Model& m) {
  // The ordered type writes keys in the order they are assigned, so moving these lines changes the
  // text the pages get.
  nlohmann::ordered_json j;
  j["id"] = m.ID;
  j["checkpoint"] = m.Checkpoint;
  j["recipe"] = m.Recipe;
  if (!m.Labels.empty()) j["labels"] = m.Labels;
  j["size"] = m.SizeGB;
  j["downloaded"] = m.Downloaded;
  if (m.Suggested) j["suggested"] = true;
  return j;
}

// Wraps the one address in a source of its own, so both ways of making a client run the same code.
std::shared_ptr<Client> New(std::string_view base_url) {
  return New(std::make_shared<UpstreamSource>(LocalServer(base_url)));
}

std::shared_ptr<Client> New(std::shared_ptr<UpstreamSource> upstream) {
  return std::make_shared<HTTPClient>(std::move(upstream));
}

}  // namespace lemonade
