// save-trial: saves one of the program's state files over and over, for
// the kill trial (tests/integration/kill_trial_test.cpp), which kills it
// at random moments and reads what is left.
//   save-trial KIND PATH refs DIR   writes the two contents of KIND that
//                                   the loop alternates, as DIR/a and DIR/b
//   save-trial KIND PATH loop       saves content A, then B, then A, … into
//                                   PATH with the program's own saver, until
//                                   killed
// KIND: settings, acknowledgement, ledger, agent-config, server-config.
// Each save goes through the same function the program uses for that file.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "base/files.h"
#include "common/uninstall/ledger.h"
#include "common/warning/warning.h"
#include "lemonade/config.h"
#include "openclaw/config.h"
#include "settings/settings.h"

namespace {

using Saver = std::function<base::Status(const std::string& path, bool second)>;

settings::Settings settingsFor(bool second) {
  settings::Settings s = settings::Default();
  s.DefaultModel = second ? "Qwen3.5-0.8B-GGUF" : "Gemma-4-E2B-it-GGUF";
  s.ToolMode = second ? "full" : "read";
  s.AllowWebSearch = second;
  return s;
}

Saver saverFor(const std::string& kind) {
  if (kind == "settings") {
    return [](const std::string& path, bool second) { return settings::Save(path, settingsFor(second)); };
  }
  if (kind == "acknowledgement") {
    return [](const std::string& path, bool second) {
      warning::Acknowledgement ack;
      ack.WarningVersion = second ? "v2" : "v1";
      ack.AcknowledgedAt = second ? "2026-02-02T02:02:02Z" : "2026-01-01T01:01:01Z";
      return ack.Save(path);
    };
  }
  if (kind == "ledger") {
    return [](const std::string& path, bool second) {
      uninstall::ModelLedger ledger;
      for (int i = 0; i < (second ? 300 : 200); ++i) {
        ledger.Models.push_back({"lemonade", "Model-" + std::to_string(i) + "-GGUF", "2026-01-01T00:00:00Z"});
      }
      return ledger.Save(path);
    };
  }
  if (kind == "agent-config") {
    return [](const std::string& path, bool second) {
      openclaw::Paths paths;
      paths.ConfigPath = path;
      paths.AppDir = base::DirName(base::DirName(path));
      const settings::Settings s = settingsFor(second);
      return openclaw::WriteConfig(s.Backend, s.DefaultModel, s.ToolMode, false, s.AllowWebSearch, paths);
    };
  }
  if (kind == "server-config") {
    return [](const std::string& path, bool second) -> base::Status {
      if (!base::Exists(path)) {
        if (auto seeded = base::WriteFileAtomic(path, "{\n  \"ctx_size\": 16384\n}\n"); !seeded) return seeded;
      }
      auto pinned = lemonade::EnsureLlamaCppBackend(path, second ? "vulkan" : "cpu");
      if (!pinned) return std::unexpected(pinned.error());
      return {};
    };
  }
  return nullptr;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "save-trial: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: save-trial KIND PATH (refs DIR | loop)");
  const std::string kind = argv[1], path = argv[2], mode = argv[3];
  const Saver save = saverFor(kind);
  if (!save) return fail("unknown kind " + kind);
  if (mode == "refs" && argc == 5) {
    // A, B, A, B, A: from the third save on, the loop's steady contents
    // (the agent's configuration keeps what earlier saves added), which
    // must then not change from one round to the next.
    const std::string dir = argv[4];
    for (int i = 0; i < 5; ++i) {
      const bool second = i % 2 == 1;
      if (auto saved = save(path, second); !saved) return fail(saved.error().Message());
      if (i < 2) continue;
      auto text = base::ReadFile(path);
      if (!text) return fail(text.error().Message());
      const std::string ref = base::JoinPath({dir, second ? "b" : "a"});
      if (auto existing = base::ReadFile(ref); existing && *existing != *text) {
        return fail(kind + ": a content differs from one round to the next — the loop's contents are not fixed");
      }
      if (auto written = base::WriteFileAtomic(ref, *text); !written) return fail(written.error().Message());
    }
    return 0;
  }
  if (mode != "loop") return fail("unknown mode " + mode);
  for (bool second = true;; second = !second) {
    if (auto saved = save(path, second); !saved) return fail(saved.error().Message());
  }
}
