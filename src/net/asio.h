// The one place the net module includes Boost.Asio and Boost.Beast.
#pragma once

// Boost 1.74's coroutine support uses std::exchange without including
// <utility>; C++20 builds need it first.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
}  // namespace net
