// The headless self-test runs of the built program, as a test rig runs
// them one after the other on a fresh home: --ci-install against a
// loopback release host, --ci-smoke through every hop, and --ci-agent
// making the real agent write one file and delete another with its own
// tools, from answers the stand-in server is scripted to give. The runs
// use the program's fixed ports, so they need those free.
#include <chrono>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "lemonade/client.h"
#include "lemonade/setup.h"
#include "net/client.h"
#include "openclaw/paths.h"
#include "platform/process.h"
#include "service_account.h"
#include "setup/fetch.h"
#include "shared_agent.h"
#include "stack_support.h"
#include "testing/support.h"
#include "testing/tls_front.h"
#include "uninstall_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

using testsupport::kTestModel;

class SelfTestRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto busy = testsupport::BusyStackPort()) TND_SKIP_UNLESS_CI("something listens on " + std::to_string(*busy));
    ASSERT_TRUE(base::MakeDirs(root_.Join("fixtures")));
    // The agent package from the shared tree, where the program keeps it.
    openclaw::Paths shared = testsupport::BundledNodePaths();
    ASSERT_NO_FATAL_FAILURE(testsupport::UseSharedAgentTree(shared));
    ASSERT_TRUE(base::MakeDirs(appDir()));
    fs::create_directory_symlink(base::FsPath(shared.OpenclawDir), base::FsPath(base::JoinPath({appDir(), "openclaw"})));
    ASSERT_NO_FATAL_FAILURE(testsupport::LinkNpmCache(root_.Join("home")));
  }
  void TearDown() override {
    EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::processesMentioning(root_.path()).empty(); }))
        << ::testing::PrintToString(testsupport::processesMentioning(root_.path()));
  }

  std::string appDir() const { return root_.Join("local/Tolvane/Openclaw"); }

  void writeSettings(const std::string& releaseHost) {
    Json s{{"backend", "cpu"}, {"defaultModel", kTestModel}, {"toolMode", "full"}, {"unlockAgentTools", true}, {"releaseHost", releaseHost}};
    ASSERT_TRUE(base::WriteFileAtomic(base::JoinPath({appDir(), "config", "settings.json"}), s.dump()));
  }

  // Runs the program with `args`; its exit code and standard output.
  std::pair<int, std::string> run(std::vector<std::string> args) {
    const auto from = std::chrono::steady_clock::now();
    const std::string first = args.empty() ? "" : args[0];
    auto result = runQuietly(std::move(args));
    std::printf("%s took %.1f s\n", first.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
    return result;
  }
  std::pair<int, std::string> runQuietly(std::vector<std::string> args) {
    const std::string out = root_.Join("out-" + std::to_string(++runs_) + ".txt");
    auto file = platform::OutputFile::OpenAppend(out);
    EXPECT_TRUE(file);
    auto child = platform::Child::Start(
        {.exe = testsupport::SiblingExecutable("TolvaneNimboDrovet"),
         .args = std::move(args),
         .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + root_.Join("home"),
                                         "USERPROFILE=" + root_.Join("home"), "LOCALAPPDATA=" + root_.Join("local"),
                                         "STANDIN_FIXTURES=" + root_.Join("fixtures"),
                                         "STANDIN_RECORD=" + root_.Join("received.jsonl")},
         .output = &*file});
    EXPECT_TRUE(child) << child.error().Message();
    const int code = child ? testsupport::WaitAtMost(*child, std::chrono::seconds(60), "child").value_or(-2) : -2;
    return {code, base::ReadFile(out).value_or("")};
  }

  // One streamed answer: `delta` in one chunk, then the finish reason.
  static std::string chunk(const Json& delta, std::string_view finish) {
    const auto event = [](const Json& choice) {
      return "data: " +
             Json{{"id", "chatcmpl-fixture"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", kTestModel},
                  {"choices", Json::array({choice})}}
                 .dump() +
             "\n\n";
    };
    return event({{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}) +
           event({{"index", 0}, {"delta", Json::object()}, {"finish_reason", finish}}) + "data: [DONE]\n\n";
  }
  void writeFixture(const std::string& name, const std::vector<std::string>& events) {
    std::string text;
    for (const auto& e : events) text += e;
    ASSERT_TRUE(base::WriteFileAtomic(root_.Join("fixtures/" + name), text));
  }

  Json ciResult(std::string_view name) {
    return Json::parse(base::ReadFile(base::JoinPath({appDir(), "ci", std::string(name)})).value_or("null"), nullptr,
                       false);
  }

  void checkAgainstUsersServer(const std::string& address, const std::string& key, const std::string& caFile,
                               const std::function<std::string()>& requests);

  testsupport::TempDir root_;
  int runs_ = 0;
};

TEST_F(SelfTestRuns, InstallThenSmokeThenAnAgentThatWritesAndDeletesFiles) {
  testsupport::ReleaseHost host;
  writeSettings(host.url());

  // Install: every phase, the server from the release host.
  auto [installCode, installOut] = run({"--ci-install"});
  ASSERT_EQ(installCode, 0) << installOut;
  EXPECT_THAT(installOut, HasSubstr("[lemonade] installed."));
  EXPECT_THAT(installOut, HasSubstr("[CI] result=ok exit_code=0"));
  EXPECT_THAT(installOut, HasSubstr("[CI] stopped what this run started"));
  const Json install = ciResult("install-result.json");
  EXPECT_EQ(install["success"], true);
  std::map<std::string, std::string> phases;
  for (const auto& p : install["phases"]) phases[p["name"]] = p["status"];
  EXPECT_EQ(phases["git"], "ok");
  EXPECT_EQ(phases["lemonade"], "ok");
  EXPECT_EQ(phases["lemonade-backend"], "ok");
  EXPECT_EQ(phases["apps-and-features"], "ok");
  EXPECT_EQ(phases["lemonade-ctx"], "skipped");
  auto after = lemonade::New("http://127.0.0.1:13305")->Version(*base::Context::Background());
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(lemonade::ErrUnavailable));

  auto pulled = platform::RunCommand({.exe = root_.Join("local/lemonade_server/lemonade"),
                                      .args = {"pull", std::string(kTestModel)},
                                      .env = std::vector<std::string>{"HOME=" + root_.Join("home"),
                                                                      "USERPROFILE=" + root_.Join("home"),
                                                                      "LOCALAPPDATA=" + root_.Join("local")}});
  ASSERT_TRUE(pulled && pulled->exit_code == 0) << (pulled ? pulled->output : "");

  // Smoke: every hop answers.
  auto [smokeCode, smokeOut] = run({"--ci-smoke", "--probe-timeout", "120"});
  ASSERT_EQ(smokeCode, 0) << smokeOut;
  const Json smoke = ciResult("smoke-result.json");
  EXPECT_EQ(smoke["success"], true);
  std::vector<std::string> hops;
  for (const auto& h : smoke["hops"]) hops.push_back(h["name"].get<std::string>() + "=" + h["status"].get<std::string>());
  EXPECT_THAT(hops, ::testing::ElementsAre("llm-server=ok", "port-13901=ok", "port-18789=ok", "lemonade-models=ok",
                                           "adapter-models=ok", "adapter-chat=ok", "openclaw-agent=ok"));
  EXPECT_THAT(smokeOut, HasSubstr("[CI] hop=openclaw-agent status=ok detail=\"reply: \\\"pong\\\"\""));
  for (const auto& h : smoke["hops"]) std::printf("  hop %s: %d ms\n", h["name"].get<std::string>().c_str(), h.value("dur_ms", 0));

  // Agent: the scripted model writes one file with a proper tool call,
  // then deletes another with a call written as text (as small models
  // answer), which only the adapter's repair makes a call the agent runs.
  const std::string made = base::JoinPath({appDir(), "workspace", "made-by-agent.txt"});
  const std::string old = base::JoinPath({appDir(), "workspace", "old-notes.txt"});
  ASSERT_TRUE(base::WriteFileAtomic(old, "to be deleted\n"));
  writeFixture("agent-files.sse",
               {chunk(Json{{"role", "assistant"},
                           {"tool_calls", Json::array({{{"index", 0},
                                                        {"id", "call_write"},
                                                        {"type", "function"},
                                                        {"function",
                                                         {{"name", "write"},
                                                          {"arguments", Json{{"file_path", made},
                                                                             {"content", "written by the agent\n"}}
                                                                            .dump()}}}}})}},
                      "tool_calls")});
  writeFixture("agent-files.after-write.sse",
               {chunk(Json{{"role", "assistant"},
                           {"content", "<tool_call>\n" +
                                           Json{{"name", "exec"}, {"arguments", {{"command", "rm -f '" + old + "'"}}}}
                                               .dump() +
                                           "\n</tool_call>"}},
                      "stop")});
  writeFixture("agent-files.after-exec.sse",
               {chunk(Json{{"role", "assistant"}, {"content", "Done: one file written, one deleted."}}, "stop")});
  auto [agentCode, agentOut] = run({"--ci-agent", "--message", "Tidy up my workspace [[fixture:agent-files]]",
                                    "--expect-present", made, "--expect-deleted", old, "--probe-timeout", "120"});
  EXPECT_EQ(agentCode, 0) << agentOut;
  EXPECT_THAT(agentOut, HasSubstr("[CI-AGENT] agent status=ok detail=reply: \"Done: one file written, one deleted.\""));
  EXPECT_THAT(agentOut, HasSubstr("tool-call normalizer repaired turn model=Qwen3.5-0.8B-GGUF"));
  EXPECT_THAT(agentOut, HasSubstr("deleted=true"));
  EXPECT_THAT(agentOut, HasSubstr("present=true"));
  EXPECT_EQ(base::ReadFile(made).value_or(""), "written by the agent\n");
  EXPECT_FALSE(base::Exists(old));

  // A turn that works but leaves the files as they were: the expectations
  // name what did not happen.
  EXPECT_EQ(run({"--ci-agent", "--message", "Reply with exactly one word: pong", "--expect-deleted", made,
                 "--probe-timeout", "120"})
                .first,
            2);
  EXPECT_EQ(run({"--ci-agent", "--message", "Reply with exactly one word: pong", "--expect-present", old,
                 "--probe-timeout", "120"})
                .first,
            3);
}

