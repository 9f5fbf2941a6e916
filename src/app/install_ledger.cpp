/*
 * Load, change and save of one ledger file run here as a single unit under that file's lock. Each
 * writer takes the lock first and holds it until it returns, so a second writer on the same path
 * loads what the first one saved. The two recording calls go through loadOrStartAfresh and survive
 * a damaged file, while forgetting loads directly and reports damage as an error.
 */
#include "app/install_ledger.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/uninstall/ledger.h"
#include "installlog/installlog.h"

namespace app {
namespace {

// One lock per ledger file, created on first use and kept for the process.
std::mutex& ledgerLock(std::string_view path) {
  static std::mutex registry_mu;
  // std::less<> lets find take the string_view as it is; a std::string is built only when a path
  // is new.
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>>
      locks;  // guarded by registry_mu
  std::lock_guard guard(registry_mu);
  auto it = locks.find(path);
  if (it == locks.end()) {
    // Entries are never erased, so the returned reference stays valid after registry_mu is
    // released.
    it = locks.emplace(std::string(path), std::make_unique<std::mutex>()).first;
  }
  return *it->second;
}

// The ledger at `path`; a damaged one is kept aside under a dated name
// (logged in the install log), and a new ledger starts in its place.
template <typename Ledger>
base::Result<Ledger> loadOrStartAfresh(std::string_view path,
                                       base::Result<Ledger> (*load)(std::string_view)) {
  auto ledger = load(path);
  // Only damage goes on from here: any other load error is returned unchanged, so a file that
  // merely can't be read is never replaced.
  if (ledger || !ledger.error().Is(uninstall::ErrDamagedLedger)) return ledger;
  auto aside = uninstall::KeepDamagedAside(path);
  if (!aside) {
    installlog::WriteLine("install-ledger", fmt::format("{} — {}", ledger.error(), aside.error()));
    return std::unexpected(base::Error::Wrap(aside.error().Message(), ledger.error()));
  }
  installlog::WriteLine("install-ledger",
                        fmt::format("{} — kept as {}; a new ledger starts", ledger.error(), *aside));
  return Ledger{};
}

}  // namespace

base::Status RecordDaemonInLedger(std::string_view path, std::string_view name,
                                  std::string_view version) {
  std::lock_guard unit(ledgerLock(path));
  auto ledger = loadOrStartAfresh(path, &uninstall::LoadDaemonLedger);
  if (!ledger) return std::unexpected(ledger.error());
  ledger->RecordDaemon(name, version);
  return ledger->Save(path);
}

base::Status ForgetDaemonInLedger(std::string_view path, std::string_view name) {
  std::lock_guard unit(ledgerLock(path));
  auto ledger = uninstall::LoadDaemonLedger(path);
  if (!ledger) return std::unexpected(ledger.error());
  // An unrecorded name succeeds without a save, so the file isn't rewritten.
  if (!ledger->WasInstalledByTolvane(name)) return {};
  ledger->ForgetDaemon(name);
  return ledger->Save(path);
}

base::Status RecordModelInLedger(std::string_view path, std::string_view backend,
                                 std::string_view id) {
  if (id.empty()) return {};
  std::lock_guard unit(ledgerLock(path));
  auto ledger = loadOrStartAfresh(path, &uninstall::LoadLedger);
  if (!ledger) return std::unexpected(ledger.error());
  ledger->RecordModel(backend, id);
  return ledger->Save(path);
}

}  // namespace app
