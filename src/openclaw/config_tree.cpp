/*
 * Walks and edits JSON objects by lists of keys. The two leaf writers share parentOf, which finds
 * or creates the object for the last key, while findPath walks without creating anything and
 * mergeInto recurses over whole trees.
 */
#include "openclaw/config_tree.h"

namespace openclaw {
namespace {

// The object that holds the last key of `path`, creating missing objects
// on the way; nullptr when a segment is not an object.
nlohmann::json* parentOf(nlohmann::json& tree, const KeyPath& path) {
  if (path.empty() || !tree.is_object()) return nullptr;
  nlohmann::json* node = &tree;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    auto it = node->find(path[i]);
    if (it == node->end()) it = node->emplace(path[i], nlohmann::json::object()).first;
    // A refused walk leaves no new objects behind: once one has been created, the segments after
    // it are missing too and get created, so a stop can happen only among values that were already
    // there.
    if (!it->is_object()) return nullptr;
    node = &*it;
  }
  return node;
}

}  // namespace

void mergeInto(nlohmann::json& dst, const nlohmann::json& src) {
  for (const auto& [key, value] : src.items()) {
    auto it = dst.find(key);
    if (it != dst.end() && it->is_object() && value.is_object()) {
      mergeInto(*it, value);
    } else {
      dst[key] = value;
    }
  }
}

bool seedLeaf(nlohmann::json& tree, const KeyPath& path, const nlohmann::json& value) {
  nlohmann::json* parent = parentOf(tree, path);
  if (!parent || parent->contains(path.back())) return false;
  (*parent)[path.back()] = value;
  return true;
}

bool setLeaf(nlohmann::json& tree, const KeyPath& path, const nlohmann::json& value) {
  nlohmann::json* parent = parentOf(tree, path);
  if (!parent) return false;
  (*parent)[path.back()] = value;
  return true;
}

// An empty path yields the tree itself. The result points into `tree`, so it must not be used
// after an edit.
const nlohmann::json* findPath(const nlohmann::json& tree, const KeyPath& path) {
  const nlohmann::json* node = &tree;
  for (const std::string& key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

}  // namespace openclaw
