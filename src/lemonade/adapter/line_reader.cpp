#include "lemonade/adapter/line_reader.h"

#include <algorithm>

namespace lemonade {

bool LineReader::Ready() {
  if (pending_.find('\n', std::max(start_, scanned_)) != std::string::npos) return true;
  scanned_ = pending_.size();
  return ended_;
}

base::Result<std::optional<std::string>> LineReader::Next() {
  for (;;) {
    const auto lf = pending_.find('\n', std::max(start_, scanned_));
    if (lf != std::string::npos) {
      std::string line = pending_.substr(start_, lf + 1 - start_);
      start_ = lf + 1;
      return std::optional<std::string>(std::move(line));
    }
    scanned_ = pending_.size();
    if (ended_) {
      if (start_ == pending_.size()) return std::optional<std::string>();
      std::string last = pending_.substr(start_);
      pending_.clear();
      start_ = scanned_ = 0;
      return std::optional<std::string>(std::move(last));
    }
    // Lines handed out leave the buffer only here, once per read, so a
    // read of many short lines costs one move, not one per line.
    pending_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    char buf[65536];
    auto n = body_.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      ended_ = true;
    } else {
      pending_.append(buf, *n);
    }
  }
}

}  // namespace lemonade
