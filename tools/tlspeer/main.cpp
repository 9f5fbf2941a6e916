// tls-peer: a server behind HTTPS with a test CA, for a client that cannot
// make one itself (the Windows build's tests under Wine, which start this
// Linux program). It makes the CA and two certificates in a folder of its
// own, serves TLS with each (one naming 127.0.0.1 and localhost, one
// naming elsewhere.test) before a plain HTTP server, and says, on its
// standard output or, given a URL, in a POST to it (Wine hands a Linux
// program no standard handles of the Windows side)
//   plain PORT        the plain HTTP server
//   https PORT        TLS with the certificate for 127.0.0.1 and localhost
//   elsewhere PORT    TLS with the certificate for elsewhere.test
// followed by the CA's certificate and then another CA's (PEM), then
// "ready". The server answers "you asked for PATH with BODY"; /stream with
// 50,000 bytes written in parts; /counts with "accepted N resumed M" of the
// first TLS front; /quit ends the program, as does a minute without a
// request (a client that died never asks). Its folder goes with it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "net/client.h"
#include "net/server.h"
#include "testing/tls_front.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "tls-peer-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("tls-peer: a folder of its own");
    return 1;
  }
  const std::string dir = pattern;
  int status = 0;
  {
    const testsupport::TestCA ca = testsupport::MakeTestCA(dir);
    std::atomic<bool> quit{false};
    std::atomic<std::chrono::steady_clock::rep> last{std::chrono::steady_clock::now().time_since_epoch().count()};
    std::atomic<testsupport::TLSFront*> counted{nullptr};
    auto server = net::Server::Listen("127.0.0.1", 0, [&](net::Request& req, net::ResponseWriter& w) {
      last = std::chrono::steady_clock::now().time_since_epoch().count();
      if (req.Path() == "/stream") {
        for (int i = 0; i < 50; ++i) (void)w.Write(std::string(1000, static_cast<char>('a' + i % 26)));
        return;
      }
      if (req.Path() == "/counts" && counted.load()) {
        net::WritePlainText(w, 200, fmt::format("accepted {} resumed {}", counted.load()->Accepted(),
                                                counted.load()->Resumed()));
        return;
      }
      if (req.Path() == "/quit") quit = true;
      net::WritePlainText(w, 200, "you asked for " + std::string(req.Path()) + " with " + req.body);
    });
    if (!server) {
      std::fprintf(stderr, "tls-peer: %s\n", server.error().Message().c_str());
      status = 1;
    } else {
      testsupport::TLSFront front(ca.server_cert, ca.server_key, (*server)->Port());
      testsupport::TLSFront elsewhere(ca.elsewhere_cert, ca.elsewhere_key, (*server)->Port());
      counted = &front;
      const std::string said =
          fmt::format("plain {}\nhttps {}\nelsewhere {}\n{}{}ready\n", (*server)->Port(), front.Port(), elsewhere.Port(),
                      base::ReadFile(ca.ca_cert).value_or(""), base::ReadFile(ca.other_ca_cert).value_or(""));
      if (argc > 1) {
        auto told = net::Fetch({.method = "POST", .url = argv[1], .body = said, .timeout = 10s});
        if (!told) std::fprintf(stderr, "tls-peer: %s\n", told.error().Message().c_str());
        if (!told) quit = true;
      } else {
        std::fputs(said.c_str(), stdout);
        std::fflush(stdout);
      }
      const auto idle = [&] {
        const auto since = std::chrono::steady_clock::now().time_since_epoch().count() - last.load();
        return std::chrono::steady_clock::duration(since) > 60s;
      };
      while (!quit && !idle()) std::this_thread::sleep_for(50ms);
      // The answer to /quit goes out before the servers stop.
      std::this_thread::sleep_for(200ms);
      counted = nullptr;
    }
  }
  std::filesystem::remove_all(dir, ec);
  return status;
}
