// The response-writer wrappers of one adapter request: statusRecorder
// remembers the status written, batchWriter sends a streamed answer read by
// read, and respTee keeps a bounded copy
// of the answer for the log line. One instance of each per request, used
// on the request's thread only.
#pragma once

#include <cstdint>
#include <optional>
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

// Gathers the writes of a streamed answer and sends them as one write
// when flushed: the relays flush once per upstream read (before they would
// wait for the next), so a read of many events leaves in one write while
// an event that arrives alone leaves at once.
class batchWriter final : public net::ResponseWriter {
 public:
  explicit batchWriter(net::ResponseWriter& inner) : inner_(inner) {}
  net::Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  base::Status Write(std::string_view data) override;
  void Flush() override;
  // Flushes with `data` added: what is pending and `data` leave as one
  // write, and `data` alone leaves without a copy when nothing is pending.
  void Send(std::string_view data);

 private:
  // Writes `data` on to the inner writer unless a write failed before.
  void writeThrough(std::string_view data);

  net::ResponseWriter& inner_;
  std::string pending_;
  std::optional<base::Error> failed_;  // the first failed write; later ones fail at once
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
