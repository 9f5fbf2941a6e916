// One streamed answer event as a model server writes it, for the
// benchmarks' upstreams.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace benchsupport {

// "data: {...delta content...}\n\n"
inline std::string ContentEvent(std::string_view content) {
  return fmt::format(
      "data: {{\"choices\":[{{\"delta\":{{\"content\":\"{}\"}},\"index\":0}}],\"object\":\"chat.completion.chunk\"}}\n\n",
      content);
}

}  // namespace benchsupport
