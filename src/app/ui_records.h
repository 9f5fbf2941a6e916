// The records the user-interface operations hand to the pages, with their
// JSON shapes: the status lights, the server status, the install results.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lemonade/client.h"

namespace app {

struct LightStatus {
  bool ok = false;
  std::string message;  // "" when there is nothing to add
  bool operator==(const LightStatus&) const = default;
};

struct BootstrapStatus {
  LightStatus node;
  LightStatus openclaw;
  LightStatus lemonade;
  LightStatus gateway;
  std::string backend;
  // While a start brings the stack to the release's versions (the page's
  // "Updating…" view): what the update has said so far.
  bool updating = false;
  std::vector<std::string> updateLines;
  std::size_t updateLinesBefore = 0;  // lines said before updateLines[0], no longer kept
};

struct Status {
  bool online = false;
  std::string version;
  std::vector<lemonade::Model> models;
  std::string error;  // left out when empty
};

// The outcome of RunInstall (the same shape as BootstrapResult).
struct InstallResult {
  bool success = false;
  std::string log;
  std::string error;   // left out when empty
  std::string advice;  // what failed and what to do, in plain words; left out when empty
};

struct EnsureLemonadeResult {
  bool success = false;
  std::string error;   // left out when empty
  std::string advice;  // as InstallResult's
};

// What a server the user named turned out to be.
struct ServerProbe {
  bool ok = false;         // it answers and lists its models
  std::string url;         // the address, tidied
  std::string dialect;     // "lemonade", "openai", "ollama"
  bool needsKey = false;   // it wants a key (another than the one given)
  bool keyRefused = false; // a key was sent and refused
  std::string version;     // left out when empty
  std::vector<std::string> models;
  std::string error;       // left out when empty
};

// An LLM server on this computer's usual port that the program did not
// start: proposed in the wizard, never taken unasked.
struct LocalServerOffer {
  bool found = false;
  std::string url;    // "http://127.0.0.1:13305"
  std::string owner;  // who runs it: an account name, or "another program"
  bool otherUser = false;
  ServerProbe probe;  // what it answered without a key
};

nlohmann::ordered_json ToJSON(const LightStatus& l);
nlohmann::ordered_json ToJSON(const ServerProbe& p);
nlohmann::ordered_json ToJSON(const LocalServerOffer& o);
nlohmann::ordered_json ToJSON(const BootstrapStatus& b);
nlohmann::ordered_json ToJSON(const Status& s);
nlohmann::ordered_json ToJSON(const InstallResult& r);
nlohmann::ordered_json ToJSON(const EnsureLemonadeResult& r);

}  // namespace app
