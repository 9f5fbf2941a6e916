// In-memory stand-ins for the HTTP interfaces: a body read from a string
// in pieces of a chosen size, and a response writer that collects what is
// written. For tests and benchmarks; one thread each.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "net/http.h"

namespace testsupport {

class StringBody final : public net::BodyReader {
 public:
  // `piece` bounds every read, to exercise readers at awkward splits.
  explicit StringBody(std::string text, std::size_t piece = static_cast<std::size_t>(-1))
      : text_(std::move(text)), piece_(piece) {}
  base::Result<std::size_t> Read(char* buf, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, piece_, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

class CollectingWriter final : public net::ResponseWriter {
 public:
  net::Headers& Header() override { return headers; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  base::Status Write(std::string_view d) override {
    writes.emplace_back(d);
    out += d;
    return {};
  }
  void Flush() override {}

  net::Headers headers;
  int status = 0;
  std::vector<std::string> writes;
  std::string out;  // every write, concatenated
};

}  // namespace testsupport
