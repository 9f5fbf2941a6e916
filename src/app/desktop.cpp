/*
 * Builds the desktop program's objects, hands them to one App and keeps it alive until termination
 * is requested. The log opens first and closes last, and the single-instance lock is taken before
 * the settings are read or the App exists. The App's parts share one runner and one client.
 * Teardown has a fixed order: start-up thread, App, lock, log.
 */
#include "app/desktop.h"

#include <memory>
#include <thread>

#include "app/app.h"
#include "app/log_file.h"
#include "app/manifest_drift.h"
#include "base/files.h"
#include "base/log.h"
#include "lemonade/adapter/adapter.h"
#include "lemonade/adapter/switches.h"
#include "lemonade/client.h"
#include "lemonade/lifecycle.h"
#include "lemonade/paths.h"
#include "openclaw/gateway.h"
#include "openclaw/installer.h"
#include "platform/signals.h"
#include "winproc/runner.h"
#include "settings/settings.h"
#include "singleton/singleton.h"

namespace app {

void RunDesktop(const openclaw::Paths& paths) {
  std::FILE* log = setupLogFile(paths.AppDir);

  auto acquired = singleton::Acquire(singleton::kMutexName);
  if (!acquired) base::Logf("singleton acquire error: {}", acquired.error());
  // The error test comes first because *acquired may be read only on success. This exit closes the
  // log but skips Release, as no lock was obtained.
  if (!acquired || !*acquired) {
    base::Logf("another Tolvane Nimbo Drovet instance is already running; exiting");
    closeLogFile(log);
    return;
  }

  manifest::SystemRunner probes;
  logManifestDrift(paths.InstallDir, probes);

  const std::string settings_path =
      base::JoinPath({paths.AppDir, "config", "settings.json"});
  auto loaded = settings::Load(settings_path);
  if (!loaded) {
    base::Logf("settings load failed ({}) — using defaults", loaded.error());
  }
  // A failed load is not fatal: the defaults take its place, and the App still receives
  // settings_path.
  const settings::Settings current = loaded.value_or(settings::Default());

  auto client = lemonade::New("http://127.0.0.1:13305");
  auto adapter = std::make_shared<lemonade::Adapter>(13901, "http://127.0.0.1:13305");
  adapter->WithLogger(base::ProcessLogger()).WithKeepTools(lemonade::KeepToolsDefault());
  auto runner = winproc::NewExecRunner();
  App app;
  app.withRunner(runner)
      .withPaths(paths)
      .withSettings(current, settings_path)
      .withInstaller(std::make_shared<openclaw::NpmInstaller>(
          openclaw::NewNpmInstaller(paths, openclaw::kOpenclawVersion)))
      .withLemonade(client)
      .withLemonadeLifecycle(
          std::make_shared<lemonade::Lifecycle>(runner, lemonade::DefaultExePath(), client))
      .withLemonadeAdapter(adapter)
      .withGatewayManager(
          std::make_shared<openclaw::GatewayManager>(openclaw::NewGatewayManager(runner, paths)));

  // No window shell in this build yet: the start-up hook runs without a
  // shell (events are dropped), then the program waits for a termination
  // request, which runs the shutdown hook.
  base::Logf("desktop shell not available in this build — running headless "
             "until terminated");
  // Start-up gets its own thread so that this one can wait for termination meanwhile. The lambda
  // captures app by reference, so app must outlive the thread.
  std::thread hook([&app] { app.startup(nullptr); });
  platform::WaitForTermination();
  base::Logf("termination requested — exiting");
  // Joining before shutdown keeps the two hooks from overlapping; a request that arrives during
  // start-up waits until startup returns.
  hook.join();
  app.shutdown();

  singleton::Release();
  closeLogFile(log);
}

}  // namespace app
