#include "net/client.h"

#include <fmt/format.h>

#include "base/cancel.h"
#include "net/asio.h"
#include "net/io_wait.h"

namespace net {

using detail::RunOp;
using detail::WaitEnd;

namespace {

struct ParsedURL {
  std::string host;  // without brackets
  std::string port;
  std::string target;
  std::string host_header;
};

base::Result<ParsedURL> parseURL(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) {
    return base::Failf("unsupported protocol scheme in {}", url);
  }
  std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  ParsedURL out;
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.target.front() == '?') out.target.insert(0, "/");
  out.host_header = std::string(authority);
  if (authority.empty()) return base::Failf("no host in request URL {}", url);
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return base::Failf("invalid host in {}", url);
    out.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    out.port = after.starts_with(":") ? std::string(after.substr(1)) : "80";
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    out.port = colon == std::string_view::npos ? "80" : std::string(authority.substr(colon + 1));
  }
  if (out.port.empty()) out.port = "80";
  return out;
}

// "Post", "Get": the method as Go's URL errors print it.
std::string opName(std::string_view method) {
  std::string op;
  for (std::size_t i = 0; i < method.size(); ++i) {
    op += i == 0 ? method[i] : static_cast<char>(std::tolower(static_cast<unsigned char>(method[i])));
  }
  return op;
}

}  // namespace

constexpr std::size_t kReadChunk = 64 * 1024;

struct ClientResponse::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;
  detail::WaitOptions wait;
  std::string op_prefix;  // Post "url"
  bool done = false;

  base::Error failure(std::string_view what, WaitEnd end,
                      const boost::system::error_code& ec) const {
    if (end == WaitEnd::kCancelled) {
      return base::Error::Wrap(op_prefix, base::ErrCanceled);
    }
    if (end == WaitEnd::kDeadline) {
      return base::Error::Wrap(op_prefix, base::ErrDeadlineExceeded);
    }
    return base::Error(fmt::format("{}: {}{}", op_prefix, what, ec.message()));
  }
};

ClientResponse::ClientResponse() : impl_(std::make_unique<Impl>()) {}

