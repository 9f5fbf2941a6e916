/*
 * Edits chat request bodies in two layers. The functions ending in Doc change a parsed document in
 * place and report what they did; the text functions parse, call them, and serialise again only
 * when that report shows a change, since serialising would alter spacing and key order even in an
 * untouched body. Tool names are read afresh from the document at each step, so dropping "tools"
 * in normalizeDoc first makes the later advert and hint steps treat the turn as tool-free.
 */
#include "lemonade/adapter/rewrite.h"

#include "base/json.h"
#include "base/utf8.h"

namespace lemonade {
namespace {

// Callers format their line before this null test, so a null logger suppresses only the output.
void logTo(base::Logger* logger, std::string_view line) {
  if (logger != nullptr) logger->Print(line);
}

// The object test comes first so that a stray number or null among the messages simply counts as
// having no such role.
bool hasRole(const Json& msg, std::string_view role) {
  return msg.is_object() && StringMember(msg, "role") == role;
}

// The first message with role "system", or nullptr.
Json* firstSystemMessage(Json& doc) {
  auto it = doc.find("messages");
  if (it == doc.end() || !it->is_array()) return nullptr;
  for (auto& msg : *it) {
    // The pointer leads into the document's own array, so edits through it change the request, and
    // it is void once "messages" is replaced or resized.
    if (hasRole(msg, "system")) return &msg;
  }
  return nullptr;
}

}  // namespace

// A test pins this text at 481 bytes and the next one at 378, so a change of wording must change
// the number there as well.
std::string CapabilityHintA() {
  return "[Tolvane Nimbo Drovet] You currently have NO tools enabled: you cannot "
         "read or edit files, run programs, or search the web. If the user asks for "
         "something that needs those — editing or running files, or current/online "
         "information such as weather, news, or prices — do not guess or invent an "
         "answer. Instead, briefly tell them, in their own language, to open Tolvane "
         "Nimbo Drovet, go to Settings, switch \"Assistant mode\" to \"Full agent\" and "
         "turn on \"Web search\", then ask again.";
}

std::string CapabilityHintB() {
  return "[Tolvane Nimbo Drovet] You can read/edit files and run programs, but you "
         "have NO web access. If the user asks for current or online information "
         "(weather, news, prices, or anything that needs the internet), do not guess "
         "or invent an answer. Instead, briefly tell them, in their own language, to "
         "open Tolvane Nimbo Drovet, go to Settings, and turn on \"Web search\", then "
         "ask again.";
}

// The address is spliced in from its constant, and a test checks the words on both sides of it,
// including the spaces.
std::string CapabilityHintC() {
  return "[Tolvane Nimbo Drovet] You have a web_fetch tool (and web_search too if a "
         "search key is configured). For current or online information use these web "
         "tools — do NOT run exec/shell commands (curl, Invoke-WebRequest, wget), which "
         "return garbled, unreadable output, and do NOT try to read a local file (there "
         "is no local weather or news file). For weather, call web_fetch on a keyless "
         "URL such as " +
         std::string(kWeatherExampleURL) +
         " (JSON — replace the city; read the temperature from "
         "current_condition[0].temp_C). For other current info, use web_search if it is "
         "available, otherwise web_fetch the most relevant URL.";
}

std::optional<std::string> flattenTextBlocks(const Json& blocks) {
  std::string text;
  // A flag is used instead of testing for empty text, because a first block with empty text still
  // needs its separator: "" and "b" give "\nb".
  bool first = true;
  for (const auto& block : blocks) {
    if (!block.is_object() || StringMember(block, "type") != "text") {
      // One image or malformed block rejects the whole list, so the caller leaves the message as
      // it was rather than losing that block.
      return std::nullopt;
    }
    if (!first) text += '\n';
    text += StringMember(block, "text");
    first = false;
  }
  return text;
}

// Expects an object at the top level. The result is true if any of the four edits took place, and
// the text form relies on it to decide whether to serialise.
bool normalizeDoc(Json& doc, bool keepTools) {
  bool changed = false;
  if (auto msgs = doc.find("messages"); msgs != doc.end() && msgs->is_array()) {
    for (auto& msg : *msgs) {
      if (!msg.is_object()) continue;
      auto content = msg.find("content");
      if (content == msg.end() || !content->is_array()) continue;
      // An empty list also flattens, to an empty string, and counts as a change.
      if (auto text = flattenTextBlocks(*content)) {
        *content = std::move(*text);
        changed = true;
      }
    }
  }
  if (doc.contains("tools") && !keepTools) {
    doc.erase("tools");
    changed = true;
  }
  if (doc.contains("store")) {
    doc.erase("store");
    changed = true;
  }
  if (auto mct = doc.find("max_completion_tokens"); mct != doc.end()) {
    // An explicit max_tokens wins: 512 in the newer field and 100 in max_tokens leave 100. The
    // copy must come before the erase, which destroys the value that mct refers to.
    if (!doc.contains("max_tokens")) doc["max_tokens"] = *mct;
    doc.erase("max_completion_tokens");
    changed = true;
  }
  return changed;
}

std::string NormalizeChatBody(std::string_view body, base::Logger* logger, bool keepTools) {
  auto doc = ParseObject(body);
  if (!doc || !normalizeDoc(*doc, keepTools)) return std::string(body);
  std::string out = base::WireJSON(*doc);
  logTo(logger, fmt::format("lemonade adapter: rewrote body {}B -> {}B", body.size(), out.size()));
  return out;
}

// Works in three passes: find the positions of the tool-call rounds, collect the call ids of all
// but the newest `keep` rounds, then rebuild the message list without the old calls and their
// results. Counts of zero mean that the document was not touched.
StripCounts stripOldToolHistoryDoc(Json& doc, std::int64_t keep) {
  StripCounts counts;
  auto msgs = doc.find("messages");
  if (msgs == doc.end() || !msgs->is_array() || msgs->empty()) return counts;

  // An assistant message whose "tool_calls" is absent, empty or not an array is ordinary text and
  // does not use up one of the kept rounds.
  auto isRound = [](const Json& m) {
    if (!hasRole(m, "assistant")) return false;
    auto calls = m.find("tool_calls");
    return calls != m.end() && calls->is_array() && !calls->empty();
  };
  std::vector<std::size_t> rounds;
  for (std::size_t i = 0; i < msgs->size(); ++i) {
    if (isRound((*msgs)[i])) rounds.push_back(i);
  }
  const auto count = static_cast<std::int64_t>(rounds.size());
  // Also covers a conversation without rounds when keep is 0. With 3 rounds, keep 3 or more stops
  // here, and keep 1 goes on with the 2 oldest.
  if (keep >= count) return counts;
  const std::size_t old_count = static_cast<std::size_t>(count - keep);
  std::set<std::size_t> old_rounds(rounds.begin(), rounds.begin() + static_cast<std::ptrdiff_t>(old_count));
  // Results are matched to their round by id, not by position, so other messages may stand between
  // a call and its result.
  std::set<std::string, std::less<>> old_ids;
  for (std::size_t pos : old_rounds) {
    for (const auto& call : (*msgs)[pos]["tool_calls"]) {
      if (!call.is_object()) continue;
      const std::string id = StringMember(call, "id");
      if (!id.empty()) old_ids.insert(id);
    }
  }

  Json kept = Json::array();
  for (std::size_t i = 0; i < msgs->size(); ++i) {
    Json& msg = (*msgs)[i];
    if (hasRole(msg, "tool")) {
      const std::string id = StringMember(msg, "tool_call_id");
      // A result without an id cannot be tied to an old round and is kept.
      if (!id.empty() && old_ids.contains(id)) {
        ++counts.removed;
        continue;
      }
    }
    if (old_rounds.contains(i)) {
      ++counts.trimmed;
      auto content = msg.find("content");
      // An old turn that also said something survives as plain text without its calls; one with
      // blank text is dropped whole. Content still held as a block list counts as no text here, so
      // normalizeDoc has to run earlier for such text to be kept. Both outcomes add to `trimmed`.
      if (content != msg.end() && content->is_string() &&
          !base::TrimSpace(content->get_ref<const std::string&>()).empty()) {
        msg.erase("tool_calls");
        kept.push_back(std::move(msg));
      }
      continue;
    }
    kept.push_back(std::move(msg));
  }
  // The loop has moved messages out of the old array, so the new one must take its place. That is
  // assured: past the early return there is at least one old round, and each adds to `trimmed`.
  if (counts.acted()) *msgs = std::move(kept);
  return counts;
}

std::string stripOldToolHistory(std::string_view body, std::int64_t keep,
                                base::Logger* logger) {
  auto doc = ParseObject(body);
  if (!doc) return std::string(body);
  const StripCounts counts = stripOldToolHistoryDoc(*doc, keep);
  if (!counts.acted()) return std::string(body);
  std::string out = base::WireJSON(*doc);
  logTo(logger, fmt::format("adapter: stripped old tool history (keep={} round(s)): removed {} "
                            "result msg(s), trimmed {} old tool-call turn(s), {}B -> {}B",
                            keep, counts.removed, counts.trimmed, body.size(), out.size()));
  return out;
}

// Cuts from the first anchor to the end of its line, then the "- " lines directly below it. Text
// before the anchor on the same line stays.
std::pair<std::string, bool> stripToolAdvert(std::string_view text) {
  const auto pos = text.find(kToolAdvertAnchor);
  if (pos == std::string_view::npos) return {std::string(text), false};
  std::string result(text.substr(0, pos));
  const auto line_end = text.find('\n', pos);
  if (line_end == std::string_view::npos) {
    return {result + std::string(kToolAdvertReplacement), true};
  }
  std::size_t i = line_end + 1;
  // The first line that is not a list item ends the cut, so a list further down the prompt is left
  // alone. An unterminated last item moves i to the end of the text.
  while (i < text.size() && text.substr(i).starts_with("- ")) {
    const auto next = text.find('\n', i);
    i = next == std::string_view::npos ? text.size() : next + 1;
  }
  result += kToolAdvertReplacement;
  // The line feed is put back only if text follows, so an advert that closes the prompt with a
  // line feed ends without one.
  if (i < text.size()) {
    result += '\n';
    result += text.substr(i);
  }
  return {result, true};
}

// Looks only at the first system message, and only if its content is a string. The other outcomes
// leave the document unchanged and tell the caller whether the absence deserves a warning.
AdvertOutcome neutralizeToolAdvertDoc(Json& doc) {
  auto msgs = doc.find("messages");
  if (msgs == doc.end() || !msgs->is_array() || msgs->empty()) return AdvertOutcome::kNoMessages;
  if (Json* system = firstSystemMessage(doc)) {
    auto content = system->find("content");
    if (content != system->end() && content->is_string()) {
      auto [text, replaced] = stripToolAdvert(content->get_ref<const std::string&>());
      if (replaced) {
        *content = std::move(text);
        return AdvertOutcome::kReplaced;
      }
    }
  }
  // A request with no system message at all also ends here.
  return toolNamesFromObj(doc).empty() ? AdvertOutcome::kMissingInToolFreeTurn : AdvertOutcome::kMissing;
}

void logMissingAdvert(base::Logger* logger) {
  logTo(logger,
        "adapter: tool-advert anchor not found in a no-tools turn (OpenClaw "
        "template may have changed?)");
}

std::string neutralizeToolAdvert(std::string_view body, base::Logger* logger) {
  auto doc = ParseObject(body);
  if (!doc) return std::string(body);
  const AdvertOutcome outcome = neutralizeToolAdvertDoc(*doc);
  if (outcome == AdvertOutcome::kReplaced) {
    std::string out = base::WireJSON(*doc);
    logTo(logger, fmt::format("adapter: neutralized OpenClaw tool-advert in system prompt "
                              "({}B -> {}B)",
                              body.size(), out.size()));
    return out;
  }
  // With tools on offer a missing anchor passes silently.
  if (outcome == AdvertOutcome::kMissingInToolFreeTurn) logMissingAdvert(logger);
  return std::string(body);
}

// Appends on every call without looking for an earlier hint, so it has to run once per request.
std::optional<HintFacts> injectCapabilityHintDoc(Json& doc) {
  const ToolNameSet names = toolNamesFromObj(doc);
  // The names form a set, so a tool listed twice counts once, and entries without a usable name do
  // not count.
  const HintFacts facts{.tools = names.size(),
                        .web = names.contains("web_fetch") || names.contains("web_search"),
                        .search = names.contains("web_search")};
  Json* system = firstSystemMessage(doc);
  if (system == nullptr) return std::nullopt;
  auto content = system->find("content");
  if (content == system->end() || !content->is_string()) return std::nullopt;
  // A non-empty "tools" array with no usable names still gets the tool-free hint.
  const std::string hint =
      names.empty() ? CapabilityHintA() : (facts.web ? CapabilityHintC() : CapabilityHintB());
  content->get_ref<std::string&>().append("\n\n").append(hint);
  return facts;
}

std::string injectCapabilityHint(std::string_view body, base::Logger* logger) {
  auto doc = ParseObject(body);
  if (!doc) return std::string(body);
  const auto facts = injectCapabilityHintDoc(*doc);
  if (!facts) return std::string(body);
  std::string out = base::WireJSON(*doc);
  logTo(logger, fmt::format("adapter: injected capability hint (tools={}, web={}, search={})",
                            facts->tools, facts->web, facts->search));
  return out;
}

// Matches member names through the folding lookup, skips null messages and null roles, and answers
// false on a wrong type. An empty list is not a first turn, while a message without a role does
// not prevent one.
bool isFirstSessionTurnDoc(const Json& doc) {
  const Json* msgs = FindMemberFold(doc, "messages");
  if (msgs == nullptr || msgs->is_null()) return false;
  if (!msgs->is_array() || msgs->empty()) return false;
  bool later_turn = false;
  for (const auto& msg : *msgs) {
    if (msg.is_null()) continue;
    if (!msg.is_object()) return false;
    const Json* role = FindMemberFold(msg, "role");
    if (role == nullptr || role->is_null()) continue;
    if (!role->is_string()) return false;
    const auto& r = role->get_ref<const std::string&>();
    if (r == "assistant" || r == "tool") later_turn = true;
  }
  return !later_turn;
}

bool isFirstSessionTurn(std::string_view body) {
  auto doc = ParseObject(body);
  return doc && isFirstSessionTurnDoc(*doc);
}

// Matches keys exactly and passes over bad entries one by one, so a single broken tool does not
// hide the others.
ToolNameSet toolNamesFromObj(const Json& obj) {
  ToolNameSet names;
  auto tools = obj.find("tools");
  if (tools == obj.end() || !tools->is_array()) return names;
  for (const auto& tool : *tools) {
    if (!tool.is_object()) continue;
    auto fn = tool.find("function");
    if (fn == tool.end() || !fn->is_object()) continue;
    auto name = fn->find("name");
    if (name != fn->end() && name->is_string() && !name->get_ref<const std::string&>().empty()) {
      names.insert(name->get<std::string>());
    }
  }
  return names;
}

// The strict reading: a wrong type anywhere discards the names already gathered, while null or
// absent members are only skipped. For a tool named "a" followed by the string "bad" this gives an
// empty set, where toolNamesFromObj gives "a".
ToolNameSet requestToolNamesDoc(const Json& doc) {
  ToolNameSet names;
  const Json* tools = FindMemberFold(doc, "tools");
  if (tools == nullptr || tools->is_null()) return names;
  if (!tools->is_array()) return {};
  for (const auto& tool : *tools) {
    if (tool.is_null()) continue;
    if (!tool.is_object()) return {};
    const Json* fn = FindMemberFold(tool, "function");
    if (fn == nullptr || fn->is_null()) continue;
    if (!fn->is_object()) return {};
    const Json* name = FindMemberFold(*fn, "name");
    if (name == nullptr || name->is_null()) continue;
    if (!name->is_string()) return {};
    if (!name->get_ref<const std::string&>().empty()) names.insert(name->get<std::string>());
  }
  return names;
}

ToolNameSet RequestToolNames(std::string_view body) {
  auto doc = ParseObject(body);
  return doc ? requestToolNamesDoc(*doc) : ToolNameSet{};
}

}  // namespace lemonade
