// Splits a streamed body into lines as they arrive: each line keeps its
// line feed (the last one may lack it); lines of any length come whole.
// Holds at most one read and the line it ends in. One instance per body,
// on one thread. The views handed out point into the reader's buffer and
// stay valid until the next call of Next or Lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"

namespace lemonade {

class LineReader {
 public:
  explicit LineReader(net::BodyReader& body) : body_(body) {}
  // The next line, nullopt at the normal end, or the read error (the bytes
  // of an unfinished line are then lost to the caller, as with a cut body).
  base::Result<std::optional<std::string_view>> Next();
  // Every whole line buffered, as one view, reading when there is none;
  // at the end, the last line if it lacks its line feed. A relay that
  // treats a read's lines alike takes them in one piece this way.
  base::Result<std::optional<std::string_view>> Lines();
  // Whether Next can answer without reading: a whole line is buffered, or
  // the body has ended. A relay sends what it has before Next would wait.
  bool Ready();

 private:
  // Drops the lines handed out and appends one read; false at the end.
  base::Result<bool> readMore();
  // The next line, or every whole line buffered, as Next and Lines say.
  base::Result<std::optional<std::string_view>> nextPiece(bool all_lines);
  // Hands out pending_ from start_ up to `end`.
  std::optional<std::string_view> take(std::size_t end);

  net::BodyReader& body_;
  std::string pending_;
  std::size_t start_ = 0;    // bytes of pending_ already handed out
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  bool ended_ = false;
};

}  // namespace lemonade
