// lemond (stand-in; LemonadeServer.exe on Windows): answers what the
// program asks of the LLM server — health, the model list, unload, the
// internal config/set/shutdown endpoints and OpenAI chat completions,
// streamed or not. Started as the upstream's portable release is,
// `lemond [<folder>] [--port <port>]`: it reads <folder>/config.json
// (~/.cache/lemonade without one; made from resources/defaults.json when
// missing, as the real server does) and serves on 127.0.0.1:<port>
// (13305; STANDIN_PORT overrides, 0 picks a free port). A test
// and demo aid: answers are deterministic ("pong" for "Reply with exactly
// one word: pong"), or scripted from the folder named by STANDIN_FIXTURES:
// "<name>.sse" (a raw event stream), "<name>.json" (a JSON answer) or
// "<name>.error" (first line the status, then the body), where <name> is
// the model name or the NAME of a "[[fixture:NAME]]" marker in the last
// user message; "<name>.after-<tool>.sse" (or .json, .error) answers the
// step of an agent turn that follows a call of <tool>.
// `--dialect openai` plays a server of the plain OpenAI routes (vLLM,
// llama.cpp's server: /v1/models and /v1/chat/completions, no health
// route); `--dialect ollama` plays Ollama (those routes and its own
// /api/version and /api/tags). With STANDIN_RECORD set, every chat request body is appended to that
// file as one line of compact JSON, so tests can see what reached the
// server; with STANDIN_REQUEST_LOG set, every request's method and path,
// one line each (so tests can see that nothing changed it). With TND_DEMO set (the program's demo mode), unscripted answers
// other than the one-word probes begin by saying what answers them.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"
#include "lemonade/paths.h"
#include "net/server.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "state.h"

namespace {

using Json = nlohmann::json;
constexpr std::string_view kVersion = "10.6.0";

// The version this copy plays: the release it was packed into says it in
// resources/stand-in-version (one binary plays every release); the
// pinned one without.
std::string playedVersion() {
  auto exe = platform::ExecutablePath();
  const auto said = exe ? base::ReadFile(base::JoinPath({base::DirName(*exe), "resources", "stand-in-version"}))
                        : base::Result<std::string>(std::unexpected(exe.error()));
  const std::string version(said ? base::TrimSpace(*said) : "");
  return version.empty() ? std::string(kVersion) : version;
}

// The running server's state; mu_ guards every field.
class ServerState {
 public:
  explicit ServerState(standin::RuntimeConfig config) : config_(std::move(config)), version_(playedVersion()) {}

  Json Health() {
    std::lock_guard lock(mu_);
    Json loaded = Json::array();
    if (loaded_) {
      loaded.push_back({{"model_name", *loaded_},
                        {"recipe", "llamacpp"},
                        {"device", config_.backend == "vulkan" ? "gpu" : "cpu"},
                        {"backend_url", "http://127.0.0.1:8001/v1"},
                        {"recipe_options", {{"ctx_size", loaded_ctx_}}}});
    }
    return {{"status", "ok"},
            {"version", version_},
            {"model_loaded", loaded_ ? Json(*loaded_) : Json(nullptr)},
            {"all_models_loaded", loaded}};
  }
  Json Config() {
    std::lock_guard lock(mu_);
    return {{"ctx_size", config_.ctx_size}, {"llamacpp", {{"backend", config_.backend}}}};
  }
  // Applies {"ctx_size": n} and/or {"llamacpp": {"backend": b}}.
  bool Set(const Json& body) {
    std::lock_guard lock(mu_);
    if (!body.is_object()) return false;
    if (auto it = body.find("ctx_size"); it != body.end()) {
      if (!it->is_number_integer() || it->get<long long>() <= 0) return false;
      config_.ctx_size = it->get<long long>();
    }
    if (auto it = body.find("llamacpp"); it != body.end()) {
      if (!it->is_object() || !it->contains("backend") || !(*it)["backend"].is_string()) return false;
      config_.backend = (*it)["backend"].get<std::string>();
    }
    return true;
  }
  void Unload() {
    std::lock_guard lock(mu_);
    loaded_.reset();
  }
  // Loads `model` with the context size in force, as a first turn would.
  void Load(const std::string& model) {
    std::lock_guard lock(mu_);
    if (loaded_ != model) {
      loaded_ = model;
      loaded_ctx_ = config_.ctx_size;
    }
  }

