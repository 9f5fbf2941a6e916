/*
 * Turns a chat answer, given as one JSON object or as SSE data lines, into one joined message and,
 * where its tool calls need it, into a short replacement stream. ChunkReader decodes one payload
 * at a time, reassemble joins the texts and gathers call pieces by index, and
 * NormalizeCompletionSSE passes the result through NormalizeAssistantMessage to buildToolCallSSE.
 * normalizeCompletionStream reads upstream to its end before sending more than a comment, since
 * relaying, repairing or replacing depends on the whole answer. Texts read from a chunk are views
 * into the payload or a string arena, so both must stay alive while those views are used.
 */
#include "lemonade/adapter/stream_repair.h"

#include <deque>
#include <map>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text_format.h"
#include "base/utf8.h"
#include "lemonade/adapter/parse_error.h"
#include "base/raw_json.h"
#include "base/strings.h"

namespace lemonade {
namespace {

using Json = nlohmann::json;

// The part of one choice that reassembly reads. The texts point into the
// chunk, or into the reader's arena where they had to be decoded.
struct ChoicePart {
  std::string_view content;
  std::string_view reasoning;
  std::vector<toolCall> calls;
};
using Parts = std::pair<ChoicePart, ChoicePart>;  // delta, message

namespace rawjson = base::rawjson;
using End = std::optional<std::size_t>;

// A member's value as read: `bad` when it holds a type the decode refuses.
template <class T>
struct Slot {
  T value{};
  // Kept apart from a walk's nullopt: broken JSON makes the whole read fail, while a wrong type is
  // only noted, so a later member of the same name can still reset the slot.
  // {"content":1,"content":"b"} therefore reads as "b".
  bool bad = false;
};

// A member name as a typed decode matches it: exactly or in another case.
bool named(std::string_view name, std::string_view key) {
  // ASCII case folding never changes a length, so unequal sizes settle the answer before any
  // letters are compared.
  return name.size() == key.size() && (name == key || base::EqualFoldASCII(name, key));
}

// One pass over a chunk that reads it as a typed decode of the whole chunk
// would: names in any letter case, the last member of a repeated name (so
// each one replaces what an earlier one left), every choice checked, the
// whole payload valid JSON. Each byte is scanned once and plain texts are
// not copied: a chunk per token is most of what a streamed answer costs
// to read.
class ChunkReader {
 public:
  // `arena` keeps the texts that had to be decoded; it must outlive them.
  explicit ChunkReader(std::deque<std::string>& arena) : arena_(arena) {}

  // The first choice's delta and message, or nullopt when the chunk does
  // not decode or has no choices.
  std::optional<Parts> Read(std::string_view payload) {
    // Every position the helpers take or return is an offset into this payload, and plain texts in
    // the result point into its bytes.
    s_ = payload;
    Choices choices;
    const auto walked = rawjson::WalkObject(s_, 0, [&](std::string_view name, std::size_t at) -> End {
      if (!named(name, "choices")) return rawjson::SkipValue(s_, at);
      return readChoices(at, choices);
    });
    // A walk that ends well may still leave text behind the object, so {...} x is refused here.
    // Names count only in objects that are walked: an undecodable name inside a skipped value does
    // not fail the chunk.
    if (!walked || !walked->names_decoded || rawjson::detail::SkipSpace(s_, walked->end) != s_.size()) {
      return std::nullopt;
    }
    // An empty array leaves has_first false, so it ends like a missing "choices".
    if (!choices.seen || choices.bad || !choices.has_first) return std::nullopt;
    return std::move(choices.first);
  }

 private:
  struct Choices {
    Parts first;
    bool has_first = false;
    bool seen = false;
    bool bad = false;
  };

  // Compares the exact span, so `end` has to be the value's own end as SkipValue gives it.
  bool nullAt(std::size_t pos, std::size_t end) const { return s_.substr(pos, end - pos) == "null"; }

  // A value of a type the reader refuses, unless it is null.
  End refuseUnlessNull(std::size_t pos, bool& bad) const {
    const End end = rawjson::SkipValue(s_, pos);
    if (end && !nullAt(pos, *end)) bad = true;
    return end;
  }

