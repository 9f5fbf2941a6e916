// nimbo-adapter: runs the chat adapter alone, for development and for tests
// that drive it from outside.
//
//   nimbo-adapter --port N --target URL [--log FILE]
//
// Prints "listening on 127.0.0.1:N" as the first line of standard output
// once it serves, honours the NIMBO_ switches, writes its log lines to FILE
// (standard error without --log) and stops cleanly on SIGINT or SIGTERM.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "lemonade/adapter/adapter.h"
#include "lemonade/adapter/switches.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace {

constexpr std::string_view kUsage = "usage: nimbo-adapter --port N --target URL [--log FILE]\n";

struct Options {
  int port = -1;
  std::string target;
  std::string log_path;
};

bool parse(const std::vector<std::string>& args, Options& opts) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return false;
    const std::string& v = args[++i];
    if (a == "--port") {
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), opts.port);
      if (ec != std::errc() || end != v.data() + v.size() || opts.port < 0 || opts.port > 65535) {
        return false;
      }
    } else if (a == "--target") {
      opts.target = v;
    } else if (a == "--log") {
      opts.log_path = v;
    } else {
      return false;
    }
  }
  return opts.port >= 0 && !opts.target.empty();
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareTerminationWait();
  Options opts;
  if (!parse(platform::CommandLineArgs(argc, argv), opts)) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  std::FILE* log_file = nullptr;
  if (!opts.log_path.empty()) {
    auto f = platform::OpenAppendStream(opts.log_path);
    if (!f) {
      fmt::print(stderr, "nimbo-adapter: {}\n", f.error());
      return 1;
    }
    log_file = *f;
    base::ProcessLogger().SetOutput(log_file);
  }

  lemonade::Adapter adapter(opts.port, opts.target);
  adapter.WithLogger(base::ProcessLogger()).WithKeepTools(lemonade::KeepToolsDefault());
  if (auto started = adapter.Start(); !started) {
    fmt::print(stderr, "nimbo-adapter: {}\n", started.error());
    return 1;
  }
  fmt::print("listening on 127.0.0.1:{}\n", adapter.Port());
  std::fflush(stdout);

  platform::WaitForTermination();
  const auto stopped = adapter.Stop();
  base::ProcessLogger().SetOutput(nullptr);
  if (log_file != nullptr) std::fclose(log_file);
  if (!stopped) {
    fmt::print(stderr, "nimbo-adapter: stop: {}\n", stopped.error());
    return 1;
  }
  return 0;
}
