// The tool-free guard on a long answer: 1 MB of text in 4,000 stream lines,
// none of which trips or holds. The guard's checks are incremental, so the
// cost per byte stays flat however long the answer grows.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lemonade/adapter/toolfree_guard.h"
#include "testing/http_doubles.h"

namespace {

std::string longAnswer(int lines, std::size_t bytes_per_line) {
  const std::string prose =
      "The weather service said the morning would be clear (mostly) and the "
      "afternoon windy; bring a light jacket, and check again before leaving. ";
  std::string stream;
  for (int i = 0; i < lines; ++i) {
    std::string text;
    while (text.size() < bytes_per_line) text += prose;
    text.resize(bytes_per_line);
    stream += "data: " +
              nlohmann::json{{"choices", {{{"delta", {{"content", text}}}, {"index", 0}}}}}.dump() +
              "\n\n";
  }
  return stream + "data: [DONE]\n\n";
}

void BM_GuardLongAnswer(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::size_t text_bytes = 1'000'000 / static_cast<std::size_t>(lines);
  const std::string stream = longAnswer(lines, text_bytes);
  for (auto _ : state) {
    testsupport::StringBody upstream(stream);
    testsupport::CollectingWriter w;
    lemonade::respTee tee(65536);
    const bool changed = lemonade::guardToolFreeStream(w, upstream, tee, "m", R"({"messages":[]})",
                                                       base::Logger::Discard());
    if (changed || w.out.size() != stream.size()) state.SkipWithError("the guard changed the answer");
    benchmark::DoNotOptimize(w.out.data());
  }
  state.counters["text_bytes"] = static_cast<double>(text_bytes * static_cast<std::size_t>(lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_GuardLongAnswer)->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
