/*
 * Lets a second start of the program ask the running instance to show its window. Start opens a
 * loopback server, then writes its port and a fresh secret to the instance file; AskToShow reads
 * that file and sends one POST carrying the secret. The server answers 204 after calling the show
 * callback and 403 otherwise. The file is written last, so a reader finds a port that is already
 * being served.
 */
#include "singleton/show_channel.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/secure_compare.h"
#include "net/client.h"
#include "net/http.h"
#include "platform/process.h"
#include "platform/random.h"

namespace singleton {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view kShowPath = "/show";

}  // namespace

base::Result<std::unique_ptr<ShowChannel>> ShowChannel::Start(std::string_view dataDir, std::function<void()> show) {
  auto secret = platform::SecureRandomHex(32);
  if (!secret) return base::WrapErr("show channel", secret.error());
  std::unique_ptr<ShowChannel> channel(new ShowChannel());
  channel->secret_ = std::move(*secret);
  channel->show_ = std::move(show);
  channel->path_ = base::JoinPath({dataDir, kInstanceFile});
  // The handler keeps a raw pointer, so the channel must outlive its serving; the destructor shuts
  // the server down before the members go.
  ShowChannel* self = channel.get();
  auto server = net::Server::Listen(
      "127.0.0.1", 0,
      [self](net::Request& req, net::ResponseWriter& w) {
        const std::string auth = net::FindHeader(req.headers, "Authorization").value_or("");
        // port_ is 0 until Listen has returned and the port is stored, so a request arriving
        // earlier fails this comparison and gets 403.
        const bool ourHost = req.host == fmt::format("127.0.0.1:{}", self->port_.load());
        if (!ourHost || req.method != "POST" || req.Path() != kShowPath ||
            !base::EqualConstantTime(auth, "Bearer " + self->secret_)) {
          return net::WritePlainText(w, 403, "forbidden\n");
        }
        self->show_();
        w.WriteHeader(204);
      },
      {.max_body_bytes = 0, .max_connections = 4});
  if (!server) return base::WrapErr("show channel", server.error());
  channel->server_ = std::move(*server);
  channel->port_ = channel->server_->Port();
  const nlohmann::ordered_json record{{"pid", platform::CurrentPid()}, {"port", channel->server_->Port()}, {"secret", channel->secret_}};
  // When the write fails, the channel is destroyed on return, which also stops the server.
  if (auto written = base::WriteFileAtomic(channel->path_, base::FileJSON(record)); !written) {
    return base::WrapErr("show channel", written.error());
  }
  return channel;
}

ShowChannel::~ShowChannel() {
  if (server_) (void)server_->Shutdown(1s);
  // A later instance may have written its own file already.
  auto current = base::ReadFile(path_);
  // The secret is new for each run, so finding it in the file shows that the file belongs to this
  // instance.
  if (current && current->find(secret_) != std::string::npos) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

base::Status AskToShow(std::string_view dataDir) {
  const std::string path = base::JoinPath({dataDir, kInstanceFile});
  auto text = base::ReadFile(path);
  if (!text) return base::WrapErr("ask the running instance", text.error());
  auto record = base::ParseJSON(*text);
  // is_object comes first because operator[] throws on most other JSON types; on an object a
  // missing key yields null, which fails the type check.
  if (!record || !record->is_object() || !(*record)["port"].is_number_integer() || !(*record)["secret"].is_string()) {
    return base::Failf("ask the running instance: {} is damaged", path);
  }
  net::Headers headers;
  net::SetHeader(headers, "Authorization", "Bearer " + (*record)["secret"].get<std::string>());
  auto answer = net::Fetch({.method = "POST",
                            .url = fmt::format("http://127.0.0.1:{}{}", (*record)["port"].get<int>(), kShowPath),
                            .headers = headers,
                            .timeout = 5s});
  if (!answer) return base::WrapErr("ask the running instance", answer.error());
  if (answer->status != 204) return base::Failf("ask the running instance: status {}", answer->status);
  return {};
}

}  // namespace singleton
