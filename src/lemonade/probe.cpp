/*
 * Identifies a server by up to three requests in a row: health, then Ollama's version route if
 * health did not settle it, then the model list. Each answer sets the dialect that shapes the next
 * URL, so the order matters. Only the model list can yield a successful result, and its status
 * decides needs_key.
 */
#include "lemonade/probe.h"

#include <chrono>

#include "base/json.h"
#include "net/client.h"

namespace lemonade {
namespace {

using namespace std::chrono_literals;

struct Asked {
  int status = 0;
  nlohmann::json doc;  // null when the body is not JSON
};

// Fails only when no response arrives; a 404 or 500 is still a result, with its status for the
// caller to judge.
base::Result<Asked> ask(const Upstream& server, const std::string& key, const std::string& url) {
  net::ClientRequest req{.url = url, .timeout = 5s, .ca_file = server.ca_file};
  if (!key.empty()) req.headers.push_back({"Authorization", "Bearer " + key});
  auto resp = net::Fetch(req);
  if (!resp) return std::unexpected(resp.error());
  Asked out{.status = resp->status};
  if (auto doc = base::ParseJSON(resp->body)) out.doc = std::move(*doc);
  return out;
}

// Must come before each doc["..."] below: on a const json, operator[] with a missing key is
// undefined behaviour.
bool hasKey(const nlohmann::json& doc, const char* key) { return doc.is_object() && doc.contains(key); }

// Entries without a string id are skipped: {"data":[{"id":"a"},{"id":5}]} gives just "a".
std::vector<std::string> modelIDs(const nlohmann::json& doc) {
  std::vector<std::string> ids;
  if (!hasKey(doc, "data") || !doc["data"].is_array()) return ids;
  for (const auto& m : doc["data"]) {
    if (hasKey(m, "id") && m["id"].is_string()) ids.push_back(m["id"].get<std::string>());
  }
  return ids;
}

}  // namespace

base::Result<ProbeResult> ProbeServer(const Upstream& given, const std::string& key) {
  Upstream server = given;
  const bool prefixed = server.APIBase() == server.base_url;
  ProbeResult out;
  // The LLM server's health route says what it is and its version.
  server.dialect = Dialect::kLemonade;
  auto health = ask(server, key, server.Route("health"));
  if (!health) return base::WrapErr("the server at " + server.Authority() + " does not answer", health.error());
  if (health->status == 401 || (health->status == 200 && hasKey(health->doc, "status"))) {
    out.dialect = Dialect::kLemonade;
    out.needs_key = health->status == 401;
    if (hasKey(health->doc, "version") && health->doc["version"].is_string()) {
      out.version = health->doc["version"].get<std::string>();
    }
  } else {
    // Ollama names itself on its own route beside the OpenAI-compatible one.
    out.dialect = Dialect::kOpenAI;
    // With a path in the address the version route is not tried, and the server stays kOpenAI. A
    // failed request here is no error either.
    if (!prefixed) {
      auto version = ask(server, key, server.Origin() + "/api/version");
      if (version && version->status == 200 && hasKey(version->doc, "version")) {
        out.dialect = Dialect::kOllama;
        if (version->doc["version"].is_string()) out.version = version->doc["version"].get<std::string>();
      }
    }
  }
  // Route() reads the dialect, so it must be set first: an address without a path gets
  // /api/v1/models for kLemonade, /v1/models otherwise.
  server.dialect = out.dialect;
  auto models = ask(server, key, server.Route("models"));
  if (!models) return base::WrapErr("the server at " + server.Authority() + " does not answer", models.error());
  if (models->status == 401) {
    out.needs_key = true;
    return out;
  }
  if (models->status != 200 || !hasKey(models->doc, "data")) {
    return base::Failf("the server at {} does not list models at {} (status {})", server.Authority(),
                       server.Route("models"), models->status);
  }
  out.needs_key = false;
  out.models = modelIDs(models->doc);
  return out;
}

}  // namespace lemonade
