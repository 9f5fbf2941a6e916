// The user's settings record and its file (<AppDir>/config/settings.json):
// defaults, the load-time upgrade of old files and the atomic save.
// Functions are pure apart from their file access; the record is a value.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace settings {

struct Settings {
  std::string Backend;       // "cpu", "gpu" or "npu"; "" means by GPUMode
  bool GPUMode = false;      // older form of the backend choice
  std::string DefaultModel;  // model name the agent uses
  bool AutoOpenWindow = false;
  bool AutoStartAtLogin = false;
  bool UnlockAgentTools = false;
  bool AllowWebSearch = false;
  bool CtxManual = false;
  std::string ToolMode;  // "read", "full" ("chat" is read as "read")
  // Where the LLM server's release is downloaded from ("" means the
  // public release host); in the file only when set.
  std::string ReleaseHost;
  // Which LLM server the agent uses: "" or "install" for the one the
  // program installs and runs on this computer, "external" for one the
  // user already runs at ServerURL (http or https, with an optional
  // path prefix), of the dialect ServerDialect ("lemonade", "openai",
  // "ollama"), with ServerKey as its API key and ServerCAFile as an extra
  // CA for https. In the file only when set; the file is the owner's alone.
  std::string ServerMode;
  std::string ServerURL;
  std::string ServerDialect;
  std::string ServerKey;
  std::string ServerCAFile;

  bool ExternalServer() const { return ServerMode == "external"; }
  // Load-time rewriting of old values: "chat" becomes "read".
  void normalize();
  // Backend when set, else "gpu" with GPUMode and "cpu" without.
  std::string ActiveBackend() const { return !Backend.empty() ? Backend : GPUMode ? "gpu" : "cpu"; }
  bool operator==(const Settings&) const = default;
};

// Backend "cpu", model "Gemma-4-E2B-it-GGUF", AutoOpenWindow on, rest off.
Settings Default();

// Reads `path`. A missing file gives the defaults and no error; any other
// failure gives an all-empty record and the error.
base::Result<Settings> Load(std::string_view path);

// The record as the file holds it.
nlohmann::ordered_json ToJSON(const Settings& s);
// The record as the pages receive it: as in the file, but the server's key
// never leaves the program; "serverKeySet" says whether there is one.
nlohmann::ordered_json ToPageJSON(const Settings& s);
// A record the pages sent: keys as in the file (letter case ignored),
// missing keys empty or false; a key of the wrong type is an error.
base::Result<Settings> FromJSON(const nlohmann::json& doc);
// The file text for `s`, with GPUMode recomputed as Backend == "gpu".
std::string Serialize(Settings s);

// Writes `s` atomically (GPUMode recomputed in the written copy only).
base::Status Save(std::string_view path, const Settings& s);

}  // namespace settings
