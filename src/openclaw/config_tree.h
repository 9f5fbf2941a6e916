// Edits of a JSON configuration tree by key path. A path is a list of
// object keys (a key may itself contain dots or slashes). Walking a path
// creates missing objects; a segment that holds something other than an
// object stops the walk and nothing is written, so a user's odd value is
// never overwritten by accident. Pure functions.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace openclaw {

using KeyPath = std::vector<std::string>;

// For every key of `src`: objects on both sides merge recursively; any
// other value of `src` replaces `dst`'s (lists as a whole).
void mergeInto(nlohmann::json& dst, const nlohmann::json& src);
// Writes `value` at `path` only when the last key is absent (an existing
// null or value of another type stays). False when nothing was written.
bool seedLeaf(nlohmann::json& tree, const KeyPath& path, const nlohmann::json& value);
// Always writes `value` at `path`, unless the walk stops early.
bool setLeaf(nlohmann::json& tree, const KeyPath& path, const nlohmann::json& value);
// The value at `path`, or nullptr when any segment is missing or not an
// object.
const nlohmann::json* findPath(const nlohmann::json& tree, const KeyPath& path);

}  // namespace openclaw
