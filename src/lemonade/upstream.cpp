/*
 * Turns a server address and a dialect into request URLs, and checks addresses typed by a user.
 * The URL methods are plain text work on base_url and rely on it having no trailing slash, which
 * both LocalServer() and NormalizeServerAddress() ensure. The origin, API base and route build on
 * one another, so a change to where the authority ends affects them all.
 */
#include "lemonade/upstream.h"

#include <algorithm>
#include <charconv>

#include "base/strings.h"
#include "base/utf8.h"

namespace lemonade {

std::string_view DialectName(Dialect d) {
  switch (d) {
    case Dialect::kLemonade: return "lemonade";
    case Dialect::kOpenAI: return "openai";
    case Dialect::kOllama: return "ollama";
  }
  // Reached only by a value outside the enum, for example from a cast.
  return "lemonade";
}

// Searches through DialectName(), so both directions share one spelling. On an unknown name, out
// keeps its old value.
bool ParseDialect(std::string_view name, Dialect& out) {
  for (Dialect d : {Dialect::kLemonade, Dialect::kOpenAI, Dialect::kOllama}) {
    if (DialectName(d) == name) {
      out = d;
      return true;
    }
  }
  return false;
}

namespace {

// Where the authority ends: the first '/' after the scheme.
std::size_t authorityEnd(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto slash = url.find('/', from);
  return slash == std::string_view::npos ? url.size() : slash;
}

}  // namespace

std::string Upstream::Origin() const { return base_url.substr(0, authorityEnd(base_url)); }

std::string Upstream::Authority() const {
  const std::string origin = Origin();
  const auto scheme = origin.find("://");
  return scheme == std::string::npos ? origin : origin.substr(scheme + 3);
}

std::string Upstream::APIBase() const {
  if (authorityEnd(base_url) < base_url.size()) return base_url;  // the user's prefix
  return base_url + (dialect == Dialect::kLemonade ? "/api/v1" : "/v1");
}

std::string Upstream::Route(std::string_view rest) const { return APIBase() + "/" + std::string(rest); }

std::string Upstream::HealthURL() const { return Route(HasHealthRoute() ? "health" : "models"); }

Upstream LocalServer(std::string_view base_url) {
  return Upstream{.base_url = std::string(base::TrimRight(base_url, '/'))};
}

base::Result<std::string> NormalizeServerAddress(std::string_view typed) {
  std::string_view url = base::TrimSpace(typed);
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return base::Fail("the address must begin with http:// or https://");
  }
  // Control bytes (CR and LF among them) would end the request's head
  // line early and write headers of the address's choosing.
  if (std::ranges::any_of(rest, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return base::Fail("the address holds a control character");
  }
  // Routes are appended to the result as text, so after a '?' or '#' they would land in the query
  // or fragment.
  if (rest.find_first_of("?#@ \\") != std::string_view::npos) {
    return base::Fail("the address may hold a host, a port and a path, nothing else");
  }
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host has colons of its own, so the port is looked for only after the closing bracket.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail("the address has an unclosed [");
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return base::Fail("the address has text after its host");
    if (!after.empty()) port = after.substr(1);
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return base::Fail("the address has no host");
  const bool hasPort = authority.starts_with('[') ? authority.size() > host.size()
                                                   : authority.find(':') != std::string_view::npos;
  if (hasPort) {
    int n = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    // from_chars stops at the first non-digit, so the end check is what refuses "80x".
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535) {
      return base::Fail("the port must be a number from 1 to 65535");
    }
  }
  std::string path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  while (path.ends_with('/')) path.pop_back();
  return std::string(url.substr(0, url.size() - rest.size())) + std::string(authority) + path;
}

bool SameServerAddress(std::string_view a, std::string_view b) {
  auto left = NormalizeServerAddress(a);
  auto right = NormalizeServerAddress(b);
  // Two invalid addresses are never the same, even when their text is equal.
  return left && right && *left == *right;
}

}  // namespace lemonade