  // A member that holds text or null.
  End readText(std::size_t pos, Slot<std::string_view>& slot) {
    // Clearing the slot first is what makes the last member win: "a" followed by null leaves an
    // empty text, not "a".
    slot = {};
    const auto literal = rawjson::ScanString(s_, pos);
    if (!literal) return refuseUnlessNull(pos, slot.bad);
    if (literal->plain) {
      slot.value = literal->inner;
    } else if (auto value = rawjson::LiteralValue(*literal)) {
      // A deque keeps references to its elements valid when it grows at the end, so views handed
      // out earlier survive. A vector could move short strings and leave those views dangling.
      slot.value = arena_.emplace_back(std::move(*value));
    } else {
      // The literal is closed but its text does not decode, so the walk can go on past it while
      // the chunk is refused.
      slot.bad = true;
    }
    return literal->end;
  }

  // "tool_calls": null, or an array of records and nulls.
  End readCalls(std::size_t pos, Slot<std::vector<toolCall>>& slot) {
    slot = {};
    if (pos >= s_.size() || s_[pos] != '[') return refuseUnlessNull(pos, slot.bad);
    return rawjson::WalkArray(s_, pos, [&](std::size_t at) -> End {
      const End end = rawjson::SkipValue(s_, at);
      if (!end) return end;
      if (nullAt(at, *end)) {
        // A null entry still takes a place as an empty call. It has no index, so reassemble lists
        // it after the indexed ones.
        slot.value.emplace_back();
      } else if (auto call = decodeToolCallRecord(s_.substr(at, *end - at))) {
        slot.value.push_back(std::move(*call));
      } else {
        // One refused record spoils the list, but the walk continues so that the rest of the array
        // is still checked as JSON.
        slot.bad = true;
      }
      return end;
    });
  }

  // "delta" or "message": null, or content, reasoning_content, tool_calls.
  End readPart(std::size_t pos, Slot<ChoicePart>& slot) {
    slot = {};
    if (pos >= s_.size() || s_[pos] != '{') return refuseUnlessNull(pos, slot.bad);
    // Collected in locals of this object, so a repeated "delta" replaces the earlier one whole
    // instead of merging members with it.
    Slot<std::string_view> content, reasoning;
    Slot<std::vector<toolCall>> calls;
    const auto walked = rawjson::WalkObject(s_, pos, [&](std::string_view name, std::size_t at) -> End {
      if (named(name, "content")) return readText(at, content);
      if (named(name, "reasoning_content")) return readText(at, reasoning);
      if (named(name, "tool_calls")) return readCalls(at, calls);
      return rawjson::SkipValue(s_, at);
    });
    if (!walked) return std::nullopt;
    // Any refused member refuses the part, and through readChoices the chunk, unless a later
    // member of the same name replaces the part.
    slot.bad = !walked->names_decoded || content.bad || reasoning.bad || calls.bad;
    slot.value = {content.value, reasoning.value, std::move(calls.value)};
    return walked->end;
  }

  // "choices": a non-empty array of objects and nulls.
  End readChoices(std::size_t pos, Choices& choices) {
    choices = {};
    choices.seen = true;
    // null too is refused: a chunk without choices says nothing.
    if (pos >= s_.size() || s_[pos] != '[') {
      choices.bad = true;
      return rawjson::SkipValue(s_, pos);
    }
    return rawjson::WalkArray(s_, pos, [&](std::size_t at) -> End {
      if (at >= s_.size() || s_[at] != '{') {
        // Claims the first place, so in [null,{"delta":{"content":"a"}}] the second choice is
        // checked but not read, and the text is empty. A number or string gets here too, but then
        // the array is marked bad.
        choices.has_first = true;  // a null choice: nothing to read
        return refuseUnlessNull(at, choices.bad);
      }
      Slot<ChoicePart> delta, message;
      const auto walked = rawjson::WalkObject(s_, at, [&](std::string_view name, std::size_t p) -> End {
        if (named(name, "delta")) return readPart(p, delta);
        if (named(name, "message")) return readPart(p, message);
        return rawjson::SkipValue(s_, p);
      });
      if (!walked) return std::nullopt;
      // Applies to later choices as well: a wrong type in the second one refuses a chunk whose
      // first choice is fine.
      if (!walked->names_decoded || delta.bad || message.bad) choices.bad = true;
      if (!choices.has_first) {
        choices.first = {std::move(delta.value), std::move(message.value)};
        choices.has_first = true;
      }
      return walked->end;
    });
  }

