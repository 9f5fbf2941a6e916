/*
 * Turns one assistant message into cleaned text and a uniform list of tool calls.
 * NormalizeAssistantMessage takes the structured calls first, then adds those that
 * extractInlineToolCalls finds in the content, and searches the reasoning only if there are still
 * none. Extraction runs in a fixed order, where each step removes what it consumed before the next
 * one looks: think blocks, tagged JSON, function blocks, one bare JSON object. The calls it
 * returns have all passed through normalizeOneCall, so their arguments are a JSON string literal,
 * whatever form the model wrote.
 */
#include "lemonade/adapter/toolcall_parse.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "base/raw_json.h"
#include "lemonade/whitelist.h"

namespace lemonade {
namespace {

constexpr std::string_view kToolCallOpen = "<tool_call>";
constexpr std::string_view kToolCallClose = "</tool_call>";
constexpr std::string_view kFunctionOpen = "<function=";
constexpr std::string_view kFunctionClose = "</function>";
constexpr std::string_view kParamOpen = "<parameter=";
constexpr std::string_view kParamClose = "</parameter>";

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

bool isNull(std::string_view raw) { return raw == "null"; }

// An absent field leaves out untouched, so it stays empty, while an explicit null arrives as the
// text "null". The result is true in both cases, which lets the call sit in the same condition as
// the typed reads in decodeFunc.
bool readRaw(const std::vector<base::rawjson::Member>& members, std::string_view field,
             std::string& out) {
  if (const auto* m = base::rawjson::FindMember(members, field)) out = std::string(m->raw);
  return true;
}

std::optional<toolCallFunc> decodeFunc(std::string_view text) {
  auto members = base::rawjson::ObjectMembers(text);
  if (!members) return std::nullopt;
  toolCallFunc fn;
  if (!base::rawjson::ReadStringMember(*members, "name", fn.Name) || !readRaw(*members, "arguments", fn.Arguments) ||
      !readRaw(*members, "parameters", fn.Parameters)) {
    return std::nullopt;
  }
  return fn;
}

}  // namespace

std::optional<toolCall> decodeToolCallRecord(std::string_view text) {
  auto members = base::rawjson::ObjectMembers(text);
  if (!members) return std::nullopt;
  toolCall call;
  if (!base::rawjson::ReadStringMember(*members, "id", call.ID) || !base::rawjson::ReadStringMember(*members, "type", call.Type)) {
    return std::nullopt;
  }
  // A null index or function counts as absent, but a value of the wrong type fails the whole
  // record. That failure is what sends toolCallFromJSON on to the flat form.
  if (const auto* index = base::rawjson::FindMember(*members, "index"); index != nullptr && !isNull(index->raw)) {
    // Parsing runs without exceptions: malformed text gives a discarded value, which is not an
    // integer either. So "1" in quotes, 1.0 and broken text are rejected by the same check.
    const auto v = nlohmann::json::parse(index->raw, nullptr, false);
    if (!v.is_number_integer()) return std::nullopt;
    call.Index = v.get<std::int64_t>();
  }
  if (const auto* fn = base::rawjson::FindMember(*members, "function"); fn != nullptr && !isNull(fn->raw)) {
    auto decoded = decodeFunc(fn->raw);
    if (!decoded) return std::nullopt;
    call.Function = std::move(*decoded);
  }
  return call;
}

namespace {

bool offered(const ToolNameSet& names, std::string_view name) {
  return names.find(name) != names.end();
}

}  // namespace

bool modelNeedsToolCallRepair(std::string_view model) {
  const auto slash = model.rfind('/');
  return NeedsToolCallRepair(slash == std::string_view::npos ? model : model.substr(slash + 1));
}

// Blocks do not nest: each opening tag pairs with the first closing tag after it. An opening tag
// without a closing one drops the rest of the text, and a closing tag with no opening before it
// stays.
std::string stripThinkBlocks(std::string_view text) {
  std::string out(text);
  for (;;) {
    const auto open = out.find("<think>");
    if (open == std::string::npos) return out;
    const auto close = out.find("</think>", open);
    if (close == std::string::npos) return out.substr(0, open);
    out.erase(open, close + std::string_view("</think>").size() - open);
  }
}

// Finds the object by counting braces and does not check that it is valid JSON. The returned view
// points into text, so it must be used before text changes. Without any "{" next equals from; with
// an unclosed object it is the text size.
JSONObjectSpan firstJSONObject(std::string_view text, std::size_t from) {
  const auto start = text.find('{', from);
  if (start == std::string_view::npos) return {{}, from, false};
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string and expose the braces
        // after it.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // The scan starts on a "{", so depth is at least 1 here and can't go negative. For
      // {"b":{"c":1}} the first "}" lowers depth from 2 to 1 and the second one returns.
      if (depth == 1) return {text.substr(start, i + 1 - start), i + 1, true};
      --depth;
    }
  }
  return {{}, text.size(), false};
}

