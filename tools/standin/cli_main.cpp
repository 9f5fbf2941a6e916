// lemonade (stand-in): the LLM server's command-line tool, as far as the
// program uses it — list, pull, delete, backends, backends install. A test
// and demo aid. Progress lines are redrawn with CR; bad input exits
// non-zero with a message.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "state.h"

namespace {

// Exit status 2 marks a malformed command line; a well-formed command that fails returns 1.
int usage() {
  std::fputs("usage: lemonade list | pull [--] MODEL | delete [--] MODEL | backends [install SPEC]\n", stderr);
  return 2;
}

// The flush matters for progress lines: they end in CR rather than a newline, so a buffered stdout
// could hold them back until the whole run is over.
void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Pads to `width` bytes but always leaves at least two blanks, so a long value shifts its row
// instead of running into the next column. "Downloaded" at width 13 gets 3 blanks; a 39-byte name
// at width 40 gets 2 and ends at 41.
std::string column(const std::string& text, std::size_t width) {
  return text + std::string(std::max<std::size_t>(2, width > text.size() ? width - text.size() : 0), ' ');
}

// Redraws "label NN%" with CR from 0 to 100, pausing between steps.
void progress(const std::string& label) {
  // Text that is not a number parses as 0, and zero or a negative value falls back to 50 ms below.
  const long step_ms = std::atol(platform::GetEnvOr("STANDIN_PULL_STEP_MS").c_str());
  // Eleven steps, each followed by a pause, the last included: at 50 ms the whole run takes about
  // 550 ms.
  for (int pct = 0; pct <= 100; pct += 10) {
    say(fmt::format("{} {:3}%{}", label, pct, pct == 100 ? "\n" : "\r"));
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms > 0 ? step_ms : 50));
  }
}

int list(const std::vector<standin::RegistryModel>& registry) {
  say(column("Model Name", 40) + column("Downloaded", 13) + "Details\n");
  say(std::string(64, '-') + "\n");
  for (const auto& m : registry) {
    say(column(m.name, 40) + column(standin::IsDownloaded(m.name) ? "Yes" : "No", 13) + m.recipe + "\n");
  }
  return 0;
}

// An unknown model is an error, but one already downloaded counts as success, so repeating a pull
// is harmless and skips the progress run.
int pull(const std::vector<standin::RegistryModel>& registry, const std::string& name) {
  const auto model = standin::FindModel(registry, name);
  if (!model) {
    std::fputs(fmt::format("Error: model {} is not in the registry\n", name).c_str(), stderr);
    return 1;
  }
  if (standin::IsDownloaded(name)) {
    say(fmt::format("Model {} is already downloaded\n", name));
    return 0;
  }
  say(fmt::format("Pulling {} ({})\n", name, model->checkpoint));
  progress("Downloading model.gguf:");
  // Only a finished download leaves the model file behind.
  auto written = base::WriteFileAtomic(base::JoinPath({standin::ModelDir(name), "model.gguf"}),
                                       "stand-in weights for " + name + "\n");
  if (!written) {
    std::fputs(fmt::format("Error: {}\n", written.error()).c_str(), stderr);
    return 1;
  }
  say(fmt::format("Model {} downloaded\n", name));
  return 0;
}

int remove(const std::string& name) {
  // remove_all reports no error for a path that does not exist, so without this check deleting an
  // absent model would print success.
  if (!standin::IsDownloaded(name)) {
    std::fputs(fmt::format("Error: model {} is not downloaded\n", name).c_str(), stderr);
    return 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(base::FsPath(standin::ModelDir(name)), ec);
  if (ec) {
    std::fputs(fmt::format("Error: {}\n", ec.message()).c_str(), stderr);
    return 1;
  }
  say(fmt::format("Model {} deleted\n", name));
  return 0;
}

int backends() {
  say(column("Recipe", 14) + column("Backend", 10) + column("Status", 14) + "Message\n");
  say(std::string(64, '-') + "\n");
  std::string last_recipe;
  for (const auto& row : standin::Backends()) {
    // The recipe is printed only on the first of consecutive rows that share it. The comparison
    // uses the row's own value, not the blanked one, so a third row in a group stays blank too.
    const std::string recipe = row.recipe == last_recipe ? "" : row.recipe;
    last_recipe = row.recipe;
    say(column(recipe, 14) + column(row.backend, 10) + column(row.status, 14) + row.message + "\n");
  }
  say(std::string(64, '-') + "\n");
  return 0;
}

int install(const std::string& spec) {
  for (const auto& row : standin::Backends()) {
    // SPEC is matched whole as "recipe:backend"; one without the colon matches no row and ends at
    // the unknown backend error.
    if (row.recipe + ":" + row.backend != spec) continue;
    if (row.status == "installed") {
      say(fmt::format("{} is already installed\n", spec));
      return 0;
    }
    if (row.status == "unsupported") {
      std::fputs(fmt::format("Error: {} is unsupported: {}\n", spec, row.message).c_str(), stderr);
      return 1;
    }
    progress(fmt::format("Installing {}:", spec));
    auto written = base::WriteFileAtomic(
        base::JoinPath({standin::BackendDir(row.backend), platform::ExeName("llama-server")}),
        "stand-in llama-server\n");
    if (!written) {
      std::fputs(fmt::format("Error: {}\n", written.error()).c_str(), stderr);
      return 1;
    }
    say(fmt::format("Installed {}\n", spec));
    return 0;
  }
  std::fputs(fmt::format("Error: unknown backend {}\n", spec).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetBinaryStandardStreams();
  const auto args = platform::CommandLineArgs(argc, argv);
  if (args.empty()) return usage();
  // Loaded before the command is examined, so an unreadable registry gives status 1 even for
  // commands that do not use it.
  auto registry = standin::LoadRegistry();
  if (!registry) {
    std::fputs(fmt::format("Error: {}\n", registry.error()).c_str(), stderr);
    return 1;
  }
  // "pull -- MODEL": what follows "--" is the model, never an option.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Only the first "--" is dropped: "pull -- -x" pulls the model "-x", while "pull -x" gets the
  // usage text.
  const bool separated = !rest.empty() && rest[0] == "--";
  if (separated) rest.erase(rest.begin());
  if (!separated && !rest.empty() && rest[0].starts_with("-")) return usage();
  if (args[0] == "pull" && rest.size() == 1) return pull(*registry, rest[0]);
  if (args[0] == "delete" && rest.size() == 1) return remove(rest[0]);
  // Counts `args`, which still holds any "--", so "list --" is a usage error.
  if (args[0] == "list" && args.size() == 1) return list(*registry);
  if (args[0] == "backends" && args.size() == 1) return backends();
  if (args[0] == "backends" && args.size() == 3 && args[1] == "install") return install(args[2]);
  return usage();
}