  std::deque<std::string>& arena_;
  std::string_view s_;
};

// One indexed call while its pieces arrive: a later non-empty id, type or name replaces the
// earlier one, while argument pieces are only appended.
struct Accumulator {
  std::string id, type, name;
  std::vector<std::string> fragments;
};

// Cuts `s` to its first `max` code points, appending "…" when it was cut.
std::string capRunes(std::string_view s, std::size_t max) {
  // Counts code points but advances by bytes, so a multi-byte character is never split. With max
  // 2, "héllo" stops at byte 3 and gives "hé…".
  std::size_t i = 0;
  for (std::size_t n = 0; n < max && i < s.size(); ++n) i += base::DecodeRune(s, i).length;
  // A text of exactly `max` code points ends here and gets no ellipsis.
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "…";
}

}  // namespace

// Trimming the line first removes the \r of a CRLF ending, and the space after the colon is
// optional. The result is a view into `line`.
std::optional<std::string_view> parseSSEData(std::string_view line) {
  line = base::TrimSpace(line);
  if (line.size() <= 4 || !line.starts_with("data:")) return std::nullopt;
  const std::string_view payload = base::TrimSpace(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  return payload;
}

std::optional<std::string> firstChoiceText(std::string_view payload) {
  std::deque<std::string> arena;
  auto parts = ChunkReader(arena).Read(payload);
  if (!parts) return std::nullopt;
  const auto& [delta, message] = *parts;
  // Formatting copies the texts, which must happen before the local arena goes away.
  return fmt::format("{}{}{}{}", delta.content, message.content, delta.reasoning, message.reasoning);
}

std::ptrdiff_t indexToolCallMarker(std::string_view text) {
  std::ptrdiff_t best = -1;
  for (std::string_view marker : toolCallMarkers) {
    const auto at = text.find(marker);
    // Every marker is tried, because list order is not text order: a later marker may stand
    // earlier in the text and lower `best`.
    if (at != std::string_view::npos && (best < 0 || static_cast<std::ptrdiff_t>(at) < best)) {
      best = static_cast<std::ptrdiff_t>(at);
    }
  }
  return best;
}

std::string mergeArgFragments(const std::vector<std::string>& fragments) {
  if (fragments.empty()) return "";
  // Fragments are raw JSON, so a lone object such as {"x":1} is kept as it is. A lone string goes
  // through the decode and encode below.
  if (fragments.size() == 1 && !base::TrimSpace(fragments[0]).starts_with('"')) {
    return fragments[0];
  }
  std::string joined;
  for (const auto& f : fragments) {
    // Strings add their decoded text and other values their raw text: "{\"k\":" followed by
    // {"v":2} joins to {"k":{"v":2}. The join is not checked to be complete JSON before it is
    // encoded as one string.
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
  // A body that opens with a brace is one whole JSON answer and is read as a single payload;
  // otherwise it is split into lines.
  if (base::TrimSpace(body).starts_with('{')) {
    payloads.push_back(body);
  } else {
    while (!body.empty()) {
      const auto lf = body.find('\n');
      if (auto payload = parseSSEData(body.substr(0, lf))) payloads.push_back(*payload);
      // The last line may lack a newline. Without this break npos + 1 would wrap to 0,
      // remove_prefix would drop nothing and the loop would not end.
      if (lf == std::string_view::npos) break;
      body.remove_prefix(lf + 1);
    }
  }

  Reassembled out;
  std::map<std::int64_t, Accumulator> accs;
  // The map finds a call by index but sorts its keys; this list keeps the order of first
  // appearance, so indexes 1 then 0 come out as 1, 0.
  std::vector<std::int64_t> order;
  std::vector<toolCall> unindexed;
  auto takeCalls = [&](std::vector<toolCall>& calls) {
    for (auto& call : calls) {
      if (!call.Index) {
        // Without an index there is nothing to join later pieces to, so the call is taken as
        // complete.
        unindexed.push_back(std::move(call));
        continue;
      }
      auto [it, fresh] = accs.try_emplace(*call.Index);
      if (fresh) order.push_back(*call.Index);
      Accumulator& acc = it->second;
      // Only non-empty values replace, since a later piece that carries just arguments would
      // otherwise wipe the id and name.
      if (!call.ID.empty()) acc.id = call.ID;
      if (!call.Type.empty()) acc.type = call.Type;
      if (!call.Function.Name.empty()) acc.name = call.Function.Name;
      // The raw text of a JSON string keeps its quotes, so a piece holding a single space is not
      // blank here and is kept.
      if (!base::TrimSpace(call.Function.Arguments).empty()) {
        acc.fragments.push_back(call.Function.Arguments);
      }
      if (!base::TrimSpace(call.Function.Parameters).empty()) {
        acc.fragments.push_back(call.Function.Parameters);
      }
    }
  };
  std::deque<std::string> arena;
  ChunkReader reader(arena);
  for (std::string_view payload : payloads) {
    auto parts = reader.Read(payload);
    // A payload that does not decode is passed over and the ones after it still count.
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
    // The rebuilt call gets no Index; its place in out.calls stands for it.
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
      // Arguments must go out as text. A JSON string is decoded to the text it holds, and anything
      // else, such as an object, is sent as its raw JSON.
      std::string args = base::rawjson::DecodeString(c.Function.Arguments).value_or(c.Function.Arguments);
      // Calls are renumbered by position, which also keeps the ids made up for calls without one
      // distinct from each other.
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
  // The first chunk carries the whole turn with a null finish_reason; the second has an empty
  // delta and the reason, "tool_calls" or "stop".
  return "data: " + base::WireJSON(chunk(std::move(delta), nullptr)) + "\n\n" + "data: " +
         base::WireJSON(chunk(Json::object(), finish)) + "\n\n" + "data: [DONE]\n\n";
}

NormalizedSSE NormalizeCompletionSSE(std::string_view body, const ToolNameSet& toolNames,
                                     std::string_view model) {
  // The reassembled answer is moved into the result last, after the message has been derived from
  // it. The stream is built even when the caller then relays the original body.
  Reassembled r = reassemble(body);
  NormalizedMessage m = NormalizeAssistantMessage(r.content, r.reasoning, r.calls, toolNames);
  return {buildToolCallSSE(m.content, m.calls, model), m.stats, std::move(r)};
}

bool normalizeCompletionStream(net::ResponseWriter& w, net::BodyReader& upstream, respTee& tee,
                               const ToolNameSet& toolNames, std::string_view model,
                               base::Logger& logger, Reassembled* decoded) {
  (void)w.Write(": nimbo buffering tool turn — please wait\n\n");
  // Flushed before the reads below block, so the client gets bytes during the wait; SSE clients
  // ignore lines that begin with a colon.
  w.Flush();
  std::string body;
  char buf[65536];
  for (;;) {
    auto n = upstream.Read(buf, sizeof buf);
    if (!n) {
      // A failed read ends the loop but not the turn: what arrived so far is still decoded and
      // sent.
      base::Logf("lemonade adapter: read response for normalize: {}", n.error());
      break;
    }
    if (*n == 0) break;
    body.append(buf, *n);
  }
  // The tee receives the upstream answer, not the comment line or a repaired stream.
  tee.Write(body);
  NormalizedSSE result = NormalizeCompletionSSE(body, toolNames, model);
  // Done before the branches so that each return path fills it; after the move only the stats and
  // the stream of `result` are used.
  if (decoded != nullptr) *decoded = std::move(result.decoded);
  const repairStats& s = result.stats;
  const bool changed = s.args > 0 || s.inline_ > 0 || s.reasoning > 0 || s.hallucinated > 0;
  // Tested before `changed`, so a parse-error turn without a usable call gets the retry tail even
  // if nothing was repaired. One kept call is enough to skip it.
  if (s.kept == 0 && streamHasToolParseError(body)) {
    logger.Printf("adapter: normalizer recovered no call from a parse-error turn -> graceful "
                  "retry tail (model={})",
                  model);
    for (const auto& event : recoveryStreamEvents(model)) (void)w.Write(event);
    (void)w.Write("data: [DONE]\n\n");
    return true;
  }
  // Relays the upstream bytes themselves rather than the re-encoded stream, so an untouched turn
  // keeps its original chunks.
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
  // `own` stores a local decode for as long as `r` refers to it, and stays empty when the caller's
  // decode is used.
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
  // The sizes count the full texts in bytes while the quoted texts are capped in code points, so a
  // size can exceed what is shown.
  return fmt::format("reasoning({}B)={} tool_calls={} content({}B)={}{}", r.reasoning.size(),
                     base::Quote(capRunes(r.reasoning, 1500)), names, r.content.size(),
                     base::Quote(capRunes(r.content, 4000)),
                     cut ? " [buffer truncated — raise NIMBO_RES_PREVIEW_MAX]" : "");
}

}  // namespace lemonade
