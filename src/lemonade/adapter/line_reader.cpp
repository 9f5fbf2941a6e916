#include "lemonade/adapter/line_reader.h"

#include <algorithm>

namespace lemonade {

namespace {
constexpr std::size_t kReadSize = 65536;
}  // namespace

bool LineReader::Ready() {
  if (pending_.find('\n', std::max(start_, scanned_)) != std::string::npos) return true;
  scanned_ = pending_.size();
  return ended_;
}

base::Result<bool> LineReader::readMore() {
  // Lines handed out leave the buffer only here, once per read, so a
  // read of many short lines costs one move, not one per line.
  pending_.erase(0, start_);
  scanned_ -= std::min(scanned_, start_);
  start_ = 0;
  const std::size_t kept = pending_.size();
  base::Result<std::size_t> got = 0;
  // The read lands in the buffer itself, not in a copy on the way.
  pending_.resize_and_overwrite(kept + kReadSize, [&](char* data, std::size_t) {
    got = body_.Read(data + kept, kReadSize);
    return kept + (got ? *got : 0);
  });
  if (!got) return std::unexpected(got.error());
  if (*got == 0) ended_ = true;
  return *got != 0;
}

std::optional<std::string_view> LineReader::take(std::size_t end) {
  const std::string_view piece(pending_.data() + start_, end - start_);
  start_ = end;
  scanned_ = std::max(scanned_, start_);
  return piece;
}

base::Result<std::optional<std::string_view>> LineReader::Next() { return nextPiece(false); }

base::Result<std::optional<std::string_view>> LineReader::Lines() { return nextPiece(true); }

base::Result<std::optional<std::string_view>> LineReader::nextPiece(bool all_lines) {
  for (;;) {
    // Only bytes not yet scanned can hold a line feed that was not handed out.
    const std::size_t from = std::max(start_, scanned_);
    const std::string_view unscanned = std::string_view(pending_).substr(from);
    const auto lf = all_lines ? unscanned.rfind('\n') : unscanned.find('\n');
    if (lf != std::string_view::npos) return take(from + lf + 1);
    scanned_ = pending_.size();
    if (ended_) {
      if (start_ == pending_.size()) return std::optional<std::string_view>();
      return take(pending_.size());
    }
    if (auto more = readMore(); !more) return std::unexpected(more.error());
  }
}

}  // namespace lemonade
