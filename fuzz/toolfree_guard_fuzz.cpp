// libFuzzer target: the tool-free guard over arbitrary upstream bytes,
// read in pieces whose size the first byte picks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lemonade/adapter/toolfree_guard.h"
#include "testing/http_doubles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  testsupport::StringBody upstream(std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                                   piece);
  testsupport::CollectingWriter w;
  lemonade::respTee tee(4096);
  (void)lemonade::guardToolFreeStream(w, upstream, tee, "m",
                                      R"({"messages":[{"role":"user","content":"時間"}]})",
                                      base::Logger::Discard());
  return 0;
}
