/*
 * Turns a chat request body into the one to forward by editing a single parsed document in place.
 * The steps run in a fixed order, and a step that changes something adds a phrase to a list. That
 * list decides the outcome: if it is empty the original bytes go on, otherwise the document is
 * serialised once and the phrases are logged.
 */
#include "lemonade/adapter/chat_request.h"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.h"
#include "lemonade/adapter/switches.h"

namespace lemonade {

ChatRewriteSteps ChatRewriteStepsFromSwitches(bool keepTools) {
  return {.keepTools = keepTools,
          .stripToolHistory = stripToolHistoryEnabled(),
          .stripKeep = stripToolHistoryKeep(),
          .neutralizeToolAdvert = neutralizeToolAdvertEnabled(),
          .capabilityHint = capabilityHintEnabled()};
}

StreamAndModel requestStreamAndModelDoc(const Json& doc) {
  StreamAndModel out;
  // A value of another type counts as absent: "stream": "true" or 1 leaves the flag false.
  if (const Json* s = FindMemberFold(doc, "stream"); s != nullptr && s->is_boolean()) {
    out.stream = s->get<bool>();
  }
  if (const Json* m = FindMemberFold(doc, "model"); m != nullptr && m->is_string()) {
    out.model = m->get<std::string>();
  }
  return out;
}

StreamAndModel RequestStreamAndModel(std::string_view body) {
  auto doc = ParseObject(body);
  return doc ? requestStreamAndModelDoc(*doc) : StreamAndModel{};
}

ChatRequest PrepareChatRequest(std::string body, const ChatRewriteSteps& steps, base::Logger* logger) {
  ChatRequest out;
  auto doc = ParseObject(body);
  if (!doc) {
    // The parse stops at the depth bound; only then is the text scanned.
    out.tooDeep = base::JSONDeeperThan(body);
    // The stream flag, model, tool names and first-turn flag keep their defaults here, since there
    // is no document to read them from.
    if (!out.tooDeep) out.body = std::move(body);
    return out;
  }
  // What each step did, for the one log line.
  std::vector<std::string> done;
  if (normalizeDoc(*doc, steps.keepTools)) done.emplace_back("normalized");
  if (steps.stripToolHistory) {
    if (const StripCounts c = stripOldToolHistoryDoc(*doc, steps.stripKeep); c.acted()) {
      done.push_back(fmt::format("stripped old tool history (keep={} round(s)): removed {} result msg(s), "
                                 "trimmed {} old tool-call turn(s)",
                                 steps.stripKeep, c.removed, c.trimmed));
    }
  }
  if (steps.neutralizeToolAdvert) {
    const AdvertOutcome advert = neutralizeToolAdvertDoc(*doc);
    if (advert == AdvertOutcome::kReplaced) done.emplace_back("neutralized OpenClaw tool-advert in system prompt");
    if (advert == AdvertOutcome::kMissingInToolFreeTurn) logMissingAdvert(logger);
  }
  if (steps.capabilityHint) {
    if (const auto hint = injectCapabilityHintDoc(*doc)) {
      done.push_back(fmt::format("injected capability hint (tools={}, web={}, search={})", hint->tools, hint->web,
                                 hint->search));
    }
  }
  // Read after the steps, so these facts describe the edited document and not the incoming one.
  out.streamAndModel = requestStreamAndModelDoc(*doc);
  out.toolNames = requestToolNamesDoc(*doc);
  out.firstTurn = isFirstSessionTurnDoc(*doc);
  // A step that edits the document must add to done, or its edit is dropped here.
  if (done.empty()) {
    out.body = std::move(body);
    return out;
  }
  out.body = base::WireJSON(*doc);
  // body has not been moved from on this path, so its size is still the incoming one; an edit that
  // keeps the length leaves rewrote false.
  out.rewrote = out.body.size() != body.size();
  if (logger != nullptr) {
    logger->Printf("adapter: rewrote request {}B -> {}B: {}", body.size(), out.body.size(), fmt::join(done, "; "));
  }
  return out;
}

}  // namespace lemonade
