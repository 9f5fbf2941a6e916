/*
 * Turns an uninstall entry into the ordered value list and key path that name it in the registry.
 * The one-argument ReadKey forwards to the two-argument one with the current user's hive.
 */
#include "common/winreg/winreg.h"

namespace winreg {

Values UninstallValues(const UninstallEntry& e) {
  // The executable path is quoted so that spaces in it don't split the command; --silent stays
  // outside the quotes as an argument.
  Values v{
      {"DisplayName", e.DisplayName},
      {"DisplayVersion", e.DisplayVersion},
      {"Publisher", e.Publisher},
      {"InstallLocation", e.InstallLocation},
      {"UninstallString", "\"" + e.UninstallExe + "\""},
      {"QuietUninstallString", "\"" + e.UninstallExe + "\" --silent"},
      {"DisplayIcon", e.DisplayIcon},
      {"EstimatedSize", e.EstimatedSizeKB},
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
  };
  if (!e.URLInfoAbout.empty()) v.emplace_back("URLInfoAbout", e.URLInfoAbout);
  if (!e.HelpLink.empty()) v.emplace_back("HelpLink", e.HelpLink);
  if (!e.InstallDate.empty()) v.emplace_back("InstallDate", e.InstallDate);
  return v;
}

std::string UninstallKeyPath(std::string_view keyName) {
  return std::string(kUninstallRoot) + "\\" + std::string(keyName);
}

base::Result<Values> ReadKey(std::string_view keyPath) { return ReadKey(Hive::kCurrentUser, keyPath); }

}  // namespace winreg
