#include "lemonade/adapter/stream_repair.h"

#include <map>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text_format.h"
#include "base/utf8.h"
#include "lemonade/adapter/parse_error.h"
#include "base/raw_json.h"

namespace lemonade {
namespace {

using Json = nlohmann::json;

// The part of one choice that reassembly reads.
struct ChoicePart {
  std::string content;
  std::string reasoning;
  std::vector<toolCall> calls;
};

// "delta" or "message": content, reasoning_content, tool_calls.
std::optional<ChoicePart> decodePart(std::string_view raw) {
  ChoicePart part;
  if (raw == "null") return part;
  auto members = base::rawjson::ObjectMembers(raw);
  if (!members) return std::nullopt;
  if (!base::rawjson::ReadStringMember(*members, "content", part.content) ||
      !base::rawjson::ReadStringMember(*members, "reasoning_content", part.reasoning)) {
    return std::nullopt;
  }
  if (const auto* calls = base::rawjson::FindMember(*members, "tool_calls"); calls && calls->raw != "null") {
    auto elements = base::rawjson::ArrayElements(calls->raw);
    if (!elements) return std::nullopt;
    for (std::string_view e : *elements) {
      if (e == "null") {
        part.calls.emplace_back();
        continue;
      }
      auto call = decodeToolCallRecord(e);
      if (!call) return std::nullopt;
      part.calls.push_back(std::move(*call));
    }
  }
  return part;
}

// The first choice's delta and message, or nullopt when the chunk does not
// decode or has no choices.
std::optional<std::pair<ChoicePart, ChoicePart>> decodeChunk(std::string_view payload) {
  auto members = base::rawjson::ObjectMembers(payload);
  if (!members) return std::nullopt;
  const auto* choices = base::rawjson::FindMember(*members, "choices");
  if (choices == nullptr || choices->raw == "null") return std::nullopt;
  auto elements = base::rawjson::ArrayElements(choices->raw);
  if (!elements || elements->empty()) return std::nullopt;
  // Every element must decode, as a typed decode of the whole chunk would.
  std::optional<std::pair<ChoicePart, ChoicePart>> first;
  for (std::string_view e : *elements) {
    std::pair<ChoicePart, ChoicePart> parts;
    if (e != "null") {
      auto choice = base::rawjson::ObjectMembers(e);
      if (!choice) return std::nullopt;
      if (const auto* d = base::rawjson::FindMember(*choice, "delta")) {
        auto part = decodePart(d->raw);
        if (!part) return std::nullopt;
        parts.first = std::move(*part);
      }
      if (const auto* m = base::rawjson::FindMember(*choice, "message")) {
        auto part = decodePart(m->raw);
        if (!part) return std::nullopt;
        parts.second = std::move(*part);
      }
    }
    if (!first) first = std::move(parts);
  }
  return first;
}

struct Accumulator {
  std::string id, type, name;
  std::vector<std::string> fragments;
};

// Cuts `s` to its first `max` code points, appending "…" when it was cut.
std::string capRunes(std::string_view s, std::size_t max) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max && i < s.size(); ++n) i += base::DecodeRune(s, i).length;
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "…";
}

}  // namespace

std::optional<std::string_view> parseSSEData(std::string_view line) {
  line = base::TrimSpace(line);
  if (line.size() <= 4 || !line.starts_with("data:")) return std::nullopt;
  const std::string_view payload = base::TrimSpace(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  return payload;
}

std::optional<std::string> firstChoiceText(std::string_view payload) {
  auto parts = decodeChunk(payload);
  if (!parts) return std::nullopt;
  const auto& [delta, message] = *parts;
  return delta.content + message.content + delta.reasoning + message.reasoning;
}

std::ptrdiff_t indexToolCallMarker(std::string_view text) {
  std::ptrdiff_t best = -1;
  for (std::string_view marker : toolCallMarkers) {
    const auto at = text.find(marker);
    if (at != std::string_view::npos && (best < 0 || static_cast<std::ptrdiff_t>(at) < best)) {
      best = static_cast<std::ptrdiff_t>(at);
    }
  }
  return best;
}

std::string mergeArgFragments(const std::vector<std::string>& fragments) {
  if (fragments.empty()) return "";
  if (fragments.size() == 1 && !base::TrimSpace(fragments[0]).starts_with('"')) {
    return fragments[0];
  }
  std::string joined;
  for (const auto& f : fragments) {
    if (auto s = base::rawjson::DecodeString(f)) {
      joined += *s;
    } else {
      joined += f;
    }
  }
  return base::rawjson::EncodeString(joined);
}

Reassembled reassemble(std::string_view body) {
  std::vector<std::string_view> payloads;
  if (base::TrimSpace(body).starts_with('{')) {
    payloads.push_back(body);
  } else {
    while (!body.empty()) {
      const auto lf = body.find('\n');
      if (auto payload = parseSSEData(body.substr(0, lf))) payloads.push_back(*payload);
      if (lf == std::string_view::npos) break;
      body.remove_prefix(lf + 1);
    }
  }

  Reassembled out;
  std::map<std::int64_t, Accumulator> accs;
  std::vector<std::int64_t> order;
  std::vector<toolCall> unindexed;
  auto takeCalls = [&](std::vector<toolCall>& calls) {
    for (auto& call : calls) {
      if (!call.Index) {
        unindexed.push_back(std::move(call));
        continue;
      }
      auto [it, fresh] = accs.try_emplace(*call.Index);
      if (fresh) order.push_back(*call.Index);
      Accumulator& acc = it->second;
      if (!call.ID.empty()) acc.id = call.ID;
      if (!call.Type.empty()) acc.type = call.Type;
      if (!call.Function.Name.empty()) acc.name = call.Function.Name;
      if (!base::TrimSpace(call.Function.Arguments).empty()) {
        acc.fragments.push_back(call.Function.Arguments);
      }
      if (!base::TrimSpace(call.Function.Parameters).empty()) {
        acc.fragments.push_back(call.Function.Parameters);
      }
    }
  };
  for (std::string_view payload : payloads) {
    auto parts = decodeChunk(payload);
    if (!parts) continue;
    auto& [delta, message] = *parts;
    out.content += delta.content;
    out.content += message.content;
    out.reasoning += delta.reasoning;
    out.reasoning += message.reasoning;
    takeCalls(delta.calls);
    takeCalls(message.calls);
  }
  for (std::int64_t index : order) {
    Accumulator& acc = accs[index];
    toolCall call;
    call.ID = acc.id;
    call.Type = acc.type;
    call.Function.Name = acc.name;
    call.Function.Arguments = mergeArgFragments(acc.fragments);
    out.calls.push_back(std::move(call));
  }
  for (auto& call : unindexed) out.calls.push_back(std::move(call));
  return out;
}

std::string buildToolCallSSE(std::string_view content, const std::vector<toolCall>& calls,
                             std::string_view model) {
  Json delta = {{"role", "assistant"}};
  if (!content.empty()) delta["content"] = std::string(content);
  std::string finish = "stop";
  if (!calls.empty()) {
    Json list = Json::array();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const toolCall& c = calls[i];
      std::string args = base::rawjson::DecodeString(c.Function.Arguments).value_or(c.Function.Arguments);
      list.push_back({{"index", i},
                      {"id", c.ID.empty() ? fmt::format("call_nimbo_{}", i) : c.ID},
                      {"type", "function"},
                      {"function", {{"name", c.Function.Name}, {"arguments", std::move(args)}}}});
    }
    delta["tool_calls"] = std::move(list);
    finish = "tool_calls";
  }
  const std::string model_name = model.empty() ? "lemonade" : std::string(model);
  auto chunk = [&](Json d, Json f) {
    return Json{{"id", "chatcmpl-nimbo-norm"},
                {"object", "chat.completion.chunk"},
                {"model", model_name},
                {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)},
                                              {"finish_reason", std::move(f)}}})}};
  };
  return "data: " + base::WireJSON(chunk(std::move(delta), nullptr)) + "\n\n" + "data: " +
         base::WireJSON(chunk(Json::object(), finish)) + "\n\n" + "data: [DONE]\n\n";
}

