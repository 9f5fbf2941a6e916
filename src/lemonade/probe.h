// Asking a server the user names what it is: which route shapes it
// speaks (the LLM server's /api/v1 with health, Ollama's, or the plain
// OpenAI /v1 of vLLM, llama.cpp's server and LM Studio), whether it wants
// a key, and which models it serves. Only the key the user gave for that
// server is sent, never the program's own.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "lemonade/upstream.h"

namespace lemonade {

struct ProbeResult {
  Dialect dialect = Dialect::kLemonade;
  bool needs_key = false;  // it answered 401 to the key given (or none)
  std::string version;     // "" when the server does not say
  std::vector<std::string> models;
};

// Probes `server` (its base_url and ca_file; the dialect is found out)
// with `key` ("" for none). An error when nothing at the address answers
// like an OpenAI-compatible server; a refused certificate keeps
// net::ErrCertificateRefused.
base::Result<ProbeResult> ProbeServer(const Upstream& server, const std::string& key);

}  // namespace lemonade
