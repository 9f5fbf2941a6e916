// The answers' log lines: each one written, in order, once Drain returns,
// however far the queue ran over its bound; and a worker again after that.
#include "lemonade/adapter/summary_log.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/support.h"

namespace lemonade {
namespace {

respTee answer(int i) {
  respTee tee(1 << 16);
  tee.Write("data: {\"choices\":[{\"delta\":{\"content\":\"answer " + std::to_string(i) + "\"}}]}\n\ndata: [DONE]\n\n");
  return tee;
}

TEST(SummaryLog, EveryLineIsWrittenByTheEndOfDrainAndTheWorkerComesBack) {
  testsupport::LogCapture log;
  SummaryLog summaries;
  // Four writers at once, far more than the queue holds.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) summaries.Add(base::ProcessLogger(), answer(w * 100 + i), std::nullopt);
    });
  }
  for (auto& t : writers) t.join();
  summaries.Drain();
  std::vector<std::string> lines = log.Messages();
  ASSERT_EQ(lines.size(), 100u);
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 25; ++i) {
      const std::string want = "=\"answer " + std::to_string(w * 100 + i) + "\"";
      EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(want)));
    }
  }
  summaries.Add(base::ProcessLogger(), answer(7), std::nullopt);
  summaries.Drain();
  ASSERT_EQ(log.Messages().size(), 101u);
  EXPECT_THAT(log.Messages().back(), ::testing::AllOf(::testing::StartsWith("adapter RES (68B total): reasoning(0B)="),
                                                      ::testing::EndsWith("content(8B)=\"answer 7\"")));
}

}  // namespace
}  // namespace lemonade
