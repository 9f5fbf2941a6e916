// The choice between the LLM server the program installs and runs here
// and one the user already runs (here or on a bigger machine): pointing
// the client and the adapter at it, and asking a named server what it is.
#include "app/app.h"
#include "base/files.h"
#include "base/log.h"
#include "lemonade/api_key.h"
#include "lemonade/paths.h"
#include "lemonade/probe.h"
#include "net/ca_file.h"
#include "platform/ports.h"
#include "platform/process.h"

namespace app {

App& App::withUpstream(std::shared_ptr<lemonade::UpstreamSource> upstream) {
  localUpstream_ = *upstream->Get();
  localKey_ = lemonade::APIKey();
  upstream_ = std::move(upstream);
  return *this;
}

void App::applyServerChoice(const settings::Settings& s) {
  if (!upstream_) return;
  if (!s.ExternalServer()) {
    upstream_->Set(localUpstream_);
    lemonade::UseAPIKey(localKey_);
    return;
  }
  lemonade::Upstream external{.base_url = s.ServerURL, .ca_file = s.ServerCAFile, .external = true};
  if (!lemonade::ParseDialect(s.ServerDialect, external.dialect)) external.dialect = lemonade::Dialect::kOpenAI;
  upstream_->Set(std::move(external));
  lemonade::UseAPIKey(s.ServerKey);
  base::Logf("LLM server: {} at {} ({})", "the user's own", s.ServerURL,
             s.ServerDialect.empty() ? "openai" : s.ServerDialect);
}

base::Status App::checkServerChoice(settings::Settings& s) {
  if (s.ServerMode.empty() || s.ServerMode == "install") return {};
  if (s.ServerMode != "external") return base::Failf("serverMode {} is neither install nor external", s.ServerMode);
  auto address = lemonade::NormalizeServerAddress(s.ServerURL);
  if (!address) return base::WrapErr("serverURL", address.error());
  s.ServerURL = *address;
  if (!s.ServerCAFile.empty()) {
    if (auto ca = net::CheckCAFile(s.ServerCAFile); !ca) return ca;
  }
  lemonade::Dialect dialect;
  if (!s.ServerDialect.empty() && !lemonade::ParseDialect(s.ServerDialect, dialect)) {
    return base::Failf("serverDialect {} is not one of lemonade, openai, ollama", s.ServerDialect);
  }
  if (s.ServerDialect.empty()) {
    // A server that does not answer now keeps the plain OpenAI routes.
    auto probed = lemonade::ProbeServer({.base_url = s.ServerURL, .ca_file = s.ServerCAFile, .external = true},
                                        s.ServerKey);
    s.ServerDialect = lemonade::DialectName(probed ? probed->dialect : lemonade::Dialect::kOpenAI);
  }
  return {};
}

ServerProbe App::ProbeServer(const std::string& url, const std::string& key, const std::string& caFile) {
  ServerProbe out;
  auto address = lemonade::NormalizeServerAddress(url);
  if (!address) {
    out.error = address.error().Message();
    return out;
  }
  out.url = *address;
  if (!caFile.empty()) {
    if (auto ca = net::CheckCAFile(caFile); !ca) {
      out.error = ca.error().Message();
      return out;
    }
  }
  const settings::Settings s = GetSettings();
  // The stored key serves the stored address only: it never goes to
  // another server the page names.
  const std::string useKey = !key.empty() ? key : (lemonade::SameServerAddress(s.ServerURL, *address) ? s.ServerKey : "");
  auto probed = lemonade::ProbeServer({.base_url = *address, .ca_file = caFile, .external = true}, useKey);
  if (!probed) {
    out.error = probed.error().Message();
    return out;
  }
  out.dialect = std::string(lemonade::DialectName(probed->dialect));
  out.needsKey = probed->needs_key;
  out.keyRefused = probed->needs_key && !useKey.empty();
  out.version = probed->version;
  out.models = probed->models;
  out.ok = !probed->needs_key;
  return out;
}

base::Result<std::string> App::ChooseCAFile() {
  auto ctx = shellContext();
  if (!ctx) return base::Fail("no window to open a file dialog in");
  auto chosen = ctx->OpenFileDialog("Choose the CA certificate of the server's network");
  if (!chosen) return std::unexpected(chosen.error());
  if (chosen->empty()) return std::string();
  if (auto ca = net::CheckCAFile(*chosen); !ca) return std::unexpected(ca.error());
  return *chosen;
}

bool App::CanChooseFiles() const {
  auto ctx = shellContext();
  return ctx && ctx->HasFileDialog();
}

LocalServerOffer App::DetectLocalServer() {
  LocalServerOffer offer;
  const auto holder = platform::ListeningPortHolder(kServerPort);
  if (!holder) return offer;
  // Ours: a server this program started, or one from our own folder.
  const auto ours = lemonadeProcess();
  if (!holder->other_user && ours && holder->pid == ours->Pid) return offer;
  if (!holder->other_user) {
    for (const auto& p : platform::ProcessesUnder({lemonade::ServerDir()})) {
      if (p.pid == holder->pid) return offer;
    }
  }
  offer.url = "http://127.0.0.1:" + std::to_string(kServerPort);
  offer.otherUser = holder->other_user;
  offer.owner = !holder->owner_name.empty() ? holder->owner_name
                : holder->other_user        ? holder->owner
                : !holder->name.empty()     ? holder->name
                                            : "another program";
  // Asked without a key: nothing of ours goes to a listener we did not start.
  offer.probe = ProbeServer(offer.url, "", "");
  offer.found = offer.probe.ok || offer.probe.needsKey;
  return offer;
}

}  // namespace app