// Runs --ci-install, --ci-smoke and --ci-agent with the settings naming a
// server the user runs at `address` (its key, its CA file): every run
// asks that server (not the usual port), the agent's turn reaches it
// through the adapter, and nothing of ours changes or stops it; a home
// whose model the server does not serve fails the agent run and names the
// model. `requests` reads what the server has received, a line each.
void SelfTestRuns::checkAgainstUsersServer(const std::string& address, const std::string& key,
                                           const std::string& caFile, const std::function<std::string()>& requests) {
  Json s{{"backend", "cpu"},         {"defaultModel", kTestModel}, {"toolMode", "full"},
         {"serverMode", "external"}, {"serverURL", address},       {"serverDialect", "lemonade"},
         {"serverKey", key},         {"serverCAFile", caFile},     {"releaseHost", "http://127.0.0.1:9"}};
  const std::string settingsFile = base::JoinPath({appDir(), "config", "settings.json"});
  ASSERT_TRUE(base::WriteFileAtomic(settingsFile, s.dump()));
  const auto chats = [&] {
    std::istringstream lines(requests());
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line == "POST /api/v1/chat/completions";
    return n;
  };

  auto [installCode, installOut] = run({"--ci-install"});
  ASSERT_EQ(installCode, 0) << installOut;
  auto [smokeCode, smokeOut] = run({"--ci-smoke", "--probe-timeout", "120"});
  ASSERT_EQ(smokeCode, 0) << smokeOut;
  EXPECT_THAT(smokeOut, HasSubstr("[CI] hop=llm-server status=ok detail=\"" + address + "/api/v1 (lemonade)\""));
  const Json smoke = ciResult("smoke-result.json");
  std::vector<std::string> hops;
  for (const auto& h : smoke["hops"]) hops.push_back(h["name"].get<std::string>() + "=" + h["status"].get<std::string>());
  EXPECT_THAT(hops, ::testing::ElementsAre("llm-server=ok", "port-13901=ok", "port-18789=ok", "lemonade-models=ok",
                                           "adapter-models=ok", "adapter-chat=ok", "openclaw-agent=ok"));
  const int afterProbes = chats();
  auto [agentCode, agentOut] = run({"--ci-agent", "--message", "Reply with exactly one word: pong", "--probe-timeout", "120"});
  EXPECT_EQ(agentCode, 0) << agentOut;
  EXPECT_THAT(agentOut, HasSubstr("[CI-AGENT] agent status=ok detail=reply: \"pong\""));
  EXPECT_GT(chats(), afterProbes) << "the agent's turn did not reach the server";

  // A model the server does not serve: the agent relays the server's
  // error, which the run names instead of taking it for an answer.
  s["defaultModel"] = "Gemma-4-E2B-it-GGUF";
  ASSERT_TRUE(base::WriteFileAtomic(settingsFile, s.dump()));
  auto [missingCode, missingOut] = run({"--ci-agent", "--message", "Reply with exactly one word: pong", "--probe-timeout", "120"});
  EXPECT_EQ(missingCode, 1) << missingOut;
  EXPECT_THAT(missingOut, HasSubstr("[CI-AGENT] agent status=fail detail=the reply is the server's error: "));
  EXPECT_THAT(missingOut, HasSubstr("Gemma-4-E2B-it-GGUF"));

  // Only reads and chats reached the server.
  const std::string asked = requests();
  for (const char* change : {"/internal/set", "/internal/shutdown", "/unload", "/pull", "/delete"}) {
    EXPECT_THAT(asked, ::testing::Not(HasSubstr(change))) << asked;
  }
}

