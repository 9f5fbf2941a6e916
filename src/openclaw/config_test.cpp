/*
 * Checks the configuration writer by running real writes in a temporary folder and comparing the
 * resulting JSON, then tests the search key lookup, the tree edits and the path rules directly.
 * Most cases prepare an old file with existing(), call write() and inspect the document it parses
 * back. The starting permissions and the mark matter as much as the text, because they decide
 * whether the old token survives.
 */
#include "openclaw/config.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "openclaw/config_tree.h"
#include "openclaw/posture.h"
#include "testing/support.h"

namespace openclaw {
namespace {

using nlohmann::json;

// Gives each test its own folder, environment and paths, so that a token or mark left by one test
// cannot affect another.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"BRAVE_API_KEY", "PERPLEXITY_API_KEY", "WEB_SEARCH_KEY", "OPENROUTER_API_KEY"}) {
      // Unset rather than emptied. A search key on the machine running the tests could switch web
      // search on and change the expected posture.
      env_.Set(name, std::nullopt);
    }
    paths_.AppDir = dir_.Join("app");
    paths_.ConfigPath = base::JoinPath({paths_.AppDir, "config", "openclaw.json"});
  }

  // Writes with the default endpoints and returns the file as parsed from disk, not the tree in
  // memory, so formatting and escaping are covered as well.
  json write(std::string_view mode, bool unlock = false, bool web = false,
             std::string_view model = "Qwen3-4B-GGUF") {
    auto written = WriteConfig("gpu", model, mode, unlock, web, paths_);
    EXPECT_TRUE(written) << (written ? "" : written.error().Message());
    auto text = base::ReadFile(paths_.ConfigPath);
    EXPECT_TRUE(text);
    // With no file to read, "null" is parsed instead, so the failed expectation above is reported
    // without a parse error on top.
    return json::parse(text.value_or("null"));
  }

  // A configuration already there; `kept` private (owner-only, with this
  // program's mark) unless told otherwise.
  void existing(std::string_view text, bool kept = true) {
    testsupport::WriteFileOrDie(paths_.ConfigPath, text);
    // Set explicitly because the default permissions of a new file may let others read it, which
    // would count as exposure and make the writer replace the token.
    std::filesystem::permissions(base::FsPath(paths_.ConfigPath),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (kept) {
      // An empty mark is enough, as the code under test looks at its existence and not at its
      // text.
      testsupport::WriteFileOrDie(gatewayTokenMarkPath(paths_), "");
    } else {
      // Removing a file that is not there is no error, so this also works before the first write.
      std::filesystem::remove(base::FsPath(gatewayTokenMarkPath(paths_)));
    }
  }

  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
  Paths paths_;
};

// Compares the whole document, so an extra key fails the test just as a missing one does. A new
// managed key or security default has to be added to the expected value here.
TEST_F(ConfigTest, FreshDocumentHoldsExactlyTheManagedRows) {
  const json doc = write("read");
  // The token is random, so its length is checked (32 bytes as 64 hex digits) and its value is
  // copied into the expected document.
  const std::string token = doc["gateway"]["auth"]["token"];
  EXPECT_EQ(token.size(), 64u);
  const std::string workspace = base::JoinPath({paths_.AppDir, "workspace"});
  const json want = {
      {"agents",
       {{"defaults",
         {{"model", "lemonade/Qwen3-4B-GGUF"},
          {"models", {{"lemonade/Qwen3-4B-GGUF", {{"streaming", true}}}}},
          {"thinkingDefault", "off"},
          {"workspace", workspace}}}}},
      {"browser", {{"enabled", false}}},
      {"channels",
       {{"discord", {{"enabled", false}}},
        {"signal", {{"enabled", false}}},
        {"slack", {{"enabled", false}}},
        {"telegram", {{"enabled", false}}},
        {"whatsapp", {{"enabled", false}}}}},
      {"diagnostics", {{"enabled", false}}},
      {"discovery", {{"mdns", {{"mode", "off"}}}}},
      {"gateway",
       {{"auth", {{"mode", "token"}, {"token", token}}},
        {"bind", "loopback"},
        {"mode", "local"},
        {"port", 18789}}},
      {"logging", {{"file", base::JoinPath({paths_.AppDir, "logs", "openclaw.log"})}}},
      {"models",
       {{"mode", "replace"},
        {"providers",
         {{"lemonade",
           {{"api", "openai-completions"},
            {"apiKey", kProviderAPIKey},
            {"auth", "api-key"},
            {"baseUrl", "http://127.0.0.1:13901/api/v1"},
            {"models", {{{"id", "Qwen3-4B-GGUF"}, {"name", "Qwen3-4B-GGUF"}}}}}}}}}},
      {"plugins", {{"enabled", true}}},
      {"tools",
       {{"agentToAgent", {{"enabled", false}}},
        {"alsoAllow", json::array()},
        {"deny", lightModeDeny()},
        {"elevated", {{"enabled", false}}},
        {"exec", {{"applyPatch", {{"workspaceOnly", true}}}, {"ask", "always"}, {"security", "deny"}}},
        {"fs", {{"workspaceOnly", true}}},
        {"profile", "minimal"},
        {"web", {{"search", {{"enabled", false}}}}}}},
      {"update", {{"auto", {{"enabled", false}}}, {"checkOnStart", false}}},
  };
  EXPECT_EQ(doc, want) << doc.dump(2);
}

