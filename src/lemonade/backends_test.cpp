/*
 * Checks the backend code at three levels. The parser and EnsureBackend work on a fixed table,
 * with FakeCLI in the tool's place, so that each status and error can be brought about at will.
 * RunCLILines is run against a real child process, to check line splitting, exit codes and
 * cancellation. The DLL copy works on real files below a temporary folder.
 */
#include "lemonade/backends.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "testing/support.h"

namespace lemonade {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Each odd row tests one parser rule: blank recipes take over "llamacpp", opencl has no message
// and is dropped, metal has an unknown status, and the flm row comes after the closing dashes. The
// lines end in CR LF, so a carriage return left on would show up in the messages.
constexpr std::string_view kTable =
    "Recipe        Backend   Status        Message\r\n"
    "------------------------------------------------\r\n"
    "llamacpp      cpu       installed     llama.cpp b1234\r\n"
    "              vulkan    installable   ready to install\r\n"
    "              opencl    installable\r\n"
    "              rocm      unsupported   needs an AMD GPU\r\n"
    "              metal     weird         x\r\n"
    "ryzenai-llm   npu       unsupported   needs a Ryzen AI NPU\r\n"
    "------------------------------------------------\r\n"
    "flm           npu       installed     after the table\r\n";

TEST(BackendsListTest, ParsesTheTable) {
  EXPECT_THAT(ParseBackendsList(kTable),
              ElementsAre(BackendStatus{"llamacpp", "cpu", "installed", "llama.cpp b1234"},
                          BackendStatus{"llamacpp", "vulkan", "installable", "ready to install"},
                          BackendStatus{"llamacpp", "rocm", "unsupported", "needs an AMD GPU"},
                          BackendStatus{"ryzenai-llm", "npu", "unsupported", "needs a Ryzen AI NPU"}));
  // A well-formed row gives nothing here, because no line of dashes has opened a table.
  EXPECT_TRUE(ParseBackendsList("llamacpp  cpu  installed  ok\n").empty());
}

// Records the specs it is asked to install and counts the listings. Its results are plain fields,
// so a test can change them between calls. An install doesn't alter list_result: vulkan stays
// "installable" afterwards.
class FakeCLI : public BackendCLI {
 public:
  CLIOutcome Install(const base::Context&, std::string_view spec, const LineFunc& on_line) override {
    installed.emplace_back(spec);
    on_line("Downloading 50%");
    on_line("done");
    return install_result;
  }
  CLIOutcome List(const base::Context&) override {
    ++lists;
    return list_result;
  }
  CLIOutcome list_result{std::string(kTable), std::nullopt};
  // The same lines that Install streams to on_line; EnsureBackend logs this text, while the
  // streamed lines go to `progress`.
  CLIOutcome install_result{"Downloading 50%\ndone\n", std::nullopt};
  std::vector<std::string> installed;
  int lists = 0;
};

TEST(EnsureBackendTest, Outcomes) {
  auto ctx = base::Context::Background();
  FakeCLI cli;
  std::vector<std::string> progress;
  auto report = [&](std::string_view l) { progress.emplace_back(l); };

  // The table has llamacpp:cpu as installed, so no install may run; the check of cli.installed
  // after the next step would show one.
  ASSERT_TRUE(EnsureBackend(*ctx, cli, "cpu", report));
  EXPECT_THAT(progress, ElementsAre("[lemonade-backend] llamacpp:cpu already installed (llama.cpp b1234)"));

  progress.clear();
  testsupport::LogCapture log;
  ASSERT_TRUE(EnsureBackend(*ctx, cli, "vulkan", report));
  EXPECT_THAT(cli.installed, ElementsAre("llamacpp:vulkan"));
  EXPECT_THAT(progress, ElementsAre("[lemonade-backend] installing llamacpp:vulkan…",
                                    "[lemonade-backend] Downloading 50%", "[lemonade-backend] done"));
  EXPECT_THAT(log.Messages(), ElementsAre("[install/lemonade-backend] Downloading 50%",
                                          "[install/lemonade-backend] done",
                                          "[install/lemonade-backend] OK"));

  // "hybrid" leads to the ryzenai-llm:npu row, which is unsupported. The null `progress` also
  // checks that reporting copes with an empty function.
  auto unsupported = EnsureBackend(*ctx, cli, "hybrid", nullptr);
  ASSERT_FALSE(unsupported);
  EXPECT_TRUE(unsupported.error().Is(ErrBackendUnsupported));
  EXPECT_EQ(unsupported.error().Message(),
            "lemonade backend unsupported on host: ryzenai-llm:npu — needs a Ryzen AI NPU");

  // Taken before the call, since the earlier steps have already listed backends.
  const int lists = cli.lists;
  auto bad = EnsureBackend(*ctx, cli, "gpu", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrBackendNotFound));
  EXPECT_EQ(bad.error().Message(), "lemonade backend not found in catalog: recipe \"gpu\" has no Lemonade backend spec");
  EXPECT_EQ(cli.lists, lists);  // no tool run

