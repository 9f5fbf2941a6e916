// The LLM server's own locations: its program under the user's local
// application data, its configuration and backend binaries under the
// user's profile. Read from the environment on every call.
//
// Linux installs the upstream's portable release, unpacked flat:
//   <LOCALAPPDATA>/lemonade_server/{lemond, lemonade, LICENSE, resources/}
// and starts it as `lemond <cache folder> --port <port>`. Windows keeps
// the MSI's layout, <LOCALAPPDATA>/lemonade_server/bin/LemonadeServer.exe,
// started without arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lemonade {

// The port the program's own server serves on.
inline constexpr int kDefaultPort = 13305;

// The server program's name without a suffix: "lemond" on Linux,
// "LemonadeServer" on Windows.
std::string_view ServerProgramName();
// <LOCALAPPDATA>/lemonade_server: everything the server install holds.
std::string ServerDir();
// The server's program in ServerDir().
std::string DefaultExePath();
// Its command-line tool, beside it.
std::string DefaultCLIPath();
// <USERPROFILE>/.cache/lemonade: the server's config.json, backends and
// models; "" without a profile folder.
std::string CacheDir();
// <USERPROFILE>/.cache/lemonade/config.json, "" without a profile folder.
std::string ConfigPath();
// <USERPROFILE>/.cache/lemonade/bin/llamacpp, "" without a profile folder.
std::string LlamaCppBinDir();
// What the server is started with to serve on `port`.
std::vector<std::string> ServerArguments(int port);
// Whether a newer release can be laid down and checked beside the one in
// use before it replaces it: the portable release can; the MSI installs
// over the installed server itself.
bool ServerUpdatesStaged();
// Where this program's earlier Linux releases put the server
// (ServerDir()/bin with LemonadeServer in it), so that an install
// replaces it; "" where the layout never changed (Windows).
std::string EarlierLayoutDir();

}  // namespace lemonade
