// Opening a page in Debian's Chromium as a person would, through
// tests/browser/page.mjs (playwright-core, laid down in
// build/browser-tools by scripts/browser-tools.sh), and where test
// artifacts (screenshots) go: build/test-artifacts.
#pragma once

#include <string>

#include "base/error.h"
#include "base/files.h"
#include "platform/process.h"
#include "stack_support.h"

namespace testsupport {

struct PageVisit {
  std::string url;
  std::string wait;        // expression polled until true
  std::string dom;         // file for the page's markup ("" for none)
  std::string screenshot;  // PNG file ("" for none)
  std::string script;      // evaluated after the wait; its JSON printed
};

// build/test-artifacts/<name>, its folder created.
inline std::string ArtifactPath(const std::string& name) {
  const std::string dir = base::JoinPath({binDir(), "..", "test-artifacts"});
  (void)base::MakeDirs(dir);
  return base::JoinPath({dir, name});
}

// The probe's output (the script's JSON and the page's console), or an
// error with it when the page did not become ready.
inline base::Result<std::string> OpenPage(const PageVisit& v) {
  const std::string tools = base::JoinPath({binDir(), "..", "browser-tools"});
  std::vector<std::string> args = {base::JoinPath({tools, "page.mjs"}), "--url", v.url};
  for (const auto& [flag, value] : {std::pair{"--wait", v.wait}, {"--dom", v.dom},
                                    {"--screenshot", v.screenshot}, {"--script", v.script}}) {
    if (!value.empty()) {
      args.push_back(flag);
      args.push_back(value);
    }
  }
  auto run = platform::RunCommand(
      {.exe = base::JoinPath({binDir(), "node", "node"}), .args = args, .merge_stderr = true});
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) return base::Failf("page probe exit {}: {}", run->exit_code, run->output);
  return run->output;
}

}  // namespace testsupport
