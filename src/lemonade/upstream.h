// Where the LLM server is, in the one place the adapter, the client and
// the pages read it: the address (http or https, host, port, an optional
// path prefix), the dialect of its routes, an extra CA file, and whether
// the program runs it or someone else does. The key lives in api_key.h.
//
// Thread safety: an Upstream is a value; UpstreamSource hands out the
// current one to any thread and is changed by the App alone.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lemonade {

// The route shapes of the servers the adapter fronts.
enum class Dialect {
  kLemonade,  // /api/v1/... with /api/v1/health, pulls and run-time settings
  kOpenAI,    // /v1/... without a health route (vLLM, llama.cpp's server, LM Studio)
  kOllama,    // Ollama: its OpenAI-compatible /v1/..., its own /api/...
};
std::string_view DialectName(Dialect d);  // "lemonade", "openai", "ollama"
bool ParseDialect(std::string_view name, Dialect& out);

struct Upstream {
  std::string base_url;  // scheme://host[:port][/prefix], no trailing '/'
  Dialect dialect = Dialect::kLemonade;
  std::string ca_file;    // https only: trusted besides the system's store
  bool external = false;  // someone else runs it: never started, stopped or configured by us

  // The API's root: the prefix the user gave, else "/api/v1" for the LLM
  // server and "/v1" for the others.
  std::string APIBase() const;
  // `rest` ("models", "chat/completions?x=1") under the API's root.
  std::string Route(std::string_view rest) const;
  // The route that says the server is up: its health route, else (where
  // it has none) its model list.
  std::string HealthURL() const;
  bool HasHealthRoute() const { return dialect == Dialect::kLemonade; }
  // scheme://host[:port], for the server's own routes outside the API.
  std::string Origin() const;
  // "gpu-box:8443", as the lights name it.
  std::string Authority() const;
  bool operator==(const Upstream&) const = default;
};

// The program's own server on this computer.
Upstream LocalServer(std::string_view base_url);

// A server address as a person typed it, checked and tidied:
// "https://gpu-box:8443/v1/" → "https://gpu-box:8443/v1". Only http and
// https, a host, an optional port (1–65535) and path; no user name,
// query or fragment.
base::Result<std::string> NormalizeServerAddress(std::string_view typed);
// Whether `a` and `b` are the same server address once tidied; an address
// that does not parse is the same as none.
bool SameServerAddress(std::string_view a, std::string_view b);

class UpstreamSource {
 public:
  explicit UpstreamSource(Upstream initial) : current_(std::make_shared<const Upstream>(std::move(initial))) {}
  std::shared_ptr<const Upstream> Get() const {
    std::lock_guard lock(mu_);
    return current_;
  }
  void Set(Upstream next) {
    auto made = std::make_shared<const Upstream>(std::move(next));
    std::lock_guard lock(mu_);
    current_ = std::move(made);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Upstream> current_;  // guarded by mu_
};

}  // namespace lemonade
