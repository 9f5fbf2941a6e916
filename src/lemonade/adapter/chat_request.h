// A chat request as the adapter forwards it: the body after the rewriting
// steps, parsed once and written once (only when a step acted), and the
// facts the answer paths need, read from the same parse. Pure apart from
// logging; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log.h"
#include "lemonade/adapter/rewrite.h"

namespace lemonade {

// Which rewriting steps run (normalising always does).
struct ChatRewriteSteps {
  bool keepTools = false;
  bool stripToolHistory = false;
  std::int64_t stripKeep = 1;
  bool neutralizeToolAdvert = false;
  bool capabilityHint = false;
};
// The steps the NIMBO_* switches turn on.
ChatRewriteSteps ChatRewriteStepsFromSwitches(bool keepTools);

struct StreamAndModel {
  bool stream = false;
  std::string model;
};
// The request's stream flag and model (typed reads, any letter case).
StreamAndModel RequestStreamAndModel(std::string_view body);
StreamAndModel requestStreamAndModelDoc(const Json& doc);

struct ChatRequest {
  std::string body;        // what goes upstream
  bool rewrote = false;    // the body's length changed
  StreamAndModel streamAndModel;
  ToolNameSet toolNames;   // RequestToolNames of the forwarded body
  bool firstTurn = false;  // isFirstSessionTurn of the forwarded body
  // The body nests deeper than base::kMaxJSONDepth: it is refused, never
  // forwarded (body is then empty).
  bool tooDeep = false;
};

// The steps applied to `body` in their order; a body that is no JSON
// object, or that no step changes, goes on byte for byte, unless it nests
// too deep (tooDeep). One log line
// names what the steps did.
ChatRequest PrepareChatRequest(std::string body, const ChatRewriteSteps& steps, base::Logger* logger);

}  // namespace lemonade
