/*
 * Checks the stack in four hops: a TCP connect, a model list, a streamed chat and an agent turn
 * run as a child process. Each probe takes a steady clock time on entry and hands it to hop(),
 * which measures the elapsed time when the record is built. The agent probe depends on an order of
 * steps: purge old session files, run under a new id, judge the output with parseAgentReply and
 * then replyIsAnError, and last remove the run's own session file.
 */
#include "ci/probes.h"

#include <cctype>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/text_format.h"
#include "base/utf8.h"
#include "net/client.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace ci {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Whole milliseconds, rounded down: a step of 0.9 ms gives 0, which the JSON then leaves out.
std::int64_t msSince(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

// Reads the clock on return, so call it when the outcome is known; work done afterwards is not in
// DurMs.
HopRecord hop(std::string name, std::string_view status, Clock::time_point from, std::string detail) {
  return {std::move(name), std::string(status), msSince(from), std::move(detail)};
}

// The chat body, on eight lines as the rig's logs show it.
std::string chatBody(std::string_view model) {
  // Doubled braces are fmt's escape for literal ones. The model goes through Json::dump, which
  // adds the quotes and escapes what is inside, so a quote or backslash in the name cannot break
  // the body.
  return fmt::format(
      "{{\n"
      "  \"model\": {},\n"
      "  \"messages\": [{{\"role\":\"user\",\"content\":[{{\"type\":\"text\",\"text\":\"Reply with exactly one word: "
      "pong\"}}]}}],\n"
      "  \"stream\": true,\n"
      "  \"tools\": [],\n"
      "  \"store\": false,\n"
      "  \"max_completion_tokens\": 30\n"
      "}}",
      Json(std::string(model)).dump());
}

// Removes what earlier runs left behind, by name prefix; "ci-probe-" must stay in step with the id
// built in ProbeOpenclawAgent. Errors land in ec and are ignored: a folder that cannot be opened
// yields no entries.
void purgeProbeSessions(const std::string& dir) {
  std::error_code ec;
  if (dir.empty()) return;
  for (const auto& entry : std::filesystem::directory_iterator(base::FsPath(dir), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ci-smoke-probe") || name.starts_with("ci-probe-")) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

}  // namespace

// Sends nothing: a completed connect is the whole test, and the record's name carries the port, as
// in "port-8000".
HopRecord ProbePortListening(std::string_view host, int port, std::chrono::milliseconds timeout) {
  const auto from = Clock::now();
  const std::string name = fmt::format("port-{}", port);
  if (auto dialed = net::DialTCP(host, port, timeout); !dialed) {
    return hop(name, kFail, from, dialed.error().Message());
  }
  return hop(name, kOK, from, "");
}

// Fails on transport errors and on a body of the wrong shape; a readable list without the target
// is only a warning.
HopRecord ProbeLemonadeModelsAt(std::string_view baseURL, std::string_view target, const net::Headers& headers) {
  const auto from = Clock::now();
  auto resp = net::Do(
      {.url = std::string(baseURL) + "/api/v1/models", .headers = headers, .timeout = std::chrono::seconds(10)});
  if (!resp) return hop("lemonade-models", kFail, from, resp.error().Message());
  auto body = (*resp)->ReadAll();
  if (!body) return hop("lemonade-models", kFail, from, body.error().Message());
  const Json doc = base::ParseJSONOrDiscarded(*body);
  // contains() has to come first, since operator[] on a const Json requires the key to exist. An
  // object without "data" passes as an empty list and ends as a warning with 0 downloaded, while
  // "data": null fails.
  if (!doc.is_object() || (doc.contains("data") && !doc["data"].is_array())) {
    return hop("lemonade-models", kFail, from, "decode: not a model list");
  }
  int downloaded = 0;
  bool present = false;
  // Runs through the whole list even after a match, so that the count is complete. Three entries,
  // two of them downloaded and the third the target, give "2 downloaded" and kOK: presence does
  // not require the download.
  for (const auto& m : doc.value("data", Json::array())) {
    if (!m.is_object()) return hop("lemonade-models", kFail, from, "decode: a model entry is not an object");
    // The type checks guard get, which throws on a mismatch. A string "true" is not counted.
    if (m.contains("downloaded") && m["downloaded"].is_boolean() && m["downloaded"].get<bool>()) ++downloaded;
    if (m.contains("id") && m["id"].is_string() && m["id"].get<std::string>() == target) present = true;
  }
  if (present) {
    return hop("lemonade-models", kOK, from, fmt::format("{} downloaded; target {} present", downloaded, base::Quote(target)));
  }
  return hop("lemonade-models", kWarn, from,
             fmt::format("{} downloaded; target {} NOT in list", downloaded, base::Quote(target)));
}

// Succeeds at the first streamed data line and leaves the rest of the answer unread; the payload
// of that line is not examined.
HopRecord ProbeAdapterChatAt(std::string_view baseURL, std::string_view model, int timeoutSeconds) {
  const auto from = Clock::now();
  net::ClientRequest req{.method = "POST",
                         .url = std::string(baseURL) + "/api/v1/chat/completions",
                         .body = chatBody(model),
                         .timeout = std::chrono::seconds(timeoutSeconds)};
  net::SetHeader(req.headers, "Content-Type", "application/json");
  auto resp = net::Do(req);
  if (!resp) return hop("adapter-chat", kFail, from, resp.error().Message());
  const std::string type = net::FindHeader((*resp)->headers, "Content-Type").value_or("");
  // A substring test, so parameters such as "; charset=utf-8" do no harm. A missing header counts
  // as "" and fails.
  if (type.find("event-stream") == std::string::npos) {
    char buf[1024];
    std::string head;
    // Collects at most 1024 bytes of the body for the record. Each read asks only for the room
    // left, and an error or the end keeps what has arrived so far.
    while (head.size() < sizeof buf) {
      auto n = (*resp)->Read(buf, sizeof buf - head.size());
      if (!n || *n == 0) break;
      head.append(buf, *n);
    }
    return hop("adapter-chat", kFail, from, fmt::format("non-SSE (content-type={}): {}", base::Quote(type), head));
  }
  // Holds the unfinished line between reads, because "data:" may be split across two of them.
  std::string pending;
  char buf[4096];
  for (;;) {
    auto n = (*resp)->Read(buf, sizeof buf);
    if (!n) return hop("adapter-chat", kFail, from, n.error().Message());
    if (*n == 0) break;
    pending.append(buf, *n);
    // Takes one complete line per pass, then drops it with its LF. With "event: x\ndata: {" the LF
    // is at 8, nine characters go, and "data: {" waits for its LF or the end of the stream.
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      if (std::string_view(pending).substr(0, nl).starts_with("data:")) {
        return hop("adapter-chat", kOK, from, "received SSE data chunk");
      }
    }
  }
  // The last line may end with the stream instead of an LF.
  if (pending.starts_with("data:")) return hop("adapter-chat", kOK, from, "received SSE data chunk");
  return hop("adapter-chat", kFail, from, "no SSE data chunk before EOF");
}

// Only builds the path. The "" makes ProbeOpenclawAgent skip both the purge and the final removal.
std::string probeSessionDir() {
  const std::string home = platform::UserProfileDir();
  if (home.empty()) return "";
  return base::JoinPath({home, ".openclaw", "agents", "main", "sessions"});
}

HopRecord ProbeOpenclawAgent(const std::string& nodeExe, const std::string& entryScript, const std::string& message,
                             const std::vector<std::string>& environment, int timeoutSeconds) {
  const auto from = Clock::now();
  const std::string sessions = probeSessionDir();
  // Comes before the run, as the prefix purged here also matches the session file of the new id.
  purgeProbeSessions(sessions);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The time keeps ids apart when a process id is used again.
  const std::string id = fmt::format("ci-probe-{}-{}", platform::CurrentPid(), nanos);
  // The limit is applied twice: the command gets it as --timeout, and this deadline ends the run
  // if the command overstays.
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  bool timedOut = false;
  auto ran = platform::RunCommand({
      .exe = nodeExe,
      .args = {entryScript, "agent", "--session-id", id, "--message", message, "--json", "--timeout",
               std::to_string(timeoutSeconds)},
      .env = environment,
      .merge_stderr = true,
      .hidden = true,
      .cancelled = [&] { return timedOut = Clock::now() >= deadline; },
  });
  HopRecord record;
  const std::string output = ran ? ran->output : "";
  // Checked first, so that a run cut off by the deadline is reported as a timeout and not as an
  // exit status. The flag is set inside the cancelled callback, by an intended assignment.
  if (timedOut) {
    record = hop("openclaw-agent", kFail, from,
                 fmt::format("timeout after {}s; output prefix: {}", timeoutSeconds, base::QuoteN(output, 200)));
  } else if (!ran || ran->exit_code != 0) {
    const std::string why = ran ? fmt::format("exit status {}", ran->exit_code) : ran.error().Message();
    record = hop("openclaw-agent", kFail, from,
                 fmt::format("cli exit: {}; output prefix: {}", why, base::QuoteN(output, 200)));
  } else if (output.find_first_not_of(" \t\r\n") == std::string::npos) {
    record = hop("openclaw-agent", kFail, from, "cli returned empty output");
  } else if (auto reply = parseAgentReply(output)) {
    // The agent relays a failed model request as its reply.
    const bool failed = replyIsAnError(*reply);
    record = hop("openclaw-agent", failed ? kFail : kOK, from,
                 fmt::format("{}: {}", failed ? "the reply is the server's error" : "reply", base::QuoteN(*reply, 200)));
  } else {
    record = hop("openclaw-agent", kWarn, from,
                 fmt::format("cli ok but no reply field parsed; body prefix: {}", base::QuoteN(output, 200)));
  }
  // Reached on every outcome. The record is already built, so neither the time spent here nor a
  // failed removal changes it.
  if (!sessions.empty()) {
    std::error_code ec;
    std::filesystem::remove(base::FsPath(base::JoinPath({sessions, id + ".jsonl"})), ec);
  }
  return record;
}

bool replyIsAnError(std::string_view reply) {
  const std::string_view text = base::TrimSpace(reply);
  // "404 model X is not downloaded", "500 Internal Server Error": a status
  // of the server's or the adapter's in front.
  const auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(text[i])) != 0; };
  // "404 model X" and a bare "500" match; "4045" does not, since a fourth character has to be a
  // blank, and "200 OK" fails on its first digit.
  const bool status = text.size() >= 3 && (text[0] == '4' || text[0] == '5') && digit(1) && digit(2) &&
                      (text.size() == 3 || text[3] == ' ');
  const auto lower = base::ToLowerASCII(text);
  return status || lower.find("is not downloaded") != std::string::npos || lower.starts_with("error") ||
         lower.find("\"error\"") != std::string::npos;
}

