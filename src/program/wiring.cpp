/*
 * Builds the parts an App works with and hands them over through its with… calls. One upstream
 * source is shared by the client, the adapter and the App, so a server set in it holds for
 * requests on either path. Without the stack, the App gets neither adapter nor gateway manager.
 */
#include "program/wiring.h"

#include "base/files.h"
#include "base/log.h"
#include "lemonade/adapter/adapter.h"
#include "lemonade/adapter/switches.h"
#include "lemonade/api_key.h"
#include "lemonade/client.h"
#include "lemonade/lifecycle.h"
#include "lemonade/paths.h"
#include "openclaw/gateway.h"
#include "openclaw/installer.h"
#include "winproc/runner.h"

namespace program {

std::string SettingsPath(const openclaw::Paths& paths) {
  return base::JoinPath({paths.AppDir, "config", "settings.json"});
}

settings::Settings LoadSettings(const std::string& path) {
  auto loaded = settings::Load(path);
  // A missing file is no error and already yields the defaults, so this line marks a file that is
  // there but could not be loaded.
  if (!loaded) base::Logf("settings load failed ({}) — using defaults", loaded.error());
  return loaded.value_or(settings::Default());
}

void WireApp(app::App& app, const openclaw::Paths& paths, const settings::Settings& s, const std::string& settingsPath,
             bool withStack) {
  if (auto keyed = lemonade::UseFreshAPIKey(); !keyed) base::Logf("lemonade: {} (the server runs without one)", keyed.error());
  // The client and the adapter read where the server is at each request:
  // the settings may choose one the user runs instead of ours.
  auto upstream = std::make_shared<lemonade::UpstreamSource>(lemonade::LocalServer(kServerURL));
  auto client = lemonade::New(upstream);
  auto runner = winproc::NewExecRunner();
  auto lifecycle = std::make_shared<lemonade::Lifecycle>(runner, lemonade::DefaultExePath(), client);
  lifecycle->WithLog(base::JoinPath({paths.AppDir, "logs", "lemonade-server.log"}));
  auto npm = std::make_shared<openclaw::NpmInstaller>(openclaw::NewNpmInstaller(paths));
  // Holds a reference to the App, not a copy: the installer must not ask it after the App is
  // destroyed.
  npm->cancelled = [&app] { return app.Quitting(); };  // a quit ends npm with its tree
  app.withRunner(runner)
      .withPaths(paths)
      .withSettings(s, settingsPath)
      .withInstaller(npm)
      .withLemonade(client)
      .withLemonadeLifecycle(lifecycle)
      .withUpstream(upstream);
  // Ahead of the early return, so that a run without the stack follows the saved server choice
  // too.
  app.applyServerChoice(s);
  if (!withStack) return;
  auto adapter = std::make_shared<lemonade::Adapter>(kAdapterPort, upstream);
  adapter->WithLogger(base::ProcessLogger()).WithKeepTools(lemonade::KeepToolsDefault());
  app.withLemonadeAdapter(adapter).withGatewayManager(
      std::make_shared<openclaw::GatewayManager>(openclaw::NewGatewayManager(runner, paths)));
}

}  // namespace program
