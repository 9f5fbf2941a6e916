/*
 * Drives the bridge through Call as a page would, and checks both the JSON that comes back and the
 * state it leaves in the App. The tests that make calls each build their own harness and bridge,
 * so nothing carries over from one to another. Inside a test the steps do build on each other:
 * what one call saves, the next one reads. Scripted servers and a recording shell stand in for the
 * network's far end and the file dialog.
 */
#include "bridge/bridge.h"

#include <optional>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_doubles.h"
#include "base/files.h"
#include "testing/scripted_upstream.h"

namespace bridge {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAreArray;

// ElementsAreArray compares count and order too, so an operation added to the table, renamed or
// removed needs the same change here, at its sorted place.
TEST(BridgeTest, EveryBoundOperationByName) {
  EXPECT_THAT(Bridge::Names(),
              ElementsAreArray({"AcknowledgeWarning", "CanChooseFiles", "CancelPull", "ChooseCAFile", "ClearReadFile",
                                "CurrentReadFile",
                                "DeleteModel", "DetectLocalServer", "EnsureLemonade", "GetBootstrapStatus", "GetLemonadeCatalog",
                                "GetSettings", "GetStatus", "GetWarning", "HasDiscreteGPU",
                                "IsDemo", "IsLemonadeInstalled", "IsModelInstalled", "IsWarningAcknowledged",
                                "ListLemonadeModels", "OpenChatAtStart", "OpenInBrowser", "OpenLogs", "OpenManual",
                                "PickAndSetReadFile", "ProbeServer", "PullModel", "QuitApp", "QuitFromWarning",
                                "RestartGateway", "RunBootstrap", "RunInstall", "SaveSettings",
                                "SetDefaultModel", "StartLifecycle", "StartOpenclaw", "StopLifecycle",
                                "SuggestToolMode", "WorkspacePath"}));
}

// Runs a table of calls against one App and compares results as JSON and errors by their whole
// text, since that text is what a page is shown.
TEST(BridgeTest, ResultsErrorsAndArgumentsCrossAsJSON) {
  apptest::Harness h;
  Bridge b(h.app);
  struct Case {
    std::string name;
    Json args;
    std::optional<Json> result;  // nullopt: the call fails with `error`
    std::string error;
  };
  // The order of the cases matters, because they share one App: IsWarningAcknowledged is false in
  // the first, and true in the third only because the second acknowledged the warning.
  const std::vector<Case> cases = {
      {"IsWarningAcknowledged", Json::array(), Json(false), ""},
      {"AcknowledgeWarning", Json::array(), Json(), ""},
      {"IsWarningAcknowledged", Json::array(), Json(true), ""},
      {"GetSettings", Json::array(), settings::ToPageJSON(apptest::Harness::defaults()), ""},
      {"SaveSettings", Json::array({Json{{"defaultModel", ""}}}), std::nullopt,
       "SaveSettings: DefaultModel must not be empty"},
      {"SaveSettings", Json::array({Json{{"defaultModel", 5}}}), std::nullopt,
       "argument 1: settings: defaultModel is a number, not a string"},
      {"SaveSettings", Json::array(), std::nullopt, "argument 1: want a settings object"},
      {"SetDefaultModel", Json::array({"--help"}), std::nullopt,
       "SaveSettings: DefaultModel: \"--help\": not a model id"},
      {"PullModel", Json::array({"--help"}), Json{{"success", false}, {"error", "\"--help\": not a model id"}}, ""},
      {"DeleteModel", Json::array({"-rf"}), std::nullopt, "DeleteModel: \"-rf\": not a model id"},
      {"IsModelInstalled", Json::array({"A-GGUF"}), Json(false), ""},
      {"IsModelInstalled", Json::array({7}), std::nullopt, "argument 1: want a string"},
      {"ListLemonadeModels", Json::array(), Json::array(), ""},
      {"SuggestToolMode", Json::array(), Json("read"), ""},
      {"RestartGateway", Json::array(), Json(), ""},
      {"RunInstall", Json::array(), Json{{"success", true}, {"log", ""}}, ""},
      {"ProbeServer", Json::array({7}), std::nullopt, "argument 1: want a string"},
      {"ProbeServer", Json::array({"http://127.0.0.1:1", 7}), std::nullopt, "argument 2: want a string"},
      {"ProbeServer", Json::array({"ftp://gpu-box"}),
       Json{{"ok", false}, {"url", ""}, {"dialect", ""}, {"needsKey", false}, {"keyRefused", false}, {"models", Json::array()},
            {"error", "the address must begin with http:// or https://"}},
       ""},
      {"NoSuchThing", Json::array(), std::nullopt, "unknown operation NoSuchThing"},
  };
  for (const auto& c : cases) {
    // Several names occur more than once, so the arguments are needed to tell which case failed.
    SCOPED_TRACE(c.name + " " + c.args.dump());
    auto got = b.Call(c.name, c.args);
    // This asks whether a result is expected, not what it is: Json(false) and the null Json() are
    // both successes and take this branch.
    if (c.result) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, *c.result);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // The table compared only the text; this checks that the error's kind survives the wrapping with
  // the name.
  EXPECT_TRUE(b.Call("NoSuchThing", Json::array()).error().Is(ErrUnknownOperation));
  // RestartGateway answers null, which tells nothing about the gateway, so the effect is looked up
  // in the App itself.
  EXPECT_TRUE(h.app.gatewayRunning());
}

// Sends the settings back in the form the page received them, with one field changed, and expects
// the same object on the next read.
TEST(BridgeTest, SettingsRoundTripThroughThePage) {
  apptest::Harness h;
  Bridge b(h.app);
  Json s = b.Call("GetSettings", Json::array()).value();
  s["allowWebSearch"] = true;
  ASSERT_TRUE(b.Call("SaveSettings", Json::array({s})));
  EXPECT_TRUE(h.app.GetSettings().AllowWebSearch);
  EXPECT_EQ(b.Call("GetSettings", Json::array()).value(), s);

  // Where installers are downloaded from is not the page's to change.
  s["releaseHost"] = "http://evil.example";
  // The foreign host does not make the save fail: the bridge puts the current one in its place
  // before the App sees the settings.
  ASSERT_TRUE(b.Call("SaveSettings", Json::array({s})));
  EXPECT_EQ(h.app.GetSettings().ReleaseHost, apptest::Harness::defaults().ReleaseHost);
}

// Follows one key through entering, showing, keeping and clearing. The page learns only from
// serverKeySet whether there is one.
TEST(BridgeTest, TheServersKeyGoesInButNeverComesBackOut) {
  apptest::Harness h;
  Bridge b(h.app);
  Json s = b.Call("GetSettings", Json::array()).value();
  EXPECT_EQ(s["serverKeySet"], false);
  s["serverMode"] = "external";
  s["serverURL"] = "https://gpu-box:8443/v1/";
  s["serverDialect"] = "openai";
  s["serverKey"] = "sk-the-users-key";
  ASSERT_TRUE(b.Call("SaveSettings", Json::array({s})));
  EXPECT_EQ(h.app.GetSettings().ServerKey, "sk-the-users-key");
  // The address is stored tidied: the slash that ended ".../v1/" is gone.
  EXPECT_EQ(h.app.GetSettings().ServerURL, "https://gpu-box:8443/v1");

  Json shown = b.Call("GetSettings", Json::array()).value();
  EXPECT_FALSE(shown.contains("serverKey"));
  EXPECT_EQ(shown["serverKeySet"], true);
  // Searching the whole text also catches the key under some other field's name, which the check
  // for serverKey alone would miss.
  EXPECT_EQ(shown.dump().find("sk-the-users-key"), std::string::npos);
  // A page that saves what it was shown keeps the key; one that sends a
  // key replaces it.
  shown["allowWebSearch"] = true;
  // `shown` holds no serverKey and the address is unchanged, so the bridge fills in the stored
  // key.
  ASSERT_TRUE(b.Call("SaveSettings", Json::array({shown})));
  EXPECT_EQ(h.app.GetSettings().ServerKey, "sk-the-users-key");
  // An empty key is still a key that was sent, so it replaces the stored one instead of keeping
  // it.
  shown["serverKey"] = "";
  ASSERT_TRUE(b.Call("SaveSettings", Json::array({shown})));
  EXPECT_EQ(h.app.GetSettings().ServerKey, "");

  // A choice the program cannot use is refused before anything is saved.
  for (const auto& [key, value, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"serverURL", "gpu-box:8443", "SaveSettings: serverURL: the address must begin with http:// or https://"},
           {"serverURL", "https://gpu-box:99999", "SaveSettings: serverURL: the port must be a number from 1 to 65535"},
           {"serverURL", "https://user:pw@gpu-box", "SaveSettings: serverURL: the address may hold a host, a port and a path, nothing else"},
           {"serverDialect", "grpc", "SaveSettings: serverDialect grpc is not one of lemonade, openai, ollama"},
           {"serverCAFile", "/no/such/ca.pem", "SaveSettings: the CA file /no/such/ca.pem cannot be found"},
           {"serverMode", "cloud", "SaveSettings: serverMode cloud is neither install nor external"}}) {
    SCOPED_TRACE(key + "=" + value);
    // Each round starts from a fresh copy of settings that were just accepted, so the one field
    // changed is the sole reason for the refusal.
    Json bad = shown;
    bad[key] = value;
    auto saved = b.Call("SaveSettings", Json::array({bad}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message(), error);
  }
  // Still the address saved at the start, although some of the refused saves carried another one.
  EXPECT_EQ(h.app.GetSettings().ServerURL, "https://gpu-box:8443/v1");
}

// A key is stored for one address: moved to another without a key typed
// for it, the new server gets none (in the settings and on the wire);
// typed again, it gets that one.
TEST(BridgeTest, AStoredKeyGoesOnlyToTheAddressItWasGivenFor) {
  apptest::Harness h;
  Bridge b(h.app);
  testsupport::ScriptedUpstream a, other;
  for (auto* server : {&a, &other}) server->SetScript({.status = 200, .chunks = {R"({"data":[{"id":"m"}]})"}});
  // Lists the Authorization header of each request a server has received, oldest first, with
  // "none" where a request had no such header.
  const auto authorization = [](testsupport::ScriptedUpstream& server) {
    std::vector<std::string> seen;
    for (const auto& r : server.Requests()) seen.push_back(net::FindHeader(r.headers, "Authorization").value_or("none"));
    return seen;
  };
  // Without a `key` the serverKey field is left out altogether, which differs from sending "".
  // ASSERT_TRUE needs a function that returns void, and on failure leaves this lambda only.
  const auto save = [&](const std::string& url, std::optional<std::string> key) {
    Json s = b.Call("GetSettings", Json::array()).value();
    s["serverMode"] = "external";
    s["serverURL"] = url;
    s["serverDialect"] = "openai";
    if (key) s["serverKey"] = *key;
    ASSERT_TRUE(b.Call("SaveSettings", Json::array({s})));
  };
  // Passes just the address, so a key that shows up on the wire can only have come from the stored
  // settings.
  const auto probe = [&](const std::string& url) {
    EXPECT_EQ(b.Call("ProbeServer", Json::array({url})).value()["ok"], true);
  };

  // Saved with a slash at the end and probed without one: both spellings must count as the same
  // address for the key to be sent.
  save(a.URL() + "/", "sk-for-a");
  probe(a.URL());  // the same address, tidied or not
  EXPECT_THAT(authorization(a), ::testing::Each("Bearer sk-for-a"));
  EXPECT_EQ(h.app.GetSettings().ServerKey, "sk-for-a");

  // The key stored at this point belongs to the first server; moving to the second without one
  // must drop it.
  save(other.URL(), std::nullopt);
  EXPECT_EQ(h.app.GetSettings().ServerKey, "");
  EXPECT_EQ(b.Call("GetSettings", Json::array()).value()["serverKeySet"], false);
  probe(other.URL());
  EXPECT_THAT(authorization(other), ::testing::Each("none"));

  save(other.URL(), "sk-for-other");
  // The requests without a key stay in the server's list, so their number is kept to tell the next
  // probe's request from them.
  const auto before = other.Requests().size();
  probe(other.URL());
  const auto seen = authorization(other);
  // Without a new request, back() would show an old one, or have nothing to return; the test stops
  // here in that case.
  ASSERT_GT(seen.size(), before);
  EXPECT_EQ(seen.back(), "Bearer sk-for-other");
}

// Takes one unusable CA file through both ways in, the dialog and a typed path, and expects the
// same words from each.
TEST(BridgeTest, TheCAFileIsChosenInTheShellsDialogAndChecked) {
  apptest::Harness h;
  Bridge b(h.app);
  // No shell yet (a self-test): nothing to open a dialog in.
  EXPECT_EQ(b.Call("CanChooseFiles", Json::array()).value(), false);
  EXPECT_EQ(b.Call("ChooseCAFile", Json::array()).error().Message(), "no window to open a file dialog in");
  // The test keeps its own shared pointer, so it can change what the dialog returns after the App
  // has been given the shell.
  auto shell = std::make_shared<apptest::RecordingShell>();
  h.app.startup(shell);
  EXPECT_EQ(b.Call("CanChooseFiles", Json::array()).value(), true);
  shell->chosen = "";
  EXPECT_EQ(b.Call("ChooseCAFile", Json::array()).value(), "");  // cancelled
  const std::string notPEM = h.join("notes.txt");
  // The file exists and can be read, so the refusal has to come from its content.
  ASSERT_TRUE(base::WriteFileAtomic(notPEM, "just some notes\n"));
  shell->chosen = notPEM;
  EXPECT_EQ(b.Call("ChooseCAFile", Json::array()).error().Message(),
            notPEM + " is not a PEM certificate: it has no \"-----BEGIN CERTIFICATE-----\" line");
  // A typed one is checked the same way.
  Json probe = b.Call("ProbeServer", Json::array({"https://gpu-box:8443", "", notPEM})).value();
  // ProbeServer reports the bad file inside its record, with ok false, where ChooseCAFile fails
  // the call; hence value() above and not error().
  EXPECT_EQ(probe["ok"], false);
  EXPECT_EQ(probe["error"], notPEM + " is not a PEM certificate: it has no \"-----BEGIN CERTIFICATE-----\" line");
}

}  // namespace
}  // namespace bridge
