// An upstream for bench/proxy_table.sh that answers as a model server
// does: a streamed answer of N events, each event its own write. Any path
// and method.
//   sse_upstream PORT [EVENTS]
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "net/server.h"
#include "sse_event.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: sse_upstream PORT [EVENTS]\n", stderr);
    return 2;
  }
  const int events = argc > 2 ? std::atoi(argv[2]) : 2000;
  platform::PrepareTerminationWait();
  auto server = net::Server::Listen("127.0.0.1", std::atoi(argv[1]), [events](net::Request&, net::ResponseWriter& w) {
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