// The user's server on another machine, behind HTTPS with a private CA and
// a key (the stand-in behind a TLS front with a test CA's certificate).
TEST_F(SelfTestRuns, AServerTheUserRunsBehindHTTPSIsTestedAndLeftAsItWas) {
  const std::string serverHome = root_.Join("server-home");
  const std::vector<std::string> serverEnv = {"PATH=/usr/bin:/bin", "HOME=" + serverHome, "USERPROFILE=" + serverHome,
                                              "STANDIN_PULL_STEP_MS=1"};
  auto pulled = platform::RunCommand({.exe = testsupport::standin("lemonade"), .args = {"pull", std::string(kTestModel)},
                                      .env = serverEnv, .merge_stderr = true});
  ASSERT_TRUE(pulled && pulled->exit_code == 0) << (pulled ? pulled->output : pulled.error().Message());
  const std::string requests = root_.Join("server-requests.txt");
  const std::string said = root_.Join("server-out.txt");
  auto serverOut = platform::OutputFile::OpenAppend(said);
  ASSERT_TRUE(serverOut);
  std::vector<std::string> env = serverEnv;
  env.push_back("LEMONADE_API_KEY=sk-gpu-box-5150");
  env.push_back("STANDIN_REQUEST_LOG=" + requests);
  auto server = platform::Child::Start({.exe = testsupport::standin("lemond"),
                                        .args = {root_.Join("server-home/cache"), "--port", "0"},
                                        .env = env,
                                        .output = &*serverOut});
  ASSERT_TRUE(server) << server.error().Message();
  int plainPort = 0;
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::string text = base::ReadFile(said).value_or("");
    const auto at = text.find("listening on 127.0.0.1:");
    if (at != std::string::npos) plainPort = std::atoi(text.c_str() + at + 23);
    return plainPort > 0;
  }));
  testsupport::TempDir certs;
  const testsupport::TestCA ca = testsupport::MakeTestCA(certs.path());
  testsupport::TLSFront front(ca.server_cert, ca.server_key, plainPort);

  ASSERT_NO_FATAL_FAILURE(checkAgainstUsersServer("https://127.0.0.1:" + std::to_string(front.Port()),
                                                  "sk-gpu-box-5150", ca.ca_cert,
                                                  [&] { return base::ReadFile(requests).value_or(""); }));
  EXPECT_TRUE(platform::IsProcessRunning(server->Pid()));
  EXPECT_THAT(base::ReadFile(said).value_or(""), ::testing::Not(HasSubstr("shutting down")));
}

