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

nlohmann::ordered_json ToJSON(const LightStatus& l);
nlohmann::ordered_json ToJSON(const BootstrapStatus& b);
nlohmann::ordered_json ToJSON(const Status& s);
nlohmann::ordered_json ToJSON(const InstallResult& r);
nlohmann::ordered_json ToJSON(const EnsureLemonadeResult& r);

}  // namespace app