NormalizedSSE NormalizeCompletionSSE(std::string_view body, const ToolNameSet& toolNames,
                                     std::string_view model) {
  Reassembled r = reassemble(body);
  NormalizedMessage m = NormalizeAssistantMessage(r.content, r.reasoning, r.calls, toolNames);
  return {buildToolCallSSE(m.content, m.calls, model), m.stats, std::move(r)};
}

bool normalizeCompletionStream(net::ResponseWriter& w, net::BodyReader& upstream, respTee& tee,
                               const ToolNameSet& toolNames, std::string_view model,
                               base::Logger& logger, Reassembled* decoded) {
  (void)w.Write(": nimbo buffering tool turn — please wait\n\n");
  w.Flush();
  std::string body;
  char buf[65536];
  for (;;) {
    auto n = upstream.Read(buf, sizeof buf);
    if (!n) {
      base::Logf("lemonade adapter: read response for normalize: {}", n.error());
      break;
    }
    if (*n == 0) break;
    body.append(buf, *n);
  }
  tee.Write(body);
  NormalizedSSE result = NormalizeCompletionSSE(body, toolNames, model);
  if (decoded != nullptr) *decoded = std::move(result.decoded);
  const repairStats& s = result.stats;
  const bool changed = s.args > 0 || s.inline_ > 0 || s.reasoning > 0 || s.hallucinated > 0;
  if (s.kept == 0 && streamHasToolParseError(body)) {
    logger.Printf("adapter: normalizer recovered no call from a parse-error turn -> graceful "
                  "retry tail (model={})",
                  model);
    for (const auto& event : recoveryStreamEvents(model)) (void)w.Write(event);
    (void)w.Write("data: [DONE]\n\n");
    return true;
  }
  if (!changed) {
    (void)w.Write(body);
    return false;
  }
  logger.Printf("adapter: tool-call normalizer repaired turn model={} (args={} inline={} "
                "reasoning={} hallucinated={} kept={}) -> clean SSE",
                model, s.args, s.inline_, s.reasoning, s.hallucinated, s.kept);
  (void)w.Write(result.stream);
  return true;
}

std::string decodedSummary(const respTee& tee, const Reassembled* decoded) {
  std::optional<Reassembled> own;
  const Reassembled& r = decoded != nullptr ? *decoded : own.emplace(reassemble(tee.buf()));
  // The tee holds only the answer's start; a caller's decode had all of it.
  const bool cut = decoded == nullptr && tee.buf().size() < tee.total();
  if (r.content.empty() && r.reasoning.empty() && r.calls.empty()) return "";
  std::string names = "[";
  for (std::size_t i = 0; i < r.calls.size(); ++i) {
    if (i > 0) names += ' ';
    names += r.calls[i].Function.Name;
  }
  names += "]";
  return fmt::format("reasoning({}B)={} tool_calls={} content({}B)={}{}", r.reasoning.size(),
                     base::Quote(capRunes(r.reasoning, 1500)), names, r.content.size(),
                     base::Quote(capRunes(r.content, 4000)),
                     cut ? " [buffer truncated — raise NIMBO_RES_PREVIEW_MAX]" : "");
}

}  // namespace lemonade
