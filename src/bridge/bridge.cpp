/*
 * Turns a name and a JSON array from a page into one call on the App, and the answer back into
 * JSON. Bridge::Call looks the name up in a table of functions; the one found checks and unpacks
 * the arguments, calls the App and packs what it returns. Arguments of the wrong form are refused
 * before the App is asked to act. The table is built on first use and only read afterwards, so
 * concurrent calls need no lock here.
 */
#include "bridge/bridge.h"

#include <map>

#include <fmt/format.h>

#include "lemonade/upstream.h"
#include "settings/settings.h"

namespace bridge {
namespace {

using Json = nlohmann::json;
using Operation = std::function<base::Result<Json>(app::App&, const Json& args)>;

// `i` counts from 0, the message from 1: for [7] and i = 0 it reads "argument 1: want a string".
// The tests run in this order because indexing a const Json past its end is undefined.
base::Result<std::string> stringArg(const Json& args, std::size_t i) {
  if (!args.is_array() || args.size() <= i || !args[i].is_string()) {
    return base::Failf("argument {}: want a string", i + 1);
  }
  return args[i].get<std::string>();
}

// For operations that have only success or failure to report: success becomes a default Json,
// which is null, and an error passes through unchanged.
base::Result<Json> status(base::Status s) {
  if (!s) return std::unexpected(s.error());
  return Json();
}

// Operations that take one model id and return an error, a bool or a
// record.
template <typename F>
Operation withString(F f) {
  // `f` is captured by value, since the Operation stays in the table long after withString has
  // returned.
  return [f](app::App& app, const Json& args) -> base::Result<Json> {
    auto arg = stringArg(args, 0);
    // A missing or non-string id ends the call before `f` runs. Whether the string is a usable
    // model id is left to the App; elements after the first are ignored.
    if (!arg) return std::unexpected(arg.error());
    return f(app, *arg);
  };
}

const std::map<std::string, Operation, std::less<>>& operations() {
  // std::less<> lets find take the caller's string_view without building a std::string. The map
  // sorts by name, so the order of the entries below does not matter; a name entered twice would
  // keep only one of its functions, without an error.
  static const std::map<std::string, Operation, std::less<>> table = {
      {"AcknowledgeWarning", [](app::App& a, const Json&) { return status(a.AcknowledgeWarning()); }},
      {"CanChooseFiles", [](app::App& a, const Json&) -> base::Result<Json> { return a.CanChooseFiles(); }},
      {"CancelPull", [](app::App& a, const Json&) -> base::Result<Json> { a.CancelPull(); return Json(); }},
      {"ChooseCAFile",
       [](app::App& a, const Json&) -> base::Result<Json> {
         auto path = a.ChooseCAFile();
         if (!path) return std::unexpected(path.error());
         return *path;
       }},
      {"ClearReadFile", [](app::App& a, const Json&) { return status(a.ClearReadFile()); }},
      {"CurrentReadFile", [](app::App& a, const Json&) -> base::Result<Json> { return a.CurrentReadFile(); }},
      {"DeleteModel", withString([](app::App& a, const std::string& id) { return status(a.DeleteModel(id)); })},
      {"DetectLocalServer",
       [](app::App& a, const Json&) -> base::Result<Json> { return ToJSON(a.DetectLocalServer()); }},
      {"EnsureLemonade",
       [](app::App& a, const Json&) -> base::Result<Json> { return ToJSON(a.EnsureLemonade()); }},
      {"GetBootstrapStatus",
       [](app::App& a, const Json&) -> base::Result<Json> { return ToJSON(a.GetBootstrapStatus()); }},
      {"GetLemonadeCatalog",
       [](app::App& a, const Json&) -> base::Result<Json> {
         // Begun as an array, not as a null Json, so that an empty catalog reaches the page as []
         // and can be looped over like a full one.
         Json out = Json::array();
         for (const auto& e : a.GetLemonadeCatalog()) out.push_back(Json(lemonade::ToJSON(e)));
         return out;
       }},
      {"GetSettings",
       [](app::App& a, const Json&) -> base::Result<Json> { return settings::ToPageJSON(a.GetSettings()); }},
      {"GetStatus", [](app::App& a, const Json&) -> base::Result<Json> { return ToJSON(a.GetStatus()); }},
      {"GetWarning",
       [](app::App& a, const Json&) -> base::Result<Json> { return warning::ToJSON(a.GetWarning()); }},
      {"HasDiscreteGPU", [](app::App& a, const Json&) -> base::Result<Json> { return a.HasDiscreteGPU(); }},
      {"IsDemo", [](app::App& a, const Json&) -> base::Result<Json> { return a.IsDemo(); }},
      {"IsLemonadeInstalled",
       [](app::App& a, const Json&) -> base::Result<Json> { return a.IsLemonadeInstalled(); }},
      {"IsModelInstalled",
       withString([](app::App& a, const std::string& id) -> base::Result<Json> { return a.IsModelInstalled(id); })},
      {"IsWarningAcknowledged",
       [](app::App& a, const Json&) -> base::Result<Json> { return a.IsWarningAcknowledged(); }},
      {"ListLemonadeModels",
       [](app::App& a, const Json&) -> base::Result<Json> {
         Json out = Json::array();
         for (const auto& m : a.ListLemonadeModels()) out.push_back(Json(lemonade::ToJSON(m)));
         return out;
       }},
      {"OpenInBrowser", [](app::App& a, const Json&) -> base::Result<Json> { a.OpenInBrowser(); return Json(); }},
      {"OpenChatAtStart",
       [](app::App& a, const Json&) -> base::Result<Json> { a.OpenChatAtStart(); return Json(); }},
      {"OpenLogs", [](app::App& a, const Json&) -> base::Result<Json> { a.OpenLogs(); return Json(); }},
      {"OpenManual", [](app::App& a, const Json&) -> base::Result<Json> { a.OpenManual(); return Json(); }},
      {"PickAndSetReadFile",
       [](app::App& a, const Json&) -> base::Result<Json> {
         auto name = a.PickAndSetReadFile();
         if (!name) return std::unexpected(name.error());
         return *name;
       }},
      {"ProbeServer",
       [](app::App& a, const Json& args) -> base::Result<Json> {
         // ProbeServer(url, key, caFile): strings; the last two may be left out.
         if (!args.is_array() || args.empty() || !args[0].is_string()) return base::Fail("argument 1: want a string");
         std::string parts[3];
         for (std::size_t i = 0; i < 3 && i < args.size(); ++i) {
           if (args[i].is_null()) continue;
           if (!args[i].is_string()) return base::Failf("argument {}: want a string", i + 1);
           parts[i] = args[i].get<std::string>();
         }
         return ToJSON(a.ProbeServer(parts[0], parts[1], parts[2]));
       }},
      {"PullModel",
       withString([](app::App& a, const std::string& id) -> base::Result<Json> {
         // A pull that fails is still a successful call: the record carries success false and the
         // error text, so the page finds the outcome there and not in a rejection.
         return lemonade::ToJSON(a.PullModel(id));
       })},
      {"QuitApp", [](app::App& a, const Json&) -> base::Result<Json> { a.QuitApp(); return Json(); }},
      {"QuitFromWarning",
       [](app::App& a, const Json&) -> base::Result<Json> { a.QuitFromWarning(); return Json(); }},
      {"RestartGateway", [](app::App& a, const Json&) { return status(a.RestartGateway()); }},
      {"RunBootstrap", [](app::App& a, const Json&) -> base::Result<Json> { return ToJSON(a.RunBootstrap()); }},
      {"RunInstall", [](app::App& a, const Json&) -> base::Result<Json> { return ToJSON(a.RunInstall()); }},
      {"SaveSettings",
       [](app::App& a, const Json& args) -> base::Result<Json> {
         if (!args.is_array() || args.empty()) return base::Fail("argument 1: want a settings object");
         auto s = settings::FromJSON(args[0]);
         // Errors in the object's form get this prefix, as in "argument 1: settings: defaultModel
         // is a number, not a string"; values the App refuses come back from SaveSettings below
         // with its own text.
         if (!s) return std::unexpected(base::Error::Wrap("argument 1", s.error()));
         // Where installers come from is the settings file's alone (an
         // administrator's or a test's), never a page's.
         const settings::Settings current = a.GetSettings();
         s->ReleaseHost = current.ReleaseHost;
         // The pages never see the server's key: one they leave out is
         // kept, but only for the address it was given for; a changed
         // address without a key typed for it has none.
         if (!args[0].contains("serverKey")) {
           s->ServerKey = lemonade::SameServerAddress(s->ServerURL, current.ServerURL) ? current.ServerKey : "";
         }
         return status(a.SaveSettings(std::move(*s)));
       }},
      {"SetDefaultModel",
       withString([](app::App& a, const std::string& id) { return status(a.SetDefaultModel(id)); })},
      {"StartLifecycle", [](app::App& a, const Json&) { return status(a.StartLifecycle()); }},
      {"StartOpenclaw", [](app::App& a, const Json&) { return status(a.StartOpenclaw()); }},
      {"StopLifecycle", [](app::App& a, const Json&) -> base::Result<Json> { a.StopLifecycle(); return Json(); }},
      {"SuggestToolMode", [](app::App& a, const Json&) -> base::Result<Json> { return a.SuggestToolMode(); }},
      {"WorkspacePath", [](app::App& a, const Json&) -> base::Result<Json> { return a.WorkspacePath(); }},
  };
  return table;
}

}  // namespace

base::Result<nlohmann::json> Bridge::Call(std::string_view name, const nlohmann::json& args) const {
  const auto& table = operations();
  auto it = table.find(name);
  if (it == table.end()) {
    // The message names the operation while the error still answers Is(ErrUnknownOperation), so
    // callers can test for the kind without comparing text.
    return std::unexpected(base::Error::WrapWithMessage(fmt::format("unknown operation {}", name),
                                                        ErrUnknownOperation));
  }
  auto result = it->second(app_, args);
  if (!result) return std::unexpected(result.error());
  return result;
}

// Order is by byte, so capitals come before small letters: CanChooseFiles precedes CancelPull,
// because 'C' (0x43) is less than 'c' (0x63).
std::vector<std::string> Bridge::Names() {
  std::vector<std::string> names;
  for (const auto& [name, op] : operations()) names.push_back(name);
  return names;
}

}  // namespace bridge
