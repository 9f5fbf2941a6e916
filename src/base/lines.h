// Cutting a child's output, which arrives in arbitrary chunks, into lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace base {

enum class LineBreak {
  // Every CR or LF ends a token: progress bars redraw with a bare CR, so
  // "a\r\n" gives "a" then "".
  kCROrLF,
  // Only LF ends a line; a CR right before it is dropped.
  kLF,
};

// Buffers a stream and hands each completed line to `emit`. One instance
// per stream; lines of any length.
class LineSplitter {
 public:
  using Emit = std::function<void(std::string_view)>;
  explicit LineSplitter(LineBreak rule) : rule_(rule) {}
  void Feed(std::string_view chunk, const Emit& emit);
  // Emits what is left when not empty.
  void Finish(const Emit& emit);

 private:
  LineBreak rule_;
  std::string pending_;
};

}  // namespace base