TEST_F(ConfigTest, FileIsSortedIndentedEscapedAndPrivate) {
  existing(R"({"zeta": "<b>&</b>", "alpha": 1})");
  write("full");
  const std::string text = base::ReadFile(paths_.ConfigPath).value();
  EXPECT_TRUE(text.starts_with("{\n  \"agents\": {\n")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_NE(text.find(R"("zeta": "\u003cb\u003e\u0026\u003c/b\u003e")"), std::string::npos);
  EXPECT_LT(text.find("\"alpha\""), text.find("\"browser\""));
#ifndef _WIN32
  // Left out on Windows, where these permission bits do not describe who may read a file.
  const auto perms = std::filesystem::status(base::FsPath(paths_.ConfigPath)).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

// One document shows the different strengths together. The profile "coding" and the null under
// "ask" stay because their keys exist, whereas the deny list and the auth mode "none" are
// overwritten. The second provider survives because objects are merged.
TEST_F(ConfigTest, UserValuesSurviveAndSecurityDefaultsOnlySeed) {
  existing(R"({
    "tools": {"profile": "coding", "deny": ["x"], "exec": {"ask": null}},
    "channels": {"telegram": {"enabled": true, "botToken": "t"}},
    "models": {"providers": {"openai": {"apiKey": "k"}}},
    "gateway": {"auth": {"mode": "none", "token": "keep-me"}}
  })");
  const json doc = write("read");
  EXPECT_EQ(doc["tools"]["profile"], "coding");
  EXPECT_EQ(doc["tools"]["deny"], json(lightModeDeny()));
  EXPECT_TRUE(doc["tools"]["exec"]["ask"].is_null());
  EXPECT_EQ(doc["tools"]["exec"]["security"], "deny");
  EXPECT_EQ(doc["channels"]["telegram"], (json{{"enabled", true}, {"botToken", "t"}}));
  EXPECT_EQ(doc["channels"]["slack"], (json{{"enabled", false}}));
  EXPECT_EQ(doc["models"]["providers"]["openai"], (json{{"apiKey", "k"}}));
  // The token is kept because existing() made the file private and left the mark.
  EXPECT_EQ(doc["gateway"]["auth"], (json{{"mode", "token"}, {"token", "keep-me"}}));
}

// The first write leaves a private file and the mark, which are the two conditions for the second
// write to keep the token, even though the mode changes.
TEST_F(ConfigTest, TokenIsCreatedOnceAndKept) {
  const std::string first = write("read")["gateway"]["auth"]["token"];
  const std::string second = write("full")["gateway"]["auth"]["token"];
  EXPECT_EQ(first, second);
  EXPECT_EQ(GatewayPageURL(paths_), "http://127.0.0.1:18789/#token=" + first);
  // The page address is read from the file at the time of the call, so a token placed there by
  // hand shows up at once, with the space as %20 and the ampersand as %26.
  existing(R"({"gateway": {"auth": {"token": "a b&c"}}})");
  EXPECT_EQ(GatewayPageURL(paths_), "http://127.0.0.1:18789/#token=a%20b%26c");
}

TEST_F(ConfigTest, TokenIsReplacedWhenItMayHaveBeenSeen) {
  const std::string gateway = R"({"gateway": {"auth": {"mode": "token", "token": "old-token"}}})";
  existing(gateway, false);  // left by a version that put it on command lines
  const std::string fresh = write("read")["gateway"]["auth"]["token"];
  EXPECT_NE(fresh, "old-token");
  EXPECT_EQ(fresh.size(), 64u);
  // The write before this one created the mark, so the fresh token now counts as private.
  EXPECT_EQ(write("read")["gateway"]["auth"]["token"], fresh) << "replaced once, then kept";
#ifndef _WIN32
  // Readable by other users: seen, whatever the mark says.
  existing(gateway);
  // Adding the bit keeps the owner's own access, so the writer can still load the file. The mark
  // is present, which leaves the permission as the sole reason for replacing the token.
  std::filesystem::permissions(base::FsPath(paths_.ConfigPath), std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  EXPECT_NE(write("read")["gateway"]["auth"]["token"], "old-token");
#endif
}

// Covers text that is not JSON, a list, a plain string and an empty file. The backup must equal
// the old text byte for byte, and each round overwrites the backup of the round before.
TEST_F(ConfigTest, BrokenFilesAreBackedUpAndReplaced) {
  for (std::string_view broken : {std::string_view("{ oops"), std::string_view("[1, 2]"),
                                  std::string_view("\"text\""), std::string_view("")}) {
    existing(broken);
    const json doc = write("read");
    EXPECT_EQ(doc["gateway"]["bind"], "loopback") << broken;
    EXPECT_EQ(base::ReadFile(paths_.ConfigPath + ".invalid.bak").value(), broken);
  }
}

// The model is checked before the folder is made or the old file is loaded, so a refused call
// leaves no configuration behind.
TEST_F(ConfigTest, EmptyModelFailsAndWritesNothing) {
  auto written = WriteConfig("cpu", "", "read", false, false, paths_);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Is(ErrEmptyDefaultModel));
  EXPECT_FALSE(base::Exists(paths_.ConfigPath));
}

// The old model stays in the agent's table, which is an object and gets merged, but disappears
// from the provider's list, which is replaced as a whole.
TEST_F(ConfigTest, ModelSwitchKeepsTheOldEntry) {
  write("full", false, false, "A");
  const json doc = write("full", false, false, "B");
  EXPECT_TRUE(doc["agents"]["defaults"]["models"].contains("lemonade/A"));
  EXPECT_TRUE(doc["agents"]["defaults"]["models"].contains("lemonade/B"));
  EXPECT_EQ(doc["agents"]["defaults"]["model"], "lemonade/B");
  EXPECT_EQ(doc["models"]["providers"]["lemonade"]["models"],
            (json::array({{{"id", "B"}, {"name", "B"}}})));
}

// A text under "tools" stops each walk below it, so neither the defaults nor the posture change
// it. "browser" is a key at the top level and is still set.
TEST_F(ConfigTest, ToolsAsTextLeavesToolKeysAlone) {
  existing(R"({"tools": "everything"})");
  const json doc = write("full", false, true);
  EXPECT_EQ(doc["tools"], "everything");
  EXPECT_EQ(doc["browser"]["enabled"], true);
}

// Each row gives a mode, the two switches and whether a search key exists, followed by the
// expected result. In "chat" and "read" the switches have no effect. In "full", `unlock` lifts the
// ban on exec and process, and `web` lifts the one on the browser and allows web_fetch. Search
// needs `web` and a key: the row with `web` but no key enables the browser and leaves search off.
TEST_F(ConfigTest, PostureFollowsModeAndSwitches) {
  struct Case {
    std::string mode;
    bool unlock, web, key;
    std::vector<std::string> deny;
    bool browser, search;
    std::vector<std::string> also;
  };
  const std::vector<Case> cases = {
      {"chat", true, true, true, lightModeDeny(), false, false, {}},
      {"read", false, true, true, lightModeDeny(), false, false, {}},
      {"full", false, false, true, {"exec", "process", "browser"}, false, false, {}},
      {"full", false, true, false, {"exec", "process"}, true, false, {"web_fetch"}},
      {"full", false, true, true, {"exec", "process"}, true, true, {"web_search", "web_fetch"}},
      {"full", true, false, true, {"browser"}, false, false, {}},
      {"full", true, true, false, {}, true, false, {"web_fetch"}},
      {"agent", true, true, true, {}, true, true, {"web_search", "web_fetch"}},
  };
  for (const Case& c : cases) {
    // The file is reset for each row. The writer keeps user values, so a key from an earlier row
    // would otherwise remain and turn search on. The key comes from the document because the
    // environment is cleared.
    existing(c.key ? R"({"tools": {"web": {"search": {"perplexity": {"apiKey": "pk"}}}}})" : "{}");
    const json doc = write(c.mode, c.unlock, c.web);
    const std::string label = fmt::format("{} unlock={} web={} key={}", c.mode, c.unlock, c.web, c.key);
    // JSON lists compare in order, so the names in the table must stand in the order in which the
    // posture writes them.
    EXPECT_EQ(doc["tools"]["deny"], json(c.deny)) << label;
    EXPECT_EQ(doc["browser"]["enabled"], c.browser) << label;
    EXPECT_EQ(doc["tools"]["web"]["search"]["enabled"], c.search) << label;
    EXPECT_EQ(doc["tools"]["alsoAllow"], json(c.also)) << label;
  }
}

// A key may come from the environment, from the search object itself or from a provider the lookup
// knows: "kimi" counts and "other" does not. Blank text is no key, and a "web" value that is not
// an object is simply no source.
TEST_F(ConfigTest, SearchKeySources) {
  struct Case {
    const char* doc;
    const char* env;
    bool want;
  };
  for (const Case c : {
           Case{R"({})", nullptr, false},
           Case{R"({})", "k", true},
           Case{R"({})", "  ", false},
           Case{R"({"tools": {"web": {"search": {"apiKey": "k"}}}})", nullptr, true},
           Case{R"({"tools": {"web": {"search": {"apiKey": " "}}}})", nullptr, false},
           Case{R"({"tools": {"web": {"search": {"kimi": {"apiKey": "k"}}}}})", nullptr, true},
           Case{R"({"tools": {"web": {"search": {"other": {"apiKey": "k"}}}}})", nullptr, false},
           Case{R"({"tools": {"web": "on"}})", nullptr, false},
       }) {
    // Set or unset for each row, so the value of the previous row does not carry over.
    env_.Set("WEB_SEARCH_KEY", c.env ? std::optional<std::string>(c.env) : std::nullopt);
    EXPECT_EQ(webSearchKeyConfigured(json::parse(c.doc)), c.want) << c.doc << " env=" << (c.env ? c.env : "-");
  }
}

// "a" holds a number, so the walk to "a", "x" stops there. The null at "c" counts as present for
// seedLeaf, but setLeaf replaces it. The final comparison also proves that the refused calls
// changed nothing.
TEST(ConfigTreeTest, LeavesStopAtNonObjects) {
  json tree = {{"a", 1}, {"b", {{"c", nullptr}}}};
  EXPECT_FALSE(setLeaf(tree, {"a", "x"}, true));
  EXPECT_FALSE(seedLeaf(tree, {"b", "c"}, 5));
  EXPECT_TRUE(seedLeaf(tree, {"b", "d", "e"}, 5));
  EXPECT_TRUE(setLeaf(tree, {"b", "c"}, "x"));
  EXPECT_EQ(tree, (json{{"a", 1}, {"b", {{"c", "x"}, {"d", {{"e", 5}}}}}}));
}

// The list [1, 2] becomes [3] and is not extended, "keep" survives beside it, and a text gives way
// to an object.
TEST(ConfigTreeTest, MergeReplacesListsAndMergesObjects) {
  json dst = {{"o", {{"keep", 1}, {"list", {1, 2}}}}, {"s", "old"}};
  mergeInto(dst, {{"o", {{"list", {3}}, {"new", true}}}, {"s", {{"now", "object"}}}});
  EXPECT_EQ(dst, (json{{"o", {{"keep", 1}, {"list", {3}}, {"new", true}}},
                       {"s", {{"now", "object"}}}}));
}

// AppDir wins when both paths are given. Without it, "/x/config/openclaw.json" loses its file name
// and its folder, which leaves "/x".
TEST(ConfigPathsTest, WorkspaceFolder) {
  EXPECT_EQ(workspacePath({.AppDir = "/d/app", .ConfigPath = "/x/config/openclaw.json"}),
            base::JoinPath({"/d/app", "workspace"}));
  EXPECT_EQ(workspacePath({.ConfigPath = "/x/config/openclaw.json"}),
            base::JoinPath({"/x", "workspace"}));
  EXPECT_EQ(workspacePath({}), "");
  EXPECT_EQ(effectiveMode("agent"), "full");
  EXPECT_EQ(providerForBackend("npu"), "lemonade");
}

}  // namespace
}  // namespace openclaw
