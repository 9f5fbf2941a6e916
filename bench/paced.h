// Events spaced out as a model sends them, each stamped with the moment
// its upstream wrote it (steady clock, shared by the processes of one
// machine), and the client that measures how long they take to arrive.
// Used in-process by adapter_bench and across processes by
// bench/proxy_table.sh (sse_upstream and paced_client).
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "net/client.h"
#include "net/http.h"
#include "sse_event.h"

namespace benchsupport {

inline long long SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes `events` events `gap` apart, each stamped as it leaves.
inline void WritePacedEvents(net::ResponseWriter& w, int events, std::chrono::milliseconds gap) {
  net::SetHeader(w.Header(), "Content-Type", "text/event-stream");
  for (int i = 0; i < events; ++i) {
    std::this_thread::sleep_for(gap);
    (void)w.Write(ContentEvent(fmt::format("{} ", SteadyNowNs())));
    w.Flush();
  }
  (void)w.Write("data: [DONE]\n\n");
}

// One streamed chat answer from `url`: the mean delay from each event's
// stamp to its arrival, in µs; -1 when nothing arrived.
inline double PacedDelayUs(const std::string& url) {
  auto resp = net::Do({.method = "POST",
                       .url = url,
                       .headers = {{"Content-Type", "application/json"}},
                       .body = R"({"model":"Gemma-4-E4B-it-GGUF","stream":true,"messages":[{"role":"user","content":"hi"}]})"});
  if (!resp) return -1;
  std::string pending;
  double sum = 0;
  int events = 0;
  char buf[65536];
  for (;;) {
    auto n = (*resp)->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    const long long now = SteadyNowNs();
    pending.append(buf, *n);
    for (auto at = pending.find("\"content\":\""); at != std::string::npos; at = pending.find("\"content\":\"")) {
      const long long sent = std::atoll(pending.c_str() + at + 11);
      sum += static_cast<double>(now - sent) / 1000.0;
      ++events;
      pending.erase(0, at + 11);
    }
  }
  return events == 0 ? -1 : sum / events;
}

}  // namespace benchsupport
