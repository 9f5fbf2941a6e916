// A TLS stream of the Windows build: a Schannel session over a connected
// socket, with the surface of Asio's ssl::stream that the client uses
// (a handshake, reads and writes, asynchronous and trying), so that
// Beast reads an answer through it as through the OpenSSL stream of the
// Linux build. One operation in each direction at a time, as HTTP/1.1
// exchanges do. Internal to the net module.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/asio.h"
#include "net/win32/schannel.h"

namespace net::detail {

class SchannelStream {
 public:
  using executor_type = tcp::socket::executor_type;

  SchannelStream(tcp::socket& socket, std::shared_ptr<SchannelCredentials> credentials, std::string host)
      : socket_(socket), session_(std::move(credentials), std::move(host)) {}

  executor_type get_executor() { return socket_.get_executor(); }
  const SchannelSession& session() const { return session_; }

  // done(error_code): the handshake and the certificate's check.
  template <typename Handler>
  auto async_handshake(Handler&& handler) {
    return asio::async_compose<Handler, void(boost::system::error_code)>(HandshakeOp{*this}, handler, socket_);
  }

  template <typename Buffers, typename Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(ReadOp<Buffers>{*this, buffers},
                                                                                     handler, socket_);
  }

  template <typename Buffers, typename Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(WriteOp<Buffers>{*this, buffers},
                                                                                     handler, socket_);
  }

  // Without waiting: what is decrypted or can be from bytes the
  // (non-blocking) socket already holds; would_block when none.
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      if (auto taken = takePlain(buffers, ec)) return *taken;
      if (!session_.Outgoing().empty()) {  // an answer to the server first: the asynchronous read sends it
        ec = asio::error::would_block;
        return 0;
      }
      // No asynchronous read is under way while this one tries.
      const std::size_t n = socket_.read_some(asio::buffer(receiving_), ec);
      if (ec) return 0;
      session_.Received({receiving_.data(), n});
    }
  }

 private:
  // How many decrypted bytes went into `buffers`, or 0 with `ec` at the
  // session's end or failure; nullopt when more bytes must come from the
  // socket first.
  template <typename Buffers>
  std::optional<std::size_t> takePlain(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (session_.Plain().empty() && session_.Decrypt() == SchannelSession::Step::kFailed) {
      ec = asio::error::connection_aborted;
      return 0;
    }
    std::string& plain = session_.Plain();
    if (!plain.empty()) {
      const std::size_t copied = asio::buffer_copy(buffers, asio::buffer(plain));
      plain.erase(0, copied);
      return copied;
    }
    if (session_.Ended()) {
      ec = asio::error::eof;
      return 0;
    }
    return std::nullopt;
  }

  // Sends what the session wants sent, then calls back into `self`.
  template <typename Self>
  void sendOutgoing(Self& self) {
    sending_ = std::move(session_.Outgoing());
    session_.Outgoing().clear();
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = std::move(self)](boost::system::error_code ec, std::size_t) mutable { self(ec, 0); });
  }

  // Reads what the socket has into the session, then calls back.
  template <typename Self>
  void receive(Self& self) {
    socket_.async_read_some(asio::buffer(receiving_),
                            [this, self = std::move(self)](boost::system::error_code ec, std::size_t n) mutable {
                              if (!ec) session_.Received({receiving_.data(), n});
                              self(ec, 0);
                            });
  }

  struct HandshakeOp {
    SchannelStream& s;
    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
      if (ec) return self.complete(ec);
      if (!s.session_.Outgoing().empty()) return s.sendOutgoing(self);
      const SchannelSession::Step step = s.session_.Handshake();
      if (step == SchannelSession::Step::kFailed) return self.complete(asio::error::access_denied);
      if (!s.session_.Outgoing().empty()) return s.sendOutgoing(self);  // then on from here
      if (step == SchannelSession::Step::kDone) return self.complete({});
      s.receive(self);
    }
  };

  template <typename Buffers>
  struct ReadOp {
    SchannelStream& s;
    Buffers buffers;
    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
      if (ec) return self.complete(ec, 0);
      if (!s.session_.Outgoing().empty()) return s.sendOutgoing(self);
      // (An answer the session owes the server goes with the next
      // operation, which sends it first.)
      if (auto taken = s.takePlain(buffers, ec)) return self.complete(ec, *taken);
      if (!s.session_.Outgoing().empty()) return s.sendOutgoing(self);
      s.receive(self);
    }
  };

  template <typename Buffers>
  struct WriteOp {
    SchannelStream& s;
    Buffers buffers;
    std::size_t taken = 0;
    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
      if (ec) return self.complete(ec, 0);
      if (taken > 0) return self.complete({}, taken);
      std::string plain(std::min<std::size_t>(asio::buffer_size(buffers), kMaxWrite), '\0');
      taken = asio::buffer_copy(asio::buffer(plain), buffers);
      if (taken == 0) return self.complete({}, 0);
      if (auto sealed = s.session_.Encrypt(plain); !sealed) return self.complete(asio::error::connection_aborted, 0);
      s.sendOutgoing(self);
    }
  };

  static constexpr std::size_t kMaxWrite = 64 * 1024;

  tcp::socket& socket_;
  SchannelSession session_;
  std::string sending_;                 // the bytes of the write under way
  std::array<char, 16 * 1024> receiving_{};  // the read under way fills it
};

}  // namespace net::detail
