/*
 * Gathers bytes in pending_ across Feed calls until a break completes the line, so lines and CR LF
 * pairs may straddle chunks.
 */
#include "base/lines.h"

namespace base {

void LineSplitter::Feed(std::string_view chunk, const Emit& emit) {
  for (char c : chunk) {
    const bool ends = c == '\n' || (c == '\r' && rule_ == LineBreak::kCROrLF);
    if (!ends) {
      pending_ += c;
      continue;
    }
    if (rule_ == LineBreak::kLF && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    // The view points into pending_, which is cleared next, so emit must copy what it keeps.
    emit(pending_);
    pending_.clear();
  }
}

void LineSplitter::Finish(const Emit& emit) {
  if (!pending_.empty()) emit(pending_);
  pending_.clear();
}

}  // namespace base
