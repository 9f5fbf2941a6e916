#include "lemonade/adapter/line_reader.h"

namespace lemonade {

base::Result<std::optional<std::string>> LineReader::Next() {
  for (;;) {
    const auto lf = pending_.find('\n', scanned_);
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf + 1);
      pending_.erase(0, lf + 1);
      scanned_ = 0;
      return std::optional<std::string>(std::move(line));
    }
    scanned_ = pending_.size();
    if (ended_) {
      if (pending_.empty()) return std::optional<std::string>();
      std::string last = std::move(pending_);
      pending_.clear();
      scanned_ = 0;
      return std::optional<std::string>(std::move(last));
    }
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
