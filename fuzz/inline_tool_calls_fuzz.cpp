// libFuzzer target: tool-call extraction over arbitrary model text. The
// first byte selects whether tools were offered.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lemonade/adapter/toolcall_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const lemonade::ToolNameSet offered = data[0] & 1 ? lemonade::ToolNameSet{"read", "exec"}
                                                    : lemonade::ToolNameSet{};
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto [rest, calls] = lemonade::extractInlineToolCalls(text, offered);
  (void)lemonade::NormalizeAssistantMessage(text, rest, calls, offered);
  return 0;
}
