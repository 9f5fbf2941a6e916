// Splits a streamed body into lines as they arrive: each line keeps its
// line feed (the last one may lack it); lines of any length come whole.
// Holds at most one read and the line it ends in. One instance per body,
// on one thread.
#pragma once

#include <optional>
#include <string>

#include "net/http.h"

namespace lemonade {

class LineReader {
 public:
  explicit LineReader(net::BodyReader& body) : body_(body) {}
  // The next line, nullopt at the normal end, or the read error (the bytes
  // of an unfinished line are then lost to the caller, as with a cut body).
  base::Result<std::optional<std::string>> Next();
  // Whether Next can answer without reading: a whole line is buffered, or
  // the body has ended. A relay sends what it has before Next would wait.
  bool Ready();

 private:
  net::BodyReader& body_;
  std::string pending_;
  std::size_t start_ = 0;    // bytes of pending_ already handed out
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  bool ended_ = false;
};

}  // namespace lemonade
