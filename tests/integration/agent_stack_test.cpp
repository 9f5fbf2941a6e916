// The real OpenClaw agent, installed from the npm registry with the
// bundled Node.js and npm, configured and started as the program does,
// answering one agent turn through nimbo-adapter in front of the stand-in
// LLM server. Slow (an npm install); labelled "agent" so it can run alone:
//   (cd build && ctest -L agent --output-on-failure)
// The installed agent tree and npm's download cache are kept in
// build/test-cache between runs; every other file lives in a temporary
// folder.
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapter_process.h"
#include "shared_agent.h"
#include "stack_support.h"
#include "base/files.h"
#include "lemonade/paths.h"
#include "net/client.h"
#include "net/server.h"
#include "openclaw/config.h"
#include "openclaw/env.h"
#include "openclaw/gateway.h"
#include "openclaw/installer.h"
#include "openclaw/promptpatcher.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"
#include "winproc/runner.h"

namespace {

using testsupport::binDir;
using testsupport::FreePort;
using testsupport::processesMentioning;
using testsupport::standin;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kModel = "Qwen3.5-0.8B-GGUF";

// Local ports of the sockets in a /proc/net table, with their addresses.
std::multiset<std::pair<std::string, int>> sockets(const char* table) {
  std::multiset<std::pair<std::string, int>> out;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    out.emplace(local.substr(0, colon), std::stoi(local.substr(colon + 1), nullptr, 16));
  }
  return out;
}

bool anyOnPort(const char* table, int port) {
  for (const auto& [addr, p] : sockets(table)) {
    if (p == port) return true;
  }
  return false;
}

// Opens `url` in headless Chromium, in real time (virtual time would let
// the page's connect timer run ahead of the gateway's challenge), until
// `seen` holds; then stops the browser with its whole process tree.
bool browseUntil(winproc::ProcessRunner& runner, const std::string& url, const std::string& profile,
                 const std::function<bool()>& seen) {
  auto browser = runner.Start("/usr/bin/chromium",
                              {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update",
                               "--disable-sync", "--remote-debugging-port=0", "--user-data-dir=" + profile, url},
                              std::nullopt);
  if (!browser) {
    ADD_FAILURE() << browser.error().Message();
    return false;
  }
  const bool ok = testsupport::Eventually(seen, std::chrono::seconds(60));
  EXPECT_TRUE(runner.Stop(*browser));
  return ok;
}

class AgentStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.InstallDir = binDir();
    paths_.NodeExe = base::JoinPath({binDir(), "node", "node"});
    paths_.NpmCli = base::JoinPath({binDir(), "node", "node_modules", "npm", "bin", "npm-cli.js"});
    paths_.AppDir = root_.Join("app");
    paths_.OpenclawDir = base::JoinPath({paths_.AppDir, "openclaw"});
    paths_.ConfigPath = base::JoinPath({paths_.AppDir, "config", "openclaw.json"});
    paths_.CacheDir = base::JoinPath({paths_.AppDir, "cache"});
    ASSERT_TRUE(base::Exists(paths_.NodeExe))
        << "the bundled Node.js is missing: run scripts/bundle-runtime.sh";

    env_.Set("HOME", root_.Join("home"));
    env_.Set("USERPROFILE", root_.Join("home"));
    env_.Set("LOCALAPPDATA", root_.Join("local"));
    env_.Set("TMPDIR", root_.Join("tmp"));
    ASSERT_TRUE(base::MakeDirs(root_.Join("tmp")));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
      env_.Set(name, std::nullopt);
    }
    ASSERT_NO_FATAL_FAILURE(testsupport::LinkNpmCache(root_.Join("home")));
  }

  void TearDown() override {
    if (gateway_) {
      EXPECT_TRUE(gatewayManager().Stop(*gateway_));
    }
    gateway_.reset();
    if (adapter_) {
      EXPECT_EQ(adapter_->Stop(), 0);
    }
    if (server_) {
      (void)server_->Terminate();
      (void)server_->Wait();
    }
    EXPECT_TRUE(testsupport::Eventually([&] { return processesMentioning(root_.path()).empty(); }))
        << ::testing::PrintToString(processesMentioning(root_.path()));
  }

  openclaw::GatewayManager gatewayManager() {
    return openclaw::GatewayManager(runner_, paths_, gatewayPort_);
  }

  // The agent as the program installs it (the shared tree of this build
  // folder, installed by the npm installer on first use).
  void install() {
    ASSERT_NO_FATAL_FAILURE(testsupport::UseSharedAgentTree(paths_));
    ASSERT_TRUE(openclaw::IsOpenclawInstalled(paths_));
    const Json pkg = Json::parse(base::ReadFile(base::JoinPath({paths_.OpenclawDir, "package.json"})).value());
    EXPECT_EQ(pkg["dependencies"]["openclaw"], "2026.3.11");
    const Json lock = Json::parse(base::ReadFile(base::JoinPath({paths_.OpenclawDir, "package-lock.json"})).value());
    for (const auto& [name, entry] : lock["packages"].items()) {
      if (entry.contains("resolved")) {
        EXPECT_THAT(entry["resolved"].get<std::string>(), StartsWith("https://registry.npmjs.org/"))
            << name;
      }
    }
  }

  void startStandinAndAdapter() {
    const auto pulled = platform::RunCommand({.exe = standin("lemonade"), .args = {"pull", std::string(kModel)}});
    ASSERT_TRUE(pulled && pulled->exit_code == 0);
    auto out = platform::OutputFile::OpenAppend(root_.Join("standin.out"));
    ASSERT_TRUE(out);
    auto env = platform::Environment();
    env.push_back("STANDIN_PORT=0");
    env.push_back("STANDIN_RECORD=" + root_.Join("received.jsonl"));
    auto child = platform::Child::Start({.exe = standin(lemonade::ServerProgramName()), .env = env, .output = &*out});
    ASSERT_TRUE(child) << child.error().Message();
    server_.emplace(std::move(*child));
    int port = 0;
    ASSERT_TRUE(testsupport::Eventually([&] {
      const std::string text = base::ReadFile(root_.Join("standin.out")).value_or("");
      return std::sscanf(text.c_str(), "listening on 127.0.0.1:%d", &port) == 1;
    }));
    adapter_.emplace(fmt::format("http://127.0.0.1:{}", port));
    ASSERT_GT(adapter_->Port(), 0);
  }

  testsupport::TempDir root_;
  testsupport::ScopedEnv env_;
  openclaw::Paths paths_;
  std::shared_ptr<winproc::ProcessRunner> runner_ = winproc::NewExecRunner();
  int gatewayPort_ = FreePort();
  std::optional<platform::Child> server_;
  std::optional<testsupport::AdapterProcess> adapter_;
  std::optional<winproc::Process> gateway_;
};