// A server another account runs, as a system service on this machine.
TEST_F(SelfTestRuns, AServerAnotherAccountRunsIsTestedAndLeftAsItWas) {
  if (geteuid() != 0) TND_SKIP_UNLESS_CI("the service's account can only be made as root");
  const std::string key = "service-key-" + std::to_string(getpid());
  auto started = testsupport::ServiceServer::Start(key, 0);
  ASSERT_TRUE(started) << started.error().Message();
  testsupport::ServiceServer& service = **started;
  ASSERT_NO_FATAL_FAILURE(checkAgainstUsersServer("http://127.0.0.1:" + std::to_string(service.Port()), key, "",
                                                  [&] { return service.Requests(); }));
  EXPECT_TRUE(service.Running());
  EXPECT_THAT(service.Output(), ::testing::Not(HasSubstr("shutting down")));
}

// An install killed (SIGKILL) at each phase, one run after the other in the
// same home, and then run once more: it converges on the stack an
// uninterrupted install makes, and the ledgers name exactly what was
// installed. The agent goes into a prefix of this home's own (a killed run
// must never touch the tree the other tests share), and what a killed run
// had started goes with it, as after a power cut.
TEST_F(SelfTestRuns, AnInstallKilledAtEachPhaseConvergesOnTheNextRun) {
  ASSERT_TRUE(fs::remove(base::FsPath(base::JoinPath({appDir(), "openclaw"}))));
  testsupport::ReleaseHost host;
  writeSettings(host.url());
  // A program killed outright takes its children along: the server it
  // started, npm with what npm started. The guard that ends them is a
  // process of its own: on a loaded machine it may take a few seconds.
  const auto nothingLeft = [&] {
    const bool gone =
        testsupport::Eventually([&] { return testsupport::processesMentioning(root_.path()).empty(); }, 10s);
    EXPECT_TRUE(gone) << ::testing::PrintToString(testsupport::processesMentioning(root_.path()));
    for (const auto& p : testsupport::processesMentioning(root_.path())) ::kill(std::stoi(p), SIGKILL);
  };
  // The server's unpack, its backend, npm fetching the agent, and the
  // agent installed and configured but the ledgers not yet written.
  for (const std::string marker : {"[lemonade] Unpacking ", "[lemonade-backend] starting ", "npm: ",
                                   "[apps-and-features] registered"}) {
    SCOPED_TRACE(marker);
    const std::string out = root_.Join("killed-" + std::to_string(++runs_) + ".txt");
    auto file = platform::OutputFile::OpenAppend(out);
    ASSERT_TRUE(file);
    auto child = platform::Child::Start(
        {.exe = testsupport::SiblingExecutable("TolvaneNimboDrovet"),
         .args = {"--ci-install"},
         .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + root_.Join("home"),
                                         "USERPROFILE=" + root_.Join("home"), "LOCALAPPDATA=" + root_.Join("local")},
         .output = &*file});
    ASSERT_TRUE(child) << child.error().Message();
    const bool reached = testsupport::Eventually(
        [&] { return base::ReadFile(out).value_or("").find(marker) != std::string::npos; }, 300s);
    ::kill(child->Pid(), SIGKILL);
    (void)child->Wait();
    nothingLeft();
    ASSERT_TRUE(reached) << base::ReadFile(out).value_or("");
  }

  // Every killed run appended to the server's log: only this run's lines count.
  const std::string serverLog = base::JoinPath({appDir(), "logs", "lemonade-server.log"});
  const std::size_t serverLogBefore = base::ReadFile(serverLog).value_or("").size();
  auto [code, output] = run({"--ci-install"});
  ASSERT_EQ(code, 0) << output;
  EXPECT_TRUE(base::Exists(root_.Join("local/lemonade_server/lemond")));
  EXPECT_FALSE(base::Exists(root_.Join("local/lemonade_server.unpacking")));
  // The server keeps its configuration in the folder the program gave it
  // (made there at its first start), and at each start read what the
  // program had written there.
  const std::string configPath = root_.Join("home/.cache/lemonade/config.json");
  const Json config = Json::parse(base::ReadFile(configPath).value_or(""), nullptr, false);
  ASSERT_TRUE(config.is_object() && config.contains("ctx_size")) << config.dump();
  EXPECT_THAT(base::ReadFile(serverLog).value_or("").substr(serverLogBefore),
              HasSubstr(fmt::format("config {}: ctx_size {}, llamacpp.backend ", configPath,
                                    config["ctx_size"].get<long long>())));
  const Json daemons = Json::parse(base::ReadFile(base::JoinPath({appDir(), "config", "installed-daemons.json"})).value_or(""),
                                   nullptr, false);
  ASSERT_TRUE(daemons.is_object()) << daemons.dump();
  ASSERT_EQ(daemons["daemons"].size(), 1u) << daemons.dump();
  EXPECT_EQ(daemons["daemons"][0]["name"], "lemonade");
  EXPECT_EQ(daemons["daemons"][0]["version"], "v10.6.0");
  const Json models = Json::parse(base::ReadFile(base::JoinPath({appDir(), "config", "installed-models.json"})).value_or(""),
                                  nullptr, false);
  ASSERT_TRUE(models.is_object()) << models.dump();
  ASSERT_EQ(models["models"].size(), 1u) << models.dump();
  EXPECT_EQ(models["models"][0]["id"], kTestModel);
  EXPECT_EQ(ciResult("install-result.json")["success"], true);
  EXPECT_TRUE(base::Exists(base::JoinPath({appDir(), "openclaw", "node_modules", ".bin", "openclaw"})));
}