// Gives the arguments as plain text, one layer of string quoting removed: "{\"a\":1}" becomes
// {"a":1}. Objects and arrays are compacted, and blank or null becomes {}. The result need not be
// valid JSON, since text that can't be decoded or compacted comes back merely trimmed.
std::string coerceArgumentsToString(std::string_view raw) {
  const std::string_view t = base::TrimSpace(raw);
  if (t.empty() || t == "null") return "{}";
  if (t.front() == '"') {
    if (auto s = base::rawjson::DecodeString(t)) return *s;
  }
  if (auto compact = base::rawjson::Compact(t)) return *compact;
  return std::string(t);
}

// Arguments win over Parameters, which are used only when Arguments is blank. Unquoting and then
// encoding means that {"a":1} and the string "{\"a\":1}" both end as "{\"a\":1}", so arguments
// that were already a string gain no second layer.
toolCall normalizeOneCall(toolCall call) {
  std::string_view source = call.Function.Arguments;
  if (base::TrimSpace(source).empty() && !call.Function.Parameters.empty()) {
    source = call.Function.Parameters;
  }
  call.Function.Arguments = base::rawjson::EncodeString(coerceArgumentsToString(source));
  if (call.Type.empty()) call.Type = "function";
  // Cleared only now, because source may be a view of this string until the arguments are encoded.
  call.Function.Parameters.clear();
  return call;
}

// Tries the record with a nested function first, then the flat form with the name at the top
// level. {"index":"1","name":"read"} fails as a record because its index is a string, yet succeeds
// as flat, where index is not read. The flat form carries over neither id nor type; the type is
// filled in by normalizeOneCall.
std::optional<toolCall> toolCallFromJSON(std::string_view text) {
  if (auto call = decodeToolCallRecord(text); call && !call->Function.Name.empty()) {
    return normalizeOneCall(std::move(*call));
  }
  auto fn = decodeFunc(text);
  if (!fn || fn->Name.empty()) return std::nullopt;
  toolCall call;
  call.Function = std::move(*fn);
  return normalizeOneCall(std::move(call));
}

std::map<std::string, std::string> parseQwenParams(std::string_view body) {
  std::map<std::string, std::string> params;
  std::size_t pos = 0;
  for (;;) {
    const auto open = body.find(kParamOpen, pos);
    if (open == std::string_view::npos) return params;
    const auto gt = body.find('>', open + kParamOpen.size());
    if (gt == std::string_view::npos) return params;
    std::string key = trimmed(body.substr(open + kParamOpen.size(), gt - open - kParamOpen.size()));
    const auto close = body.find(kParamClose, gt + 1);
    if (close == std::string_view::npos) {
      params[std::move(key)] = trimmed(body.substr(gt + 1));
      return params;
    }
    params[std::move(key)] = trimmed(body.substr(gt + 1, close - gt - 1));
    pos = close + kParamClose.size();
  }
}

std::pair<std::string, std::vector<toolCall>> parseQwenFunctionBlocks(std::string_view input) {
  std::string text(input);
  std::vector<toolCall> calls;
  for (;;) {
    const auto open = text.find(kFunctionOpen);
    if (open == std::string::npos) break;
    const auto gt = text.find('>', open + kFunctionOpen.size());
    // An opening without ">" has no complete name, so it and the text after it stay as they are.
    if (gt == std::string::npos) break;
    toolCall call;
    call.Type = "function";
    call.Function.Name =
        trimmed(std::string_view(text).substr(open + kFunctionOpen.size(), gt - open - kFunctionOpen.size()));
    const auto close = text.find(kFunctionClose, gt + 1);
    const std::size_t body_end = close == std::string::npos ? text.size() : close;
    nlohmann::json args = nlohmann::json::object();
    for (auto& [k, v] : parseQwenParams(std::string_view(text).substr(gt + 1, body_end - gt - 1))) {
      // Each value is stored as a string, so a parameter of 5 becomes "5" and not a number.
      args[k] = v;
    }
    // This is still a plain JSON object; extractInlineToolCalls has normalizeOneCall wrap it into
    // a string literal.
    call.Function.Arguments = base::WireJSON(args);
    calls.push_back(std::move(call));
    const std::size_t cut_end = close == std::string::npos ? text.size() : close + kFunctionClose.size();
    // Removing the block lets the next search start from the beginning and find the following
    // block, and it ensures that the loop ends.
    text.erase(open, cut_end - open);
  }
  // Wrapper tags go only when a block was parsed, so a stray tag in ordinary text survives.
  if (!calls.empty()) {
    for (std::string_view tag : {kToolCallOpen, kToolCallClose}) {
      for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, at)) {
        text.erase(at, tag.size());
      }
    }
  }
  return {trimmed(text), std::move(calls)};
}