ClientResponse::~ClientResponse() {
  boost::system::error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

base::Result<std::size_t> ClientResponse::Read(char* buf, std::size_t capacity) {
  auto& p = *impl_->parser;
  while (!impl_->done && !p.is_done()) {
    p.get().body().data = buf;
    p.get().body().size = capacity;
    auto [end, result] = RunOp(
        impl_->ioc, impl_->socket,
        [&](auto done) { http::async_read_some(impl_->socket, impl_->buffer, p, done); },
        impl_->wait);
    auto ec = result.first;
    if (ec == http::error::need_buffer) ec = {};
    const std::size_t got = capacity - p.get().body().size;
    if (end != WaitEnd::kCompleted) {
      return std::unexpected(impl_->failure("read body: ", end, ec));
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof) {
      impl_->done = true;
      if (got > 0) return got;
      // A body that ends with the connection is complete; any other is cut.
      if (p.need_eof()) return 0;
      return std::unexpected(impl_->failure("read body: ", end, asio::error::eof));
    }
    if (ec) return std::unexpected(impl_->failure("read body: ", end, ec));
    if (got > 0) return got + parseBuffered(buf + got, capacity - got);
  }
  return 0;
}

// A chunked answer parses one chunk per read; the chunks that have
// arrived already join this read from the buffer, without waiting.
std::size_t ClientResponse::parseBuffered(char* buf, std::size_t capacity) {
  auto& p = *impl_->parser;
  std::size_t total = 0;
  while (capacity > total && impl_->buffer.size() > 0 && !p.is_done()) {
    p.get().body().data = buf + total;
    p.get().body().size = capacity - total;
    boost::system::error_code ec;
    const std::size_t used = p.put(impl_->buffer.data(), ec);
    impl_->buffer.consume(used);
    const std::size_t got = capacity - total - p.get().body().size;
    total += got;
    if (ec == http::error::need_buffer) continue;  // the caller's space is full
    if (ec || (used == 0 && got == 0)) break;      // a partial chunk header: read on later
  }
  return total;
}

base::Result<std::string> ClientResponse::ReadAll() { return ReadAllBody(*this); }

base::Status ValidateURL(std::string_view url) {
  auto parsed = parseURL(url);
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

base::Result<std::unique_ptr<ClientResponse>> Do(const ClientRequest& req) {
  auto url = parseURL(req.url);
  const std::string op = fmt::format("{} \"{}\"", opName(req.method), req.url);
  if (!url) return std::unexpected(base::Error::Wrap(op, url.error()));

  std::unique_ptr<ClientResponse> resp(new ClientResponse());
  auto& impl = *resp->impl_;
  impl.op_prefix = op;
  // Reads take what has arrived up to 64 KB; an empty buffer would keep
  // them at 512 bytes, a trip through the event loop for every few lines
  // of a streamed answer.
  impl.buffer.reserve(kReadChunk);
  impl.wait.cancelled = req.cancelled;
  if (req.timeout.count() > 0) impl.wait.deadline = detail::Clock::now() + req.timeout;

  // Resolve and connect.
  boost::system::error_code ec;
  tcp::resolver resolver(impl.ioc);
  const auto endpoints = resolver.resolve(url->host, url->port, ec);
  const std::string dial = fmt::format("dial tcp {}:{}: ", url->host, url->port);
  if (ec) return std::unexpected(impl.failure(dial, WaitEnd::kCompleted, ec));
  auto [cend, cres] = RunOp(
      impl.ioc, impl.socket,
      [&](auto done) {
        asio::async_connect(impl.socket, endpoints,
                            [done](boost::system::error_code e, const tcp::endpoint&) {
                              done(e, 0);
                            });
      },
      impl.wait);
  if (cend != WaitEnd::kCompleted || cres.first) {
    return std::unexpected(impl.failure(dial, cend, cres.first));
  }

  boost::system::error_code nodelay_ec;
  impl.socket.set_option(tcp::no_delay(true), nodelay_ec);

  // Send the request.
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", req.method,
                                 url->target, req.host.empty() ? url->host_header : req.host);
  for (const auto& h : req.headers) {
    if (HeaderNameEquals(h.name, "Host") || HeaderNameEquals(h.name, "Content-Length") ||
        HeaderNameEquals(h.name, "Connection") ||
        HeaderNameEquals(h.name, "Transfer-Encoding")) {
      continue;
    }
    head += fmt::format("{}: {}\r\n", h.name, h.value);
  }
  const bool bodyless_method = req.method == "GET" || req.method == "HEAD";
  if (!req.body.empty() || !bodyless_method) {
    head += fmt::format("Content-Length: {}\r\n", req.body.size());
  }
  head += "Connection: close\r\n\r\n";
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(req.body)};
  auto [wend, wres] = RunOp(
      impl.ioc, impl.socket,
      [&](auto done) { asio::async_write(impl.socket, parts, done); }, impl.wait);
  if (wend != WaitEnd::kCompleted || wres.first) {
    return std::unexpected(impl.failure("write request: ", wend, wres.first));
  }

  // Read the status and headers.
  // Interim answers (100 Continue to a copied Expect header) are skipped.
  for (;;) {
    impl.parser.emplace();
    impl.parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    impl.parser->header_limit(1 << 20);
    if (req.method == "HEAD") impl.parser->skip(true);
    auto [hend, hres] = RunOp(
        impl.ioc, impl.socket,
        [&](auto done) { http::async_read_header(impl.socket, impl.buffer, *impl.parser, done); },
        impl.wait);
    if (hend != WaitEnd::kCompleted || hres.first) {
      return std::unexpected(impl.failure("read response: ", hend, hres.first));
    }
    const unsigned code = impl.parser->get().result_int();
    if (code < 100 || code >= 200 || code == 101) break;
  }
  const auto& message = impl.parser->get();
  resp->status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    resp->headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return resp;
}

base::Result<FullResponse> Fetch(const ClientRequest& req) {
  auto resp = Do(req);
  if (!resp) return std::unexpected(resp.error());
  auto body = (*resp)->ReadAll();
  if (!body) return std::unexpected(body.error());
  return FullResponse{(*resp)->status, std::move((*resp)->headers), std::move(*body)};
}

}  // namespace net
