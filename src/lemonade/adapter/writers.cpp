#include "lemonade/adapter/writers.h"

#include <algorithm>

namespace lemonade {

void statusRecorder::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
  inner_.WriteHeader(status);
}

base::Status flushWriter::Write(std::string_view data) {
  auto written = inner_.Write(data);
  inner_.Flush();
  return written;
}

void respTee::Write(std::string_view data) {
  total_ += data.size();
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