// In this order: the first non-empty result.payloads[].text, "reply",
// "content", the last non-empty assistant message.
std::optional<std::string> parseAgentReply(std::string_view output) {
  // Skips log text in front of the JSON, which can be there because the agent is run with
  // merge_stderr.
  const auto brace = output.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  const Json doc = base::ParseJSONOrDiscarded(output.substr(brace));
  if (!doc.is_object()) return std::nullopt;
  // Yields "" for a missing key, a non-string value or a non-object, so callers treat all of these
  // like an empty text and go on to the next source.
  const auto text = [](const Json& j, const char* key) -> std::string {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
  };
  if (doc.contains("result") && doc["result"].is_object() && doc["result"].contains("payloads") &&
      doc["result"]["payloads"].is_array()) {
    for (const auto& p : doc["result"]["payloads"]) {
      if (auto t = text(p, "text"); !t.empty()) return t;
    }
  }
  if (auto r = text(doc, "reply"); !r.empty()) return r;
  if (auto c = text(doc, "content"); !c.empty()) return c;
  if (doc.contains("messages") && doc["messages"].is_array()) {
    const auto& messages = doc["messages"];
    // Backwards, so the latest message wins; assistant messages whose content is empty or not a
    // string are passed over.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (text(*it, "role") == "assistant" && !text(*it, "content").empty()) return text(*it, "content");
    }
  }
  return std::nullopt;
}

}  // namespace ci