// A newer release of the program names a newer LLM server (the stand-in's
// archive under that version on the release host). The next start of the
// desktop program lays it down beside the installed one, checks it there,
// swaps it in and runs the stack on it; the models, the server's
// configuration and the settings are as they were and the ledger names
// the new version. A kill at any moment of an update settles on the old or
// the new at the next start; a release whose archive is damaged leaves
// the installed server serving and says so.
TEST_F(SelfTestRuns, TheNextStartBringsTheServerToTheReleasesVersion) {
  const std::string hostRoot = root_.Join("host");
  fs::copy(base::FsPath(base::JoinPath({testsupport::binDir(), "release-host"})), base::FsPath(hostRoot),
           fs::copy_options::recursive);
  testsupport::ReleaseHost host(hostRoot);
  writeSettings(host.url());
  auto [installCode, installOut] = run({"--ci-install"});
  ASSERT_EQ(installCode, 0) << installOut;
  // The warning was acknowledged at the install: the start at launch runs the stack.
  ASSERT_TRUE(base::WriteFileAtomic(base::JoinPath({appDir(), "config", "acknowledged.json"}), R"({"warningVersion": "v1"})"));
  const std::string serverDir = root_.Join("local/lemonade_server");
  const auto played = [&] { return base::ReadFile(serverDir + "/resources/stand-in-version").value_or(""); };
  ASSERT_EQ(played(), "10.6.0\n");
  auto pulled = platform::RunCommand({.exe = testsupport::standin("lemonade"), .args = {"pull", std::string(kTestModel)},
                                      .env = std::vector<std::string>{"HOME=" + root_.Join("home"),
                                                                      "USERPROFILE=" + root_.Join("home")}});
  ASSERT_TRUE(pulled && pulled->exit_code == 0);
  const auto userFiles = [&] {
    auto files = uninstalltest::Take(root_.Join("home/.cache"));
    files["settings.json"] = base::ReadFile(base::JoinPath({appDir(), "config", "settings.json"})).value_or("");
    return files;
  };
  // A start of the release installed: the stack up as every start leaves
  // it (the server's context size pinned for the settings).
  const std::string installed = base::JoinPath({base::DirName(testsupport::binDir()), "release", "TolvaneNimboDrovet", "TolvaneNimboDrovet"});

  const auto recorded = [&] {
    const Json daemons = Json::parse(
        base::ReadFile(base::JoinPath({appDir(), "config", "installed-daemons.json"})).value_or(""), nullptr, false);
    return daemons.is_object() ? daemons["daemons"][0].value("version", "") : "";
  };

  // A release of the program that installs `version`, its archive made
  // from the build's (damaged when asked) and served by the host.
  const auto hosted = [&](const std::string& version, const std::string& artifact) {
    return base::JoinPath({hostRoot, "lemonade-sdk/lemonade/releases/download", version, artifact});
  };
  const std::string buildArchive = hosted("v10.6.0", lemonade::SetupArtifact("v10.6.0"));
  const auto releaseFor = [&](const std::string& version, bool damaged) {
    const std::string number = version.substr(1), name = "lemonade-embeddable-" + number + "-ubuntu-x64";
    const std::string stage = root_.Join("stage-" + number), archive = hosted(version, name + ".tar.gz");
    EXPECT_TRUE(base::MakeDirs(stage) && base::MakeDirs(base::DirName(archive)));
    const auto tar = [](std::vector<std::string> args) {
      auto ran = platform::RunCommand({.exe = "/bin/tar", .args = std::move(args), .merge_stderr = true});
      EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->output : ran.error().Message());
    };
    tar({"xzf", buildArchive, "-C", stage});
    fs::rename(base::FsPath(stage + "/lemonade-embeddable-10.6.0-ubuntu-x64"), base::FsPath(stage + "/" + name));
    testsupport::WriteFileOrDie(stage + "/" + name + "/resources/stand-in-version", number + "\n");
    tar({"czf", archive, "-C", stage, name});
    const std::string release = root_.Join("release-" + number);
    fs::copy(base::FsPath(base::JoinPath({base::DirName(testsupport::binDir()), "release", "TolvaneNimboDrovet"})),
             base::FsPath(release), fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::create_hard_links);
    Json data = Json::parse(base::ReadFile(release + "/release.json").value_or(""));
    data["versions"]["lemonade"] = version;
    data["artifacts"] = {{name + ".tar.gz", {{"version", version},
                                             {"sha256", damaged ? std::string(64, '0') : setup::FileSHA256(archive).value_or("")},
                                             {"stand_in", true}}}};
    fs::remove(base::FsPath(release + "/release.json"));  // a link to the build's
    testsupport::WriteFileOrDie(release + "/release.json", data.dump(2));
    return release + "/TolvaneNimboDrovet";
  };
  // The desktop program (no display: the pages on a loopback port) from
  // `program`, until `until` holds (given the log it wrote meanwhile);
  // then it is stopped, or killed. That log.
  const std::string appLog = base::JoinPath({appDir(), "logs", "app.log"});
  using Until = std::function<bool(const std::string&)>;
  const auto startUntil = [&](const std::string& program, const Until& until, bool kill) {
    const std::size_t from = base::ReadFile(appLog).value_or("").size();
    const auto written = [&] { return base::ReadFile(appLog).value_or("").substr(from); };
    auto child = platform::Child::Start(
        {.exe = program,
         .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + root_.Join("home"),
                                         "USERPROFILE=" + root_.Join("home"), "LOCALAPPDATA=" + root_.Join("local")}});
    EXPECT_TRUE(child) << child.error().Message();
    const bool seen = testsupport::Eventually([&] { return until(written()); }, 120s);
    if (kill) ::kill(child->Pid(), SIGKILL);
    if (!kill) (void)child->Terminate();
    (void)testsupport::WaitAtMost(*child, 60s, "the program");
    EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::processesMentioning(root_.path()).empty(); }, 10s))
        << ::testing::PrintToString(testsupport::processesMentioning(root_.path()));
    EXPECT_TRUE(seen) << written();
    return written();
  };
  const auto logHas = [](const std::string& line) -> Until {
    return [line](const std::string& log) { return log.find(line) != std::string::npos; };
  };
  // The stack's start is done: the gateway answers.
  const Until stackUp = [](const std::string&) { return openclaw::IsGatewayHealthy("http://127.0.0.1:18789/health"); };
  const auto settled = [&] { return !base::Exists(serverDir + ".next") && !base::Exists(serverDir + ".previous"); };

  const std::string plain = startUntil(installed, stackUp, false);
  EXPECT_THAT(plain, Not(HasSubstr("[update]")));
  const auto before = userFiles();

  const std::string newer = releaseFor("v10.7.0", false);
  // Killed while the new release is downloaded, checked, and just after
  // its swap: each next start finds the old or the new server in place.
  for (const std::string moment : {"[update] Lemonade Server v10.6.0 → v10.7.0", "[update] Unpacking ",
                                   "[update] Installed "}) {
    SCOPED_TRACE(moment);
    (void)startUntil(newer, logHas(moment), true);
    EXPECT_THAT(played(), ::testing::AnyOf("10.6.0\n", "10.7.0\n"));
    EXPECT_TRUE(base::Exists(serverDir + "/lemond"));
  }
  (void)startUntil(newer, logHas("[update] Lemonade Server v10.7.0 answers; the update is done"), false);
  EXPECT_EQ(played(), "10.7.0\n");
  EXPECT_TRUE(settled());
  EXPECT_EQ(recorded(), "v10.7.0");
  EXPECT_EQ(userFiles(), before) << "the update changed the user's files";

  // The next release's archive is damaged: nothing of it is unpacked, the
  // installed server serves on and the log says why.
  const std::string damaged = releaseFor("v10.8.0", true);
  // The stack comes up on the installed server.
  const std::string refused = startUntil(damaged, stackUp, false);
  EXPECT_THAT(refused, HasSubstr("The update to Lemonade Server v10.8.0 failed: checksum mismatch"));
  EXPECT_THAT(refused, HasSubstr("still using v10.7.0"));
  EXPECT_EQ(played(), "10.7.0\n");
  EXPECT_TRUE(settled());
  EXPECT_EQ(recorded(), "v10.7.0");
}

}  // namespace