  // Without dashes no rows are parsed, so even a known recipe is not found.
  cli.list_result.output = "no table here\n";
  auto absent = EnsureBackend(*ctx, cli, "cpu", nullptr);
  ASSERT_FALSE(absent);
  EXPECT_THAT(absent.error().Message(), ::testing::HasSubstr("absent from lemonade backends catalog"));

  // The output is still the text without a table; the message shows that the tool's error is
  // looked at before the output is parsed.
  cli.list_result.error = base::Error("exit status 1");
  EXPECT_EQ(EnsureBackend(*ctx, cli, "cpu", nullptr).error().Message(),
            "list lemonade backends: exit status 1");
}

TEST(RunCLILinesTest, SplitsLinesAndReportsTheExit) {
  auto ctx = base::Context::Background();
  std::vector<std::string> lines;
  CLIOutcome run = RunCLILines(*ctx, testsupport::TestChildPath(),
                               {"print", "pull 10%\\rpull 100%\\r\\nnext\\nlast", "exit", "3"},
                               [&](std::string_view l) { lines.emplace_back(l); });
  // A carriage return ends a line of its own, so progress redrawn in place arrives step by step.
  // In "\r\n" the line feed then ends an empty line, which is the third entry. "last" has no line
  // end but is delivered all the same, and gets one in `output`.
  EXPECT_THAT(lines, ElementsAre("pull 10%", "pull 100%", "", "next", "last"));
  EXPECT_EQ(run.output, "pull 10%\npull 100%\n\nnext\nlast\n");
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->Message(), "exit status 3");
}

TEST(RunCLILinesTest, CancellationKillsTheTool) {
  // Cancelled once the tool is known to run, however slowly it starts.
  auto ctx = base::Context::WithCancel(base::Context::Background());
  // The long sleep keeps the child running, so the call can end early only through the
  // cancellation.
  CLIOutcome run = RunCLILines(*ctx, testsupport::TestChildPath(), {"print", "started\\n", "sleep", "30000"},
                               [&](std::string_view line) {
                                 if (line == "started") ctx->Cancel();
                               });
  ASSERT_TRUE(run.error);
  EXPECT_TRUE(run.error->Is(base::ErrCanceled));
  // What was printed before the cancellation is kept.
  EXPECT_EQ(run.output, "started\n");
}

TEST(VCRuntimeTest, CopiesMissingDLLsBesideServers) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv env;
  // LlamaCppBinDir() is found through this variable, so the test stays inside the temporary
  // folder.
  env.Set("USERPROFILE", dir.path());
  const std::string bin = dir.Join(".cache/lemonade/bin/llamacpp");
  testsupport::WriteFileOrDie(base::JoinPath({bin, "vulkan", platform::ExeName("llama-server")}), "x");
  testsupport::WriteFileOrDie(base::JoinPath({bin, "cpu", platform::ExeName("llama-server")}), "x");
  testsupport::WriteFileOrDie(base::JoinPath({bin, "cpu", "MSVCP140.dll"}), "already");
  // A folder without a server executable, which must get no DLLs.
  ASSERT_TRUE(base::MakeDirs(base::JoinPath({bin, "empty"})));
  const std::string src = dir.Join("vcruntime");
  testsupport::WriteFileOrDie(base::JoinPath({src, "VCRUNTIME140.dll"}), "a");
  testsupport::WriteFileOrDie(base::JoinPath({src, "MSVCP140.dll"}), "b");
  const std::vector<std::string> dlls(std::begin(VCRuntimeDLLs), std::end(VCRuntimeDLLs));
  // Two copies go to vulkan and one to cpu, which already has MSVCP140.dll. VCRUNTIME140_1.dll is
  // not in the source folder and adds nothing to the count.
  EXPECT_EQ(EnsureVCRuntimeBeside(src, dlls).value(), 3);
  EXPECT_EQ(EnsureVCRuntimeBeside(src, dlls).value(), 0);
  // Still the old content and not "b", so an existing file is not overwritten.
  EXPECT_EQ(testsupport::ReadFileOrDie(base::JoinPath({bin, "cpu", "MSVCP140.dll"})), "already");
  EXPECT_FALSE(base::Exists(base::JoinPath({bin, "empty", "MSVCP140.dll"})));
  EXPECT_EQ(EnsureVCRuntimeBeside("", dlls).value(), 0);
}

}  // namespace
}  // namespace lemonade