 private:
  std::mutex mu_;
  standin::RuntimeConfig config_;
  const std::string version_;  // set once, before any thread reads it
  std::optional<std::string> loaded_;
  long long loaded_ctx_ = 0;
};

std::atomic<bool> g_shutdown{false};

void json(net::ResponseWriter& w, int status, const Json& body) {
  net::SetHeader(w.Header(), "Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(base::WireJSON(body));
}

std::string lastUserMessage(const Json& body) {
  std::string last;
  if (auto msgs = body.find("messages"); msgs != body.end() && msgs->is_array()) {
    for (const auto& m : *msgs) {
      if (m.is_object() && m.value("role", "") == "user" && m.contains("content")) {
        last = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
      }
    }
  }
  return last;
}

// The tool the assistant last called after the last user message, "" when
// none: the step of a scripted agent turn ("<name>.after-<tool>.sse"
// answers it). Named by the call rather than counted, because the adapter
// trims older rounds of tool history before they reach the server.
std::string lastToolCalled(const Json& body) {
  std::string tool;
  if (auto msgs = body.find("messages"); msgs != body.end() && msgs->is_array()) {
    for (const auto& m : *msgs) {
      if (!m.is_object()) continue;
      if (m.value("role", "") == "user") tool.clear();
      if (m.value("role", "") != "assistant" || !m.contains("tool_calls") || !m["tool_calls"].is_array()) continue;
      for (const auto& call : m["tool_calls"]) {
        if (call.is_object() && call.contains("function") && call["function"].is_object()) {
          tool = call["function"].value("name", tool);
        }
      }
    }
  }
  return tool;
}

void recordRequest(const Json& body) {
  static std::mutex mu;  // guards appends to the record file
  const std::string path = platform::GetEnvOr("STANDIN_RECORD");
  if (path.empty()) return;
  std::lock_guard lock(mu);
  if (auto file = platform::OpenAppendStream(path)) {
    const std::string line = base::WireJSON(body) + "\n";
    std::fwrite(line.data(), 1, line.size(), *file);
    std::fclose(*file);
  }
}

// What the user typed, without what the agent wraps around it: its last
// line, less a leading "[Wed 2026-01-02 03:04 UTC] " stamp.
std::string ownWords(const std::string& user) {
  std::string_view text = user;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (const auto lf = text.rfind('\n'); lf != std::string_view::npos) text.remove_prefix(lf + 1);
  if (text.starts_with('[')) {
    if (const auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

std::string defaultReply(const std::string& user) {
  constexpr std::string_view kOneWord = "Reply with exactly one word:";
  if (auto at = user.find(kOneWord); at != std::string::npos) {
    std::string word = user.substr(at + kOneWord.size());
    const auto b = word.find_first_not_of(" \t\r\n");
    const auto e = word.find_last_not_of(" \t\r\n.!");
    if (b != std::string::npos) return word.substr(b, e - b + 1);
  }
  if (platform::GetEnv("TND_DEMO")) {
    return "Demo server (scripted answers, no model weights) — a real model would answer here. You said: " +
           ownWords(user);
  }
  return "You said: " + user;
}

// A scripted answer for `name`, when the fixtures folder has one.
bool fixtureAnswer(net::ResponseWriter& w, const std::string& name) {
  const std::string dir = platform::GetEnvOr("STANDIN_FIXTURES");
  if (dir.empty() || name.empty()) return false;
  if (auto sse = base::ReadFile(base::JoinPath({dir, name + ".sse"}))) {
    net::SetHeader(w.Header(), "Content-Type", "text/event-stream");
    w.WriteHeader(200);
    std::size_t pos = 0;
    while (pos < sse->size()) {  // one event at a time, as a server streams
      const auto end = sse->find("\n\n", pos);
      const std::size_t stop = end == std::string::npos ? sse->size() : end + 2;
      (void)w.Write(std::string_view(*sse).substr(pos, stop - pos));
      w.Flush();
      pos = stop;
    }
    return true;
  }
  if (auto body = base::ReadFile(base::JoinPath({dir, name + ".json"}))) {
    net::SetHeader(w.Header(), "Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(*body);
    return true;
  }
  if (auto error = base::ReadFile(base::JoinPath({dir, name + ".error"}))) {
    const auto lf = error->find('\n');
    int status = 500;
    std::from_chars(error->data(), error->data() + std::min(lf, error->size()), status);
    w.WriteHeader(status);
    (void)w.Write(lf == std::string::npos ? "" : error->substr(lf + 1));
    return true;
  }
  return false;
}

void chat(ServerState& state, const std::vector<standin::RegistryModel>& registry,
          net::Request& req, net::ResponseWriter& w) {
  const Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return json(w, 400, {{"error", {{"message", "invalid JSON body"}}}});
  const std::string model = body.value("model", "");
  if (!standin::FindModel(registry, model) || !standin::IsDownloaded(model)) {
    return json(w, 404, {{"error", {{"message", fmt::format("model {} is not downloaded", model)}}}});
  }
  state.Load(model);
  recordRequest(body);
  const std::string user = lastUserMessage(body);
  std::string fixture = model;
  if (auto at = user.find("[[fixture:"); at != std::string::npos) {
    const auto end = user.find("]]", at);
    if (end != std::string::npos) fixture = user.substr(at + 10, end - at - 10);
  }
  const std::string tool = lastToolCalled(body);
  if (!tool.empty() && fixtureAnswer(w, fixture + ".after-" + tool)) return;
  if (fixtureAnswer(w, fixture)) return;

  const std::string reply = defaultReply(user);
  const long long created = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  if (!body.value("stream", false)) {
    return json(w, 200,
                {{"id", "chatcmpl-standin"},
                 {"object", "chat.completion"},
                 {"created", created},
                 {"model", model},
                 {"choices", {{{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", reply}}},
                               {"finish_reason", "stop"}}}},
                 {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}});
  }
  net::SetHeader(w.Header(), "Content-Type", "text/event-stream");
  w.WriteHeader(200);
  auto event = [&](const Json& delta, const Json& finish) {
    const Json chunk = {{"id", "chatcmpl-standin"},
                        {"object", "chat.completion.chunk"},
                        {"created", created},
                        {"model", model},
                        {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
    (void)w.Write("data: " + base::WireJSON(chunk) + "\n\n");
    w.Flush();
  };
  event({{"role", "assistant"}, {"content", ""}}, nullptr);
  std::size_t pos = 0;
  while (pos < reply.size()) {  // a word (with its blank) per event
    const auto space = reply.find(' ', pos);
    const std::size_t end = space == std::string::npos ? reply.size() : space + 1;
    event({{"content", reply.substr(pos, end - pos)}}, nullptr);
    pos = end;
  }
  event(Json::object(), "stop");
  (void)w.Write("data: [DONE]\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareTerminationWait();
  platform::SetBinaryStandardStreams();
  int port = 13305;
  std::string folder;
  std::string dialect = "lemonade";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--dialect" && i + 1 < argc && (std::string_view(argv[i + 1]) == "openai" ||
                                                      std::string_view(argv[i + 1]) == "ollama")) {
      dialect = argv[++i];
    } else if (!arg.starts_with("-") && folder.empty()) {
      folder = arg;
    } else {
      fmt::print(stderr, "lemond: unknown argument {}\nusage: lemond [<folder>] [--port <port>] [--dialect openai|ollama]\n", arg);
      return 2;
    }
  }
  auto registry = standin::LoadRegistry();
  if (!registry) {
    fmt::print(stderr, "lemond: {}\n", registry.error());
    return 1;
  }
  if (auto p = platform::GetEnv("STANDIN_PORT")) port = std::atoi(p->c_str());
  const std::string configPath = folder.empty() ? lemonade::ConfigPath() : base::JoinPath({folder, "config.json"});
  if (auto made = standin::InitRuntimeConfig(configPath); !made) {
    fmt::print(stderr, "lemond: {}\n", made.error());
    return 1;
  }
  const standin::RuntimeConfig config = standin::LoadRuntimeConfig(configPath);
  ServerState state(config);

  // As the real server: with LEMONADE_API_KEY set, every request needs it.
  const std::string key = platform::GetEnv("LEMONADE_API_KEY").value_or("");
  const std::string requestLog = platform::GetEnv("STANDIN_REQUEST_LOG").value_or("");
  std::mutex requestLogMu;  // one line at a time into requestLog
  auto server = net::Server::Listen("127.0.0.1", port, [&](net::Request& req, net::ResponseWriter& w) {
    if (!requestLog.empty()) {
      std::lock_guard lock(requestLogMu);
      if (std::FILE* f = std::fopen(requestLog.c_str(), "a")) {
        fmt::print(f, "{} {}\n", req.method, req.target);
        std::fclose(f);
      }
    }
    if (!key.empty() && net::FindHeader(req.headers, "Authorization").value_or("") != "Bearer " + key) {
      return json(w, 401, {{"error", {{"message", "Invalid or missing API key"}, {"type", "unauthorized"}}}});
    }
    const std::string_view path = req.Path();
    if (dialect != "lemonade") {
      if (req.method == "GET" && path == "/v1/models") {
        Json data = Json::array();
        for (const auto& m : *registry) {
          if (standin::IsDownloaded(m.name)) data.push_back({{"id", m.name}, {"object", "model"}, {"owned_by", dialect}});
        }
        return json(w, 200, {{"object", "list"}, {"data", data}});
      }
      if (dialect == "ollama" && req.method == "GET" && path == "/api/version") {
        return json(w, 200, {{"version", "0.5.7"}});
      }
      if (req.method == "POST" && path == "/v1/chat/completions") return chat(state, *registry, req, w);
      return json(w, 404, {{"error", fmt::format("no route for {} {}", req.method, path)}});
    }
    if (req.method == "GET" && path == "/api/v1/health") return json(w, 200, state.Health());
    if (req.method == "GET" && path == "/api/v1/models") {
      const bool all = req.RawQuery().find("show_all=true") != std::string_view::npos;
      Json data = Json::array();
      for (const auto& m : *registry) {
        const bool downloaded = standin::IsDownloaded(m.name);
        if (!downloaded && !all) continue;
        data.push_back({{"id", m.name}, {"checkpoint", m.checkpoint}, {"recipe", m.recipe},
                        {"labels", m.labels}, {"size", m.size}, {"downloaded", downloaded},
                        {"suggested", m.suggested}});
      }
      return json(w, 200, {{"object", "list"}, {"data", data}});
    }
    if (req.method == "POST" && path == "/api/v1/unload") {
      state.Unload();
      return json(w, 200, {{"status", "success"}});
    }
    if (req.method == "GET" && path == "/internal/config") return json(w, 200, state.Config());
    if (req.method == "POST" && path == "/internal/set") {
      if (!state.Set(Json::parse(req.body, nullptr, false))) {
        return json(w, 400, {{"error", "expected {\"ctx_size\": n} or {\"llamacpp\": {\"backend\": b}}"}});
      }
      return json(w, 200, {{"status", "success"}});
    }
    if (req.method == "POST" && path == "/internal/shutdown") {
      g_shutdown = true;
      return json(w, 200, {{"status", "shutting down"}});
    }
    if (req.method == "POST" && path.ends_with("/chat/completions")) return chat(state, *registry, req, w);
    json(w, 404, {{"error", fmt::format("no route for {} {}", req.method, path)}});
  }, {.max_body_bytes = 32ull << 20});  // the chat bodies the adapter forwards
  if (!server) {
    fmt::print(stderr, "lemond: {}\n", server.error());
    return 1;
  }
  fmt::print("listening on 127.0.0.1:{}{}\n", (*server)->Port(), dialect == "lemonade" ? "" : " as " + dialect);
  fmt::print("config {}: ctx_size {}, llamacpp.backend {}\n", configPath, config.ctx_size,
             config.backend.empty() ? "(auto)" : config.backend);
  std::fflush(stdout);

  // Ends on SIGINT/SIGTERM or on a shutdown request.
  std::thread waiter([] {
    platform::WaitForTermination();
    g_shutdown = true;
  });
  waiter.detach();
  while (!g_shutdown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (void)(*server)->Shutdown(std::chrono::seconds(3));
  return 0;
}
