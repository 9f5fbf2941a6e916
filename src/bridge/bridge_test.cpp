#include "bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_doubles.h"

namespace bridge {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAreArray;

TEST(BridgeTest, EveryBoundOperationByName) {
  EXPECT_THAT(Bridge::Names(),
              ElementsAreArray({"AcknowledgeWarning", "CancelPull", "ClearReadFile", "CurrentReadFile",
                                "DeleteModel", "EnsureLemonade", "GetBootstrapStatus", "GetLemonadeCatalog",
                                "GetSettings", "GetStatus", "GetWarning", "HasDiscreteGPU",
                                "IsDemo", "IsLemonadeInstalled", "IsModelInstalled", "IsWarningAcknowledged",
                                "ListLemonadeModels", "OpenInBrowser", "OpenLogs", "OpenManual",
                                "PickAndSetReadFile", "PullModel", "QuitApp", "QuitFromWarning",
                                "RestartGateway", "RunBootstrap", "RunInstall", "SaveSettings",
                                "SetDefaultModel", "StartLifecycle", "StartOpenclaw", "StopLifecycle",
                                "SuggestToolMode", "WorkspacePath"}));
}

TEST(BridgeTest, ResultsErrorsAndArgumentsCrossAsJSON) {
  apptest::Harness h;
  Bridge b(h.app);
  struct Case {
    std::string name;
    Json args;
    std::optional<Json> result;  // nullopt: the call fails with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"IsWarningAcknowledged", Json::array(), Json(false), ""},
      {"AcknowledgeWarning", Json::array(), Json(), ""},
      {"IsWarningAcknowledged", Json::array(), Json(true), ""},
      {"GetSettings", Json::array(), settings::ToJSON(apptest::Harness::defaults()), ""},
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
      {"NoSuchThing", Json::array(), std::nullopt, "unknown operation NoSuchThing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    auto got = b.Call(c.name, c.args);
    if (c.result) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, *c.result);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  EXPECT_TRUE(b.Call("NoSuchThing", Json::array()).error().Is(ErrUnknownOperation));
  EXPECT_TRUE(h.app.gatewayRunning());
}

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
  ASSERT_TRUE(b.Call("SaveSettings", Json::array({s})));
  EXPECT_EQ(h.app.GetSettings().ReleaseHost, apptest::Harness::defaults().ReleaseHost);
}

}  // namespace
}  // namespace bridge
