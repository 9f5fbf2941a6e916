// How the program builds its App, shared by the desktop start-up and the
// self-test runs: the process runner, the layout, the settings with their
// file, the agent installer, the LLM server's client and lifecycle, and
// (for runs that start the stack) the chat adapter and the gateway.
#pragma once

#include <string>

#include "app/app.h"
#include "openclaw/paths.h"
#include "settings/settings.h"

namespace program {

inline constexpr std::string_view kServerURL = "http://127.0.0.1:13305";
inline constexpr int kAdapterPort = 13901;

// <AppDir>/config/settings.json
std::string SettingsPath(const openclaw::Paths& paths);
// The settings in that file; the defaults (and a log line) when it cannot
// be read.
settings::Settings LoadSettings(const std::string& path);

void WireApp(app::App& app, const openclaw::Paths& paths, const settings::Settings& s, const std::string& settingsPath,
             bool withStack);

}  // namespace program
