/*
 * Builds the warning as JSON for display and keeps the record of its acceptance. LoadAck gives the
 * stored record, IsAcknowledged compares its version with the one asked about, and Acknowledge
 * changes the record in memory until Save writes it.
 */
#include "common/warning/warning.h"

#include "base/files.h"
#include "base/json.h"
#include "base/text_format.h"

namespace warning {

nlohmann::ordered_json ToJSON(const WarningPayload& p) {
  return {{"title", p.title},
          {"body", p.body},
          {"agreeLabel", p.agreeLabel},
          {"continueLabel", p.continueLabel},
          {"cancelLabel", p.cancelLabel},
          {"warningVersion", p.warningVersion}};
}

bool Acknowledgement::IsAcknowledged(std::string_view version) const {
  // The empty check keeps a blank record from counting as accepted, even when `version` is empty
  // too.
  return !WarningVersion.empty() && WarningVersion == version;
}

void Acknowledgement::Acknowledge(std::string_view version) {
  WarningVersion = version;
  AcknowledgedAt = base::RFC3339UTCNow();
}

base::Status Acknowledgement::Save(std::string_view path) const {
  const nlohmann::ordered_json doc{{"warningVersion", WarningVersion},
                                   {"acknowledgedAt", AcknowledgedAt}};
  return base::WriteFileAtomic(path, base::FileJSON(doc));
}

base::Result<Acknowledgement> LoadAck(std::string_view path) {
  auto text = base::ReadFile(path);
  if (!text) {
    if (text.error().Is(base::ErrNotExist)) return Acknowledgement{};
    return std::unexpected(text.error());
  }
  auto doc = base::ParseJSON(*text);
  // Damage is not reported: the record comes back blank, so the warning counts as not yet
  // accepted.
  if (!doc || !doc->is_object()) return Acknowledgement{};
  Acknowledgement ack;
  // Decoding stops at the first member of the wrong type, as a decoder
  // into a fresh record would: the record then counts as damaged.
  for (auto [key, field] : {std::pair{"warningVersion", &ack.WarningVersion},
                            std::pair{"acknowledgedAt", &ack.AcknowledgedAt}}) {
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) continue;
    // A fresh record is returned, not `ack`, which may already hold a version: a valid "v1"
    // followed by a numeric time must not count as accepted.
    if (!it->is_string()) return Acknowledgement{};
    *field = it->get<std::string>();
  }
  return ack;
}

}  // namespace warning