TEST_F(AgentStackTest, InstallConfigureStartAndOneTurn) {
  ASSERT_NO_FATAL_FAILURE(install());

  // The add-on is there after the install, and comes back from the
  // offline package when it has gone.
  ASSERT_TRUE(openclaw::EnsureNodeLlamaPrebuilt({}, paths_));
  const std::string addon = openclaw::NodeLlamaPrebuiltBinPath(paths_);
  fs::remove_all(base::FsPath(addon).parent_path().parent_path().parent_path());
  std::vector<std::string> lines;
  auto restored = openclaw::EnsureNodeLlamaPrebuilt([&](std::string_view l) { lines.emplace_back(l); }, paths_);
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_TRUE(base::Exists(addon));
  EXPECT_EQ(lines.back(), "[node-llama-cpp] prebuilt binary restored from offline copy.");

  // The prompt-mode patch on a copy of the real scripts, and the
  // byte-exact restore.
  const std::string dist = openclaw::OpenclawDistDir(paths_);
  const std::string copy = root_.Join("dist-copy");
  fs::copy(base::FsPath(dist), base::FsPath(copy), fs::copy_options::recursive);
  const auto patch = openclaw::PatchPromptMode(copy);
  EXPECT_EQ(patch.changed, 10);
  EXPECT_GE(patch.hits, 10);
  EXPECT_TRUE(patch.errors.empty());
  EXPECT_EQ(openclaw::PatchPromptMode(copy).hits, 0);
  const auto unpatch = openclaw::UnpatchPromptMode(copy);
  EXPECT_EQ(unpatch.restored, 10);
  for (const auto& entry : fs::recursive_directory_iterator(base::FsPath(dist))) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = base::PathText(fs::relative(entry.path(), base::FsPath(dist)));
    ASSERT_EQ(base::ReadFile(base::PathText(entry.path())).value(),
              base::ReadFile(base::JoinPath({copy, rel})).value())
        << rel;
  }

  ASSERT_NO_FATAL_FAILURE(startStandinAndAdapter());
  ASSERT_TRUE(openclaw::WriteConfig("cpu", kModel, "read", false, false, paths_,
                                    {.adapterBaseURL = adapter_->URL("/api/v1"),
                                     .gatewayPort = gatewayPort_}));
  const std::string base = fmt::format("http://127.0.0.1:{}", gatewayPort_);
  ASSERT_FALSE(anyOnPort("/proc/net/udp", 5353)) << "something else uses mDNS here";

  auto started = gatewayManager().Start();
  ASSERT_TRUE(started) << started.error().Message();
  gateway_ = *started;
  ASSERT_TRUE(testsupport::Eventually([&] { return openclaw::IsGatewayHealthy(base + "/health"); },
                                      std::chrono::seconds(90)))
      << base::ReadFile(openclaw::gatewayLogPath(paths_)).value_or("");

  // Loopback only, no mDNS.
  for (const auto& [addr, port] : sockets("/proc/net/tcp")) {
    if (port == gatewayPort_) {
      EXPECT_EQ(addr, "0100007F");
    }
  }
  for (const auto& [addr, port] : sockets("/proc/net/tcp6")) {
    if (port == gatewayPort_) {
      EXPECT_EQ(addr, "00000000000000000000000001000000");
    }
  }
  EXPECT_FALSE(anyOnPort("/proc/net/udp", 5353));
  EXPECT_FALSE(anyOnPort("/proc/net/udp6", 5353));

  // The gateway's token guards its HTTP surface; the page address carries it.
  const std::string token = Json::parse(base::ReadFile(paths_.ConfigPath).value())["gateway"]["auth"]["token"];
  auto anonymous = net::Fetch({.method = "POST", .url = base + "/tools/invoke",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = R"({"tool":"session_status"})"});
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_EQ(openclaw::GatewayPageURL(paths_, base), base + "/#token=" + token);

  // The chat page opened at that address connects; without it, it is
  // refused.
  ASSERT_TRUE(base::Exists("/usr/bin/chromium")) << "scripts/setup.sh installs chromium";
  const auto gatewayLog = [&] { return base::ReadFile(openclaw::gatewayLogPath(paths_)).value_or(""); };
  const auto logged = [&](std::string_view line) {
    return [&, line] { return gatewayLog().find(line) != std::string::npos; };
  };
  EXPECT_TRUE(browseUntil(*runner_, openclaw::GatewayPageURL(paths_, base), root_.Join("browser1"),
                          logged("webchat connected")))
      << gatewayLog();
  EXPECT_TRUE(browseUntil(*runner_, base + "/", root_.Join("browser2"), logged("reason=token_missing")))
      << gatewayLog();

  // One agent turn through the agent's own command line.
  auto turn = testsupport::RunAgentTurn(paths_, "it-probe", "Reply with exactly one word: pong");
  ASSERT_TRUE(turn) << turn.error().Message();
  ASSERT_EQ(turn->exit_code, 0) << turn->output;
  const Json reply = Json::parse(turn->output, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << turn->output;
  EXPECT_EQ(reply["status"], "ok");
  EXPECT_EQ(reply["result"]["payloads"][0]["text"], "pong") << turn->output;
  EXPECT_TRUE(base::Exists(root_.Join("home/.openclaw/agents/main/sessions/it-probe.jsonl")));

  // What reached the LLM server was rewritten by the adapter.
  const std::string received = base::ReadFile(root_.Join("received.jsonl")).value_or("");
  ASSERT_FALSE(received.empty());
  const Json body = Json::parse(received.substr(0, received.find('\n')));
  EXPECT_EQ(body["model"], kModel);
  EXPECT_EQ(body["tools"], Json::array());
  const std::string system = body["messages"][0]["content"];
  EXPECT_THAT(system, Not(HasSubstr("Pi lists the standard tools above")));
  EXPECT_THAT(adapter_->Log(), HasSubstr("injected capability hint"));
  EXPECT_THAT(adapter_->Log(), HasSubstr("rewrote=true"));

  // The agent's own log is in the program's log folder; the token is in
  // no log.
  const std::string agentLog = base::ReadFile(base::JoinPath({paths_.AppDir, "logs", "openclaw.log"})).value_or("");
  EXPECT_FALSE(agentLog.empty());
  EXPECT_THAT(agentLog, Not(HasSubstr(token)));
  EXPECT_THAT(base::ReadFile(openclaw::gatewayLogPath(paths_)).value_or(""), Not(HasSubstr(token)));

  // Stopped, the gateway ends by itself and leaves the code it compiled in
  // the program's cache folder, for the next start; the system's temporary
  // folder gets none of it.
  ASSERT_TRUE(gatewayManager().Stop(*gateway_));
  gateway_.reset();
  const auto filesUnder = [](const std::string& dir) {
    std::error_code ec;
    return std::distance(fs::recursive_directory_iterator(base::FsPath(dir), ec), fs::recursive_directory_iterator());
  };
  EXPECT_GT(filesUnder(openclaw::CompileCacheDir(paths_)), 100);
  EXPECT_EQ(filesUnder(root_.Join("tmp/node-compile-cache")), 0);
}

}  // namespace
