#include "net/handoff.h"

#include <chrono>

#include <fmt/format.h>

namespace net {

constexpr std::string_view kPrefix = "/go/";

HandOff::~HandOff() {
  std::lock_guard lock(mu_);
  if (server_) (void)server_->Shutdown(std::chrono::seconds(1));
}

base::Result<std::string> HandOff::Publish(std::string target) {
  auto code = codes_.Issue(std::move(target));
  if (!code) return std::unexpected(code.error());
  std::lock_guard lock(mu_);
  if (!server_) {
    auto server = Server::Listen("127.0.0.1", 0, [this](Request& r, ResponseWriter& w) { serve(r, w); },
                                 {.max_body_bytes = 0, .max_connections = 8});
    if (!server) return base::WrapErr("hand-off", server.error());
    server_ = std::move(*server);
    port_ = server_->Port();
  }
  return fmt::format("http://127.0.0.1:{}{}{}", server_->Port(), kPrefix, *code);
}

void HandOff::serve(Request& req, ResponseWriter& w) {
  SetHeader(w.Header(), "Cache-Control", "no-store");
  SetHeader(w.Header(), "Referrer-Policy", "no-referrer");
  // Only the address we hand out names this server (a page of another
  // site cannot reach it through a name of its own).
  if (req.host != fmt::format("127.0.0.1:{}", port_.load())) return WritePlainText(w, 403, "forbidden host\n");
  const std::string_view path = req.Path();
  if (req.method != "GET" || !path.starts_with(kPrefix)) return WritePlainText(w, 404, "not found\n");
  // The address travels on a command line every local user can read:
  // only a process of our own user may trade it, and another user's try
  // does not spend it.
  if (!req.peer_is_this_user || !req.peer_is_this_user()) {
    return WritePlainText(w, 403, "this address is not for your user\n");
  }
  auto target = codes_.Redeem(path.substr(kPrefix.size()));
  if (!target) {
    return WritePlainText(w, 410,
                          "This link has been used already or has expired. Open it again from "
                          "Tolvane Nimbo Drovet.\n");
  }
  SetHeader(w.Header(), "Location", *target);
  w.WriteHeader(303);
}

}  // namespace net
