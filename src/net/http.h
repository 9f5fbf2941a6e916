// The HTTP vocabulary shared by our server and client: header lists with
// case-insensitive lookup, a server-side request and the response writer a
// handler streams its answer into. The HTTP library itself stays behind
// server.cpp and client.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace net {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

bool HeaderNameEquals(std::string_view a, std::string_view b);
// The first value of `name`, or nullopt.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);
// Removes every value of `name`.
void DeleteHeader(Headers& headers, std::string_view name);
// Replaces every value of `name` with one value.
void SetHeader(Headers& headers, std::string_view name, std::string value);

// A body read piece by piece: Read fills up to `capacity` bytes and returns
// how many, 0 at the end, or the error that cut the body.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual base::Result<std::size_t> Read(char* buf, std::size_t capacity) = 0;
};

// Reads `body` whole into a string.
base::Result<std::string> ReadAllBody(BodyReader& body);

// One request as the server received it. Owned by the serving thread.
struct Request {
  std::string method;
  std::string target;  // path and query exactly as received
  Headers headers;     // without Host (see host)
  std::string host;    // the Host header
  std::string body;
  // True once the caller has gone away; cheap enough to poll.
  std::function<bool()> caller_gone;
  // Whether the caller is a process of the user running this server
  // (asked of the system's socket table, so only where it matters:
  // before a one-time code is traded for a secret, and once per connection
  // to the chat adapter). False when unknown.
  std::function<bool()> peer_is_this_user;

  std::string_view Path() const;
  std::string_view RawQuery() const;  // after '?', "" when none
};

// Where a handler writes its answer. Headers may change until the first
// Write or Flush; the status defaults to 200. Every Write goes out at once.
// One writer per request, used by the request's thread only.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // Records the status; later calls are ignored.
  virtual void WriteHeader(int status) = 0;
  // Sends `data`; the error when the caller is gone.
  virtual base::Status Write(std::string_view data) = 0;
  // Sends what is pending (the header when nothing was written yet).
  virtual void Flush() = 0;
};

// A plain-text answer: status, "text/plain; charset=utf-8", `text`.
void WritePlainText(ResponseWriter& w, int status, std::string_view text);

}  // namespace net
