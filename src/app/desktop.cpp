#include "app/desktop.h"

#include "app/log_file.h"
#include "app/manifest_drift.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/signals.h"
#include "settings/settings.h"
#include "singleton/singleton.h"

namespace app {

void RunDesktop(const openclaw::Paths& paths) {
  std::FILE* log = setupLogFile(paths.AppDir);

  auto acquired = singleton::Acquire(singleton::kMutexName);
  if (!acquired) base::Logf("singleton acquire error: {}", acquired.error());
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
  const settings::Settings current = loaded.value_or(settings::Default());
  (void)current;

  base::Logf("desktop shell not available in this build — running headless "
             "until terminated");
  platform::WaitForTermination();
  base::Logf("termination requested — exiting");

  singleton::Release();
  closeLogFile(log);
}

}  // namespace app
