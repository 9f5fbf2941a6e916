/*
 * Writes the started children to a JSON file and reads them back, dropping entries without a
 * usable pid, start moment or executable, because the caller kills by pid after comparing that
 * identity.
 */
#include "app/started_children.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"

namespace app {

std::string StartedChildrenPath(const std::string& appDir) {
  return base::JoinPath({appDir, "config", "started-children.json"});
}

base::Status SaveStartedChildren(const std::string& path, const std::vector<StartedChild>& children) {
  // Made an array explicitly: a default value would be written as null when there are no children.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : children) {
    list.push_back({{"what", c.what}, {"pid", c.pid}, {"started", c.identity.started}, {"exe", c.identity.exe}});
  }
  return base::WriteFileAtomic(path, base::FileJSON({{"children", list}}));
}

std::vector<StartedChild> LoadStartedChildren(const std::string& path) {
  std::vector<StartedChild> out;
  // A missing file becomes "", which does not parse, so it ends in the same empty result as a
  // damaged one.
  const auto doc = base::ParseJSONOrDiscarded(base::ReadFile(path).value_or(""));
  if (!doc.is_object() || !doc.contains("children") || !doc["children"].is_array()) return out;
  for (const auto& c : doc["children"]) {
    // An absent pid reads as null and skips just this entry.
    if (!c.is_object() || !c.value("pid", nlohmann::json()).is_number_integer()) continue;
    StartedChild child{.what = c.value("what", std::string("child")),
                       .pid = c["pid"].get<int>(),
                       .identity = {.started = c.value("started", std::string()), .exe = c.value("exe", std::string())}};
    if (child.pid > 0 && !child.identity.started.empty() && !child.identity.exe.empty()) out.push_back(std::move(child));
  }
  return out;
}

}  // namespace app
