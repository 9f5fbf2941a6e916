// libFuzzer target: reassembly and re-emission of arbitrary upstream
// answers (SSE streams or single JSON answers).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lemonade/adapter/stream_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)lemonade::reassemble(body);
  (void)lemonade::NormalizeCompletionSSE(body, lemonade::ToolNameSet{"read"}, "m");
  return 0;
}
