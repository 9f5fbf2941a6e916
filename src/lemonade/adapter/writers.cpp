/*
 * Passes a response on through wrappers that note its status or gather its bytes until a flush,
 * and keeps a bounded copy of an answer. After the first failed write batchWriter hands no more
 * data to its inner writer.
 */
#include "lemonade/adapter/writers.h"

#include <algorithm>

namespace lemonade {

void statusRecorder::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
  inner_.WriteHeader(status);
}

base::Status batchWriter::Write(std::string_view data) {
  if (failed_) return std::unexpected(*failed_);
  pending_.append(data);
  return {};
}

void batchWriter::Flush() {
  writeThrough(pending_);
  pending_.clear();
  inner_.Flush();
}

void batchWriter::Send(std::string_view data) {
  // Pending bytes were written earlier, so they must leave ahead of `data`.
  if (!pending_.empty()) {
    (void)Write(data);
    Flush();
    return;
  }
  writeThrough(data);
  inner_.Flush();
}

void batchWriter::writeThrough(std::string_view data) {
  if (data.empty() || failed_) return;
  if (auto written = inner_.Write(data); !written) failed_ = written.error();
}

void respTee::Write(std::string_view data) {
  total_ += data.size();
  // Room for all it may keep at once, not grown (and copied) step by step.
  if (buf_.empty() && !data.empty()) buf_.reserve(limit_);
  // With a limit of 10 and 8 bytes kept, a 5-byte write adds 2 here but 5 to total_.
  if (buf_.size() < limit_) buf_.append(data.substr(0, limit_ - buf_.size()));
}

std::string respTee::Preview() const {
  std::string out;
  out.reserve(buf_.size());
  for (char c : buf_) {
    if (c == '\n') {
      out += ' ';
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace lemonade
