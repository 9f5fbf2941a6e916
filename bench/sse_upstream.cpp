// An upstream for bench/proxy_table.sh that answers as a model server
// does: a streamed answer of N events, each event its own write; with a
// gap, the events come that many milliseconds apart, each stamped with the
// moment it left (for paced_client). Any path and method.
//   sse_upstream PORT [EVENTS] [GAP_MS]
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "net/server.h"
#include "paced.h"
#include "platform/signals.h"
#include "sse_event.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: sse_upstream PORT [EVENTS] [GAP_MS]\n", stderr);
    return 2;
  }
  const int events = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int gap_ms = argc > 3 ? std::atoi(argv[3]) : 0;
  platform::PrepareTerminationWait();
  auto server = net::Server::Listen("127.0.0.1", std::atoi(argv[1]), [events, gap_ms](net::Request&, net::ResponseWriter& w) {
    if (gap_ms > 0) {
      benchsupport::WritePacedEvents(w, events, std::chrono::milliseconds(gap_ms));
      return;
    }
    net::SetHeader(w.Header(), "Content-Type", "text/event-stream");
    for (int i = 0; i < events; ++i) {
      (void)w.Write(benchsupport::ContentEvent(fmt::format("token {} ", i)));
    }
    (void)w.Write("data: [DONE]\n\n");
  });
  if (!server) {
    std::fprintf(stderr, "sse_upstream: %s\n", server.error().Message().c_str());
    return 1;
  }
  platform::WaitForTermination();
  return 0;
}
