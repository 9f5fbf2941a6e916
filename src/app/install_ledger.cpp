#include "app/install_ledger.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/uninstall/ledger.h"

namespace app {
namespace {

// One lock per ledger file, created on first use and kept for the process.
std::mutex& ledgerLock(std::string_view path) {
  static std::mutex registry_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>>
      locks;  // guarded by registry_mu
  std::lock_guard guard(registry_mu);
  auto it = locks.find(path);
  if (it == locks.end()) {
    it = locks.emplace(std::string(path), std::make_unique<std::mutex>()).first;
  }
  return *it->second;
}

}  // namespace

base::Status RecordDaemonInLedger(std::string_view path, std::string_view name,
                                  std::string_view version) {
  std::lock_guard unit(ledgerLock(path));
  auto ledger = uninstall::LoadDaemonLedger(path);
  if (!ledger) return std::unexpected(ledger.error());
  ledger->RecordDaemon(name, version);
  return ledger->Save(path);
}

base::Status RecordModelInLedger(std::string_view path, std::string_view backend,
                                 std::string_view id) {
  if (id.empty()) return {};
  std::lock_guard unit(ledgerLock(path));
  auto ledger = uninstall::LoadLedger(path);
  if (!ledger) return std::unexpected(ledger.error());
  ledger->RecordModel(backend, id);
  return ledger->Save(path);
}

}  // namespace app
