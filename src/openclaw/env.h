// The environment the agent's processes (gateway, npm, agent turns) run
// in: built from scratch rather than inherited, so that nothing of the
// user's shell set-up (Node.js options, proxies, other Node.js installs on
// PATH) reaches them. PATH holds only the bundled Node.js, the system's
// own folders, the VC++ runtime folder and Git; a fixed list of variables
// is copied. Stateless and thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "openclaw/paths.h"

namespace openclaw {

// Keeps the agent from advertising itself on the local network (mDNS);
// the configuration's discovery key says the same.
inline constexpr std::string_view kDisableBonjourEntry = "OPENCLAW_DISABLE_BONJOUR=1";

// Where Node.js keeps the code it compiled from the agent's scripts (the
// agent turns its compile cache on) for the next start: a folder of ours,
// <CacheDir>/node-compile-cache. Node.js would otherwise use the system's
// temporary folder, which any account may have made first (and filled
// with code of its own) and which a restart empties.
inline constexpr std::string_view kCompileCacheVariable = "NODE_COMPILE_CACHE";
std::string CompileCacheDir(const Paths& paths);

// NAME=value entries: PATH first (and on Windows SystemRoot), then the
// copied variables that are set, then kCompileCacheVariable (when the
// paths name a cache folder), then kDisableBonjourEntry.
std::vector<std::string> IsolatedEnv(const Paths& paths);

// The folder of the git executable: from PATH, else from the usual install
// locations; "" when there is none.
std::string findGitDir();

namespace envdetail {

// What differs between the systems; one implementation per platform.
struct SystemLayout {
  std::vector<std::string> folders;  // PATH entries after the node folder
  std::vector<std::string> entries;  // NAME=value entries right after PATH
};
SystemLayout systemLayout();
std::span<const std::string_view> copiedVariables();
std::vector<std::string> gitCandidates();

}  // namespace envdetail
}  // namespace openclaw
