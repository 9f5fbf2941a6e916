/*
 * Implements header lists as plain vectors searched in order, splits a request target at its first
 * '?', and gives handlers helpers for whole bodies and short text answers.
 */
#include "net/http.h"

#include "base/strings.h"

namespace net {

bool HeaderNameEquals(std::string_view a, std::string_view b) {
  return base::EqualFoldASCII(a, b);
}

std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (HeaderNameEquals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

void DeleteHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return HeaderNameEquals(h.name, name); });
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
  DeleteHeader(headers, name);
  headers.push_back({std::string(name), std::move(value)});
}

std::string_view Request::Path() const {
  // Without a '?' find gives npos, and substr then keeps the whole target.
  return std::string_view(target).substr(0, target.find('?'));
}

std::string_view Request::RawQuery() const {
  const auto q = target.find('?');
  // Only the first '?' splits: "/x?a=1?b" gives "a=1?b".
  return q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1);
}

base::Result<std::string> ReadAllBody(BodyReader& body) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = body.Read(buf, sizeof buf);
    // What was read so far is dropped, so a cut body is never returned as a whole one.
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

void WritePlainText(ResponseWriter& w, int status, std::string_view text) {
  // Headers go in before the Write below, which sends them.
  SetHeader(w.Header(), "Content-Type", "text/plain; charset=utf-8");
  SetHeader(w.Header(), "X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(text);
}

}  // namespace net
