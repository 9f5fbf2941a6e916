// The UI bridge: every exported App operation by its name, with JSON
// arguments (an array) and a JSON result, so that any shell can carry
// calls from page script. An operation's error becomes the call's error,
// whose text the page receives as the rejection. Stateless apart from the
// App it calls; safe for concurrent calls (the App is).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/error.h"
#include "shell/host.h"

namespace bridge {

using shell::Dispatch;

inline const base::Error ErrUnknownOperation = base::Error::Fixed("unknown operation");

class Bridge {
 public:
  explicit Bridge(app::App& app) : app_(app) {}

  // The operation's result (null for none); its error, ErrUnknownOperation
  // (wrapped with the name) or an argument error otherwise.
  base::Result<nlohmann::json> Call(std::string_view name, const nlohmann::json& args) const;
  // Every bound operation, in alphabetical order.
  static std::vector<std::string> Names();
  Dispatch AsDispatch() {
    return [this](std::string_view name, const nlohmann::json& args) { return Call(name, args); };
  }

 private:
  app::App& app_;
};

}  // namespace bridge
