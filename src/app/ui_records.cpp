#include "app/ui_records.h"

namespace app {

nlohmann::ordered_json ToJSON(const LightStatus& l) { return {{"ok", l.ok}, {"message", l.message}}; }

nlohmann::ordered_json ToJSON(const ServerProbe& p) {
  nlohmann::ordered_json j{{"ok", p.ok}, {"url", p.url}, {"dialect", p.dialect}, {"needsKey", p.needsKey},
                           {"keyRefused", p.keyRefused}, {"models", p.models}};
  if (!p.version.empty()) j["version"] = p.version;
  if (!p.error.empty()) j["error"] = p.error;
  return j;
}

nlohmann::ordered_json ToJSON(const LocalServerOffer& o) {
  // An offer that was not found carries the single key "found", so a reader must check it before
  // using the address or the probe.
  if (!o.found) return {{"found", false}};
  return {{"found", true}, {"url", o.url}, {"owner", o.owner}, {"otherUser", o.otherUser}, {"probe", ToJSON(o.probe)}};
}

nlohmann::ordered_json ToJSON(const BootstrapStatus& b) {
  nlohmann::ordered_json j{{"node", ToJSON(b.node)},
                           {"openclaw", ToJSON(b.openclaw)},
                           {"lemonade", ToJSON(b.lemonade)},
                           {"gateway", ToJSON(b.gateway)},
                           {"backend", b.backend}};
  if (b.updating) j["update"] = {{"active", true}, {"lines", b.updateLines}, {"from", b.updateLinesBefore}};
  return j;
}

nlohmann::ordered_json ToJSON(const Status& s) {
  // Starting from array() makes an empty model list come out as [] where a default-constructed
  // value would be null.
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const auto& m : s.models) models.push_back(lemonade::ToJSON(m));
  nlohmann::ordered_json j{{"online", s.online}, {"version", s.version}, {"models", std::move(models)}};
  if (!s.error.empty()) j["error"] = s.error;
  return j;
}

nlohmann::ordered_json ToJSON(const InstallResult& r) {
  nlohmann::ordered_json j{{"success", r.success}, {"log", r.log}};
  if (!r.error.empty()) j["error"] = r.error;
  if (!r.advice.empty()) j["advice"] = r.advice;
  return j;
}

nlohmann::ordered_json ToJSON(const EnsureLemonadeResult& r) {
  nlohmann::ordered_json j{{"success", r.success}};
  if (!r.error.empty()) j["error"] = r.error;
  if (!r.advice.empty()) j["advice"] = r.advice;
  return j;
}

}  // namespace app
