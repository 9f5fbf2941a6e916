// The install ledgers: what the desktop program installed on the user's
// behalf (models in installed-models.json, daemons in
// installed-daemons.json), so that the uninstaller removes only those.
// Ledger values are not synchronised; callers serialise load-record-save
// of one file (see app/installledger.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace uninstall {

struct ModelRecord {
  std::string Backend;      // "lemonade"
  std::string ID;           // the LLM server's model name
  std::string InstalledAt;  // RFC 3339 UTC, omitted from the file when empty
  bool operator==(const ModelRecord&) const = default;
};

struct ModelLedger {
  std::vector<ModelRecord> Models;

  // Adds (backend, id) or refreshes its timestamp; first-insertion order.
  void RecordModel(std::string_view backend, std::string_view id);
  // The ids recorded for `backend`, in ledger order.
  std::vector<std::string> ModelsInstalledByTolvane(std::string_view backend) const;
  // Writes the ledger atomically; the first failure otherwise.
  base::Status Save(std::string_view path) const;
};

struct DaemonRecord {
  std::string Name;         // "git" or "lemonade"
  std::string Version;      // omitted from the file when empty
  std::string InstalledAt;  // omitted from the file when empty
  bool operator==(const DaemonRecord&) const = default;
};

struct DaemonLedger {
  std::vector<DaemonRecord> Daemons;

  // Adds `name` or updates its version and timestamp.
  void RecordDaemon(std::string_view name, std::string_view version);
  bool WasInstalledByTolvane(std::string_view name) const;
  // Drops the record of `name`, if any.
  void ForgetDaemon(std::string_view name);
  base::Status Save(std::string_view path) const;
};

// Fixed error of a ledger file that is not a ledger (torn, edited by
// hand): what it recorded cannot be read, so it must not be overwritten.
inline const base::Error ErrDamagedLedger = base::Error::Fixed("damaged ledger");

// A missing file is an empty ledger; a file without the ledger's shape is
// ErrDamagedLedger ("ledger <path>: damaged ledger"); other read failures
// are errors.
base::Result<ModelLedger> LoadLedger(std::string_view path);
base::Result<DaemonLedger> LoadDaemonLedger(std::string_view path);

// Renames the damaged ledger at `path` to "<path>.damaged-<UTC time>", so
// that a new ledger can start without losing it; the new name, or the
// rename's error.
base::Result<std::string> KeepDamagedAside(std::string_view path);

// The current time as the ledgers write it ("2026-01-02T03:04:05Z").
std::string Timestamp();

// The downloaded-model folders "<hub_root>/models--*--<tag>" of a recorded
// model (exact letter case, existing folders only), in listing order.
std::vector<std::string> ModelHubDirsForTag(std::string_view hub_root,
                                            std::string_view tag);

}  // namespace uninstall
