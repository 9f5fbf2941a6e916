#include "testing/tls_front.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace testsupport {

// What the front's relays count, read by the test's thread.
struct RelayCounts {
  std::atomic<int> resumed{0};
  std::atomic<long> relayed{0};
};

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Output is discarded, so the failure names the command alone. Aborts because ADD_FAILURE does not
// stop the caller, which would go on without its certificates.
void openssl(const std::string& args) {
  const std::string cmd = "openssl " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "failed: " << cmd;
    std::abort();
  }
}

// One relayed connection: TLS from the client, plain to the backend, both
// directions pumped on the front's one thread.
struct Relay : std::enable_shared_from_this<Relay> {
  Relay(tcp::socket client, ssl::context& ctx, asio::io_context& ioc)
      : tls(std::move(client), ctx), plain(ioc) {}
  ssl::stream<tcp::socket> tls;
  tcp::socket plain;
  std::array<char, 65536> up{};
  std::array<char, 65536> down{};
  RelayCounts* counts_ = nullptr;  // the front's, which outlives the loop

  void Start(tcp::endpoint backend, RelayCounts& counts) {
    auto self = shared_from_this();
    counts_ = &counts;
    tls.async_handshake(ssl::stream_base::server, [self, backend](boost::system::error_code ec) {
      if (ec) return;
      if (SSL_session_reused(self->tls.native_handle()) == 1) ++self->counts_->resumed;
      self->plain.async_connect(backend, [self](boost::system::error_code cec) {
        if (cec) return;
        self->plain.set_option(tcp::no_delay(true));
        self->clientToBackend();
        self->backendToClient();
      });
    });
  }
  void clientToBackend() {
    auto self = shared_from_this();
    tls.async_read_some(asio::buffer(up), [self](boost::system::error_code ec, std::size_t n) {
      if (ec) {
        boost::system::error_code ignored;
        self->plain.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->counts_->relayed += static_cast<long>(n);
      asio::async_write(self->plain, asio::buffer(self->up, n), [self](boost::system::error_code wec, std::size_t) {
        if (!wec) self->clientToBackend();
      });
    });
  }
  void backendToClient() {
    auto self = shared_from_this();
    plain.async_read_some(asio::buffer(down), [self](boost::system::error_code ec, std::size_t n) {
      if (ec) {
        self->tls.async_shutdown([self](boost::system::error_code) {});
        return;
      }
      asio::async_write(self->tls, asio::buffer(self->down, n), [self](boost::system::error_code wec, std::size_t) {
        if (!wec) self->backendToClient();
      });
    });
  }
};

}  // namespace

// Makes two self-signed authorities. The first signs both server certificates; the second signs
// neither, so a client trusting only the second must reject them. The elsewhere certificate has
// the same signer as the server's but names another host.
TestCA MakeTestCA(const std::string& dir) {
  TestCA ca{dir + "/ca.pem",       dir + "/server.pem",    dir + "/server.key",
            dir + "/other-ca.pem", dir + "/elsewhere.pem", dir + "/elsewhere.key"};
  const std::string key = dir + "/ca.key";
  openssl(fmt::format("req -x509 -newkey rsa:2048 -nodes -keyout {} -out {} -days 2 -subj /CN=TestCA", key,
                      ca.ca_cert));
  openssl(fmt::format("req -x509 -newkey rsa:2048 -nodes -keyout {}/other.key -out {} -days 2 -subj /CN=OtherCA",
                      dir, ca.other_ca_cert));
  const auto sign = [&](const std::string& name, const std::string& alt, const std::string& cert,
                        const std::string& server_key) {
    openssl(fmt::format("req -newkey rsa:2048 -nodes -keyout {} -out {}/{}.csr -subj /CN={}", server_key, dir, name,
                        name));
    // x509 -req does not copy extensions from the request by default, so the alternative names are
    // passed in a file at signing.
    const std::string ext = fmt::format("{}/{}.ext", dir, name);
    if (FILE* f = std::fopen(ext.c_str(), "w")) {
      std::fputs(("subjectAltName=" + alt + "\n").c_str(), f);
      std::fclose(f);
    }
    openssl(fmt::format("x509 -req -in {}/{}.csr -CA {} -CAkey {} -CAcreateserial -out {} -days 2 -extfile {}",
                        dir, name, ca.ca_cert, key, cert, ext));
  };
  sign("localhost", "IP:127.0.0.1,DNS:localhost", ca.server_cert, ca.server_key);
  sign("elsewhere.test", "DNS:elsewhere.test", ca.elsewhere_cert, ca.elsewhere_key);
  return ca;
}

struct TLSFront::Impl {
  asio::io_context ioc;
  ssl::context ctx{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  tcp::endpoint backend;
  RelayCounts counts;
  std::atomic<int> accepted{0};
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      ++accepted;
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Relay>(std::move(socket), ctx, ioc)->Start(backend, counts);
      accept();
    });
  }
};

TLSFront::TLSFront(const std::string& cert, const std::string& key, int backend_port)
    : impl_(std::make_unique<Impl>()) {
  impl_->ctx.use_certificate_chain_file(cert);
  impl_->ctx.use_private_key_file(key, ssl::context::pem);
  // OpenSSL resumes a session only if its session id context matches this one; 3 is the length of
  // the string in bytes.
  SSL_CTX_set_session_id_context(impl_->ctx.native_handle(), reinterpret_cast<const unsigned char*>("tnd"), 3);
  impl_->backend = tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(backend_port));
  const tcp::endpoint listen(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(listen.protocol());
  impl_->acceptor.bind(listen);
  impl_->acceptor.listen();
  // An accept must be pending before the thread starts, since run() returns as soon as there is no
  // work.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

TLSFront::~TLSFront() {
  // stop() makes run() return without waiting for open relays; the join then ensures that no
  // handler still uses Impl when it is destroyed.
  impl_->ioc.stop();
  impl_->thread.join();
}

int TLSFront::Port() const { return impl_->acceptor.local_endpoint().port(); }
int TLSFront::Resumed() const { return impl_->counts.resumed.load(); }
int TLSFront::Accepted() const { return impl_->accepted.load(); }
long TLSFront::RelayedToBackend() const { return impl_->counts.relayed.load(); }

}  // namespace testsupport