std::pair<std::string, std::vector<toolCall>> extractInlineToolCalls(std::string_view input,
                                                                     const ToolNameSet& toolNames) {
  std::string text = stripThinkBlocks(input);
  std::vector<toolCall> calls;

  // Tagged JSON calls. A tag whose function block comes before any "{"
  // wraps a Qwen function block, not JSON: reading the block's first JSON
  // parameter value as the call would lose the call, so such a tag is left
  // for the function-block step.
  std::size_t cursor = 0;
  for (;;) {
    const auto tag = text.find(kToolCallOpen, cursor);
    if (tag == std::string::npos) break;
    const auto fn = text.find(kFunctionOpen, tag);
    const auto brace = text.find('{', tag);
    if (fn != std::string::npos && (brace == std::string::npos || fn < brace)) {
      cursor = tag + kToolCallOpen.size();
      continue;
    }
    const JSONObjectSpan obj = firstJSONObject(text, tag);
    // No complete object follows, so this tag and the text after it stay.
    if (!obj.found) break;
    if (auto call = toolCallFromJSON(obj.text)) calls.push_back(std::move(*call));
    const auto close = text.find(kToolCallClose, obj.next);
    const std::size_t cut_end = close == std::string::npos ? obj.next : close + kToolCallClose.size();
    // The block is cut even when it did not decode into a call: x <tool_call>{"foo":1}</tool_call>
    // y leaves x and y with two spaces between them. Cutting comes after decoding because obj.text
    // is a view into text.
    text.erase(tag, cut_end - tag);
    cursor = tag;
  }

  auto [rest, blocks] = parseQwenFunctionBlocks(text);
  text = std::move(rest);
  for (auto& call : blocks) calls.push_back(normalizeOneCall(std::move(call)));

  // Bare JSON is the weakest sign of a call, so it counts only when nothing else was found and its
  // name was offered. Only the first object is tried, and other JSON stays part of the answer.
  if (calls.empty() && !toolNames.empty()) {
    const JSONObjectSpan obj = firstJSONObject(text, 0);
    if (obj.found) {
      if (auto call = toolCallFromJSON(obj.text); call && offered(toolNames, call->Function.Name)) {
        // Copied because obj.text views the string that erase changes. The object starts at the
        // first "{" in text, so the search finds that same place.
        const std::string exact(obj.text);
        text.erase(text.find(exact), exact.size());
        calls.push_back(std::move(*call));
      }
    }
  }
  return {trimmed(text), std::move(calls)};
}

NormalizedMessage NormalizeAssistantMessage(std::string_view content, std::string_view reasoning,
                                            const std::vector<toolCall>& calls,
                                            const ToolNameSet& toolNames) {
  NormalizedMessage out;
  for (const auto& call : calls) {
    const std::string_view args = base::TrimSpace(call.Function.Arguments);
    // Counted before normalising, since afterwards every argument is a string literal and the
    // difference is gone.
    if (!args.empty() && (args.front() == '{' || args.front() == '[')) ++out.stats.args;
    out.calls.push_back(normalizeOneCall(call));
  }
  auto [text, inline_calls] = extractInlineToolCalls(content, toolNames);
  out.content = std::move(text);
  out.stats.inline_ = static_cast<int>(inline_calls.size());
  for (auto& c : inline_calls) out.calls.push_back(std::move(c));

  // This comes before the filter below, so a call in the content to a tool that was not offered
  // still keeps the reasoning from being searched. Only the calls are taken from the reasoning;
  // its text never joins the content.
  if (out.calls.empty() && !reasoning.empty()) {
    out.calls = extractInlineToolCalls(reasoning, toolNames).second;
    out.stats.reasoning = static_cast<int>(out.calls.size());
  }
  // An empty set of names turns the filter off instead of dropping every call.
  if (!toolNames.empty()) {
    const auto before = out.calls.size();
    std::erase_if(out.calls, [&](const toolCall& c) { return !offered(toolNames, c.Function.Name); });
    out.stats.hallucinated = static_cast<int>(before - out.calls.size());
  }
  out.stats.kept = static_cast<int>(out.calls.size());
  return out;
}

}  // namespace lemonade
