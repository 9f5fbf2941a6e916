// The response-writer wrappers of one adapter request: statusRecorder
// remembers the status written, flushWriter flushes after every write so a
// streamed answer leaves chunk by chunk, and respTee keeps a bounded copy
// of the answer for the log line. One instance of each per request, used
// on the request's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http.h"

namespace lemonade {

class statusRecorder final : public net::ResponseWriter {
 public:
  explicit statusRecorder(net::ResponseWriter& inner) : inner_(inner) {}
  net::Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override;
  base::Status Write(std::string_view data) override { return inner_.Write(data); }
  void Flush() override { inner_.Flush(); }
  // 0 until a status was written.
  int status() const { return status_; }

 private:
  net::ResponseWriter& inner_;
  int status_ = 0;
};

class flushWriter final : public net::ResponseWriter {
 public:
  explicit flushWriter(net::ResponseWriter& inner) : inner_(inner) {}
  net::Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  base::Status Write(std::string_view data) override;
  void Flush() override { inner_.Flush(); }

 private:
  net::ResponseWriter& inner_;
};

class respTee {
 public:
  explicit respTee(std::size_t limit) : limit_(limit) {}
  // Counts every byte; keeps them while the limit allows.
  void Write(std::string_view data);
  const std::string& buf() const { return buf_; }
  std::uint64_t total() const { return total_; }
  // The kept bytes with line feeds as blanks and carriage returns removed.
  std::string Preview() const;

 private:
  std::size_t limit_;
  std::string buf_;
  std::uint64_t total_ = 0;
};

}  // namespace lemonade
