// Questions sent over the window's channel (page calls, the file dialog)
// and the answers they wait for, by id. Once the channel has ended, each
// question waiting and each one asked later fails at once, so that no
// thread waits for an answer that cannot come.
//
// Thread safety: safe for concurrent use; mu_ guards every field.
#pragma once

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace windowshell::posix {

class PendingAnswers {
 public:
  using Answer = base::Result<nlohmann::json>;

  // A new question's id and the answer to wait for; nullopt once closed.
  std::optional<std::pair<int, std::future<Answer>>> Ask() {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    const int id = next_++;
    return std::pair{id, waiting_[id].get_future()};
  }
  // Answers question `id`; an unknown or answered one is ignored.
  void Settle(int id, Answer answer) {
    std::lock_guard lock(mu_);
    const auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    it->second.set_value(std::move(answer));
    waiting_.erase(it);
  }
  // Fails every question waiting, and every later one, with `why`.
  void CloseAll(const base::Error& why) {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [id, answer] : waiting_) answer.set_value(std::unexpected(why));
    waiting_.clear();
  }

 private:
  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_
  int next_ = 1;         // guarded by mu_
  std::map<int, std::promise<Answer>> waiting_;  // guarded by mu_
};

// The message carrying answer `answer` to question `id`: {"op", "id",
// "value"} or {"op", "id", "error"}; and the answer such a message holds.
inline nlohmann::json AnswerMessage(const char* op, int id, const PendingAnswers::Answer& answer) {
  nlohmann::json message{{"op", op}, {"id", id}};
  if (answer) {
    message["value"] = *answer;
  } else {
    message["error"] = answer.error().Message();
  }
  return message;
}
inline PendingAnswers::Answer AnswerIn(const nlohmann::json& message) {
  if (const auto error = message.find("error"); error != message.end()) {
    return base::Fail(error->is_string() ? error->get<std::string>() : std::string("malformed answer"));
  }
  return message.value("value", nlohmann::json());
}

}  // namespace windowshell::posix
