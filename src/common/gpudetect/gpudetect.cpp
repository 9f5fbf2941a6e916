/*
 * Turns adapter lines of the form "name|hardware id" into GPUInfo records and picks the best class
 * among them. The vendor id chooses the branch in ClassifyGPU; the device id and the name refine
 * it. Discrete is worked out separately, from the name with a device table as override, so class
 * and Discrete can disagree. WMIDetector only fetches the lines and passes them to
 * ParseAdapterLines.
 */
#include "common/gpudetect/gpudetect.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <regex>

#include "base/strings.h"
#include "platform/display_adapters.h"

namespace gpudetect {
namespace {

// A hit is enough for AMD9000, whatever the adapter's name says.
constexpr std::uint16_t kAMDFastDevices[] = {0x7550, 0x7551, 0x7558, 0x150E};
// A hit clears Discrete even when the name looks discrete; the class is not affected.
constexpr std::uint16_t kAMDIntegratedDevices[] = {0x13C0, 0x164E};

// Short adapter names only: std::regex is fine here.
const std::regex& fastAMDName() {
  static const std::regex re(R"(\bRX 9[0-9]{3}\b|\bRadeon (8060S|8050S)\b)", std::regex::icase);
  return re;
}
const std::regex& intelArcName() {
  // Needs A or B with three digits: "Arc(TM) A770" matches, while "Arc(TM) Graphics" does not and
  // becomes IntelIGPU.
  static const std::regex re(R"(\bArc(?:\(TM\))?\s*[AB][0-9]{3}\b)", std::regex::icase);
  return re;
}
const std::regex& hardwareID() {
  static const std::regex re(R"(VEN_([0-9A-F]{4})&DEV_([0-9A-F]{4}))", std::regex::icase);
  return re;
}

// Searched as substrings of the lower-cased name, so entries must be lower case. The blank in
// "vega " counts.
constexpr std::string_view kDiscreteNames[] = {
    "geforce", "rtx",        "gtx",        "quadro", "tesla", "titan", "radeon rx", "radeon pro",
    "radeon vii", "fury",    "vega ",      "arc a",  "arc b", "arc(tm) a", "arc(tm) b"};

// Takes one to four hex digits without a prefix, so the value cannot overflow: "150E" gives 5390.
// Trailing characters make it nullopt.
std::optional<std::uint16_t> parseHex16(std::string_view id) {
  if (id.empty() || id.size() > 4) return std::nullopt;
  std::uint16_t v = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v, 16);
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return v;
}

template <std::size_t N>
bool inTable(const std::uint16_t (&table)[N], std::string_view id) {
  const auto v = parseHex16(id);
  return v && std::ranges::find(table, *v) != std::end(table);
}

// Separate from the enum's values: AMD9000 is 3 there but ranks 6. A class without a case here
// gets 0, below None, and HighestGPUClass would not pick it.
int rank(GPUClass c) {
  switch (c) {
    case GPUClass::None: return 1;
    case GPUClass::NVIDIA: return 5;
    case GPUClass::AMD7000Lower: return 4;
    case GPUClass::AMD9000: return 6;
    case GPUClass::IntelArc: return 3;
    case GPUClass::IntelIGPU: return 2;
  }
  return 0;
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string_view trimBlanks(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string_view String(GPUClass c) {
  switch (c) {
    case GPUClass::None: return "none";
    case GPUClass::NVIDIA: return "nvidia";
    case GPUClass::AMD7000Lower: return "amd7000-lower";
    case GPUClass::AMD9000: return "amd9000";
    case GPUClass::IntelArc: return "intel-arc";
    case GPUClass::IntelIGPU: return "intel-igpu";
  }
  return "unknown";
}

GPUClass ClassifyGPU(std::string_view name, std::string_view vendorID, std::string_view deviceID) {
  const std::string vendor = upper(vendorID);
  const std::string device = upper(deviceID);
  const std::string n(name);
  // Exactly four characters: "0x10DE" ends here as None.
  if (vendor.size() != 4) return GPUClass::None;
  if (vendor == "1002") {
    if (inTable(kAMDFastDevices, device) || std::regex_search(n, fastAMDName())) {
      return GPUClass::AMD9000;
    }
    // Takes in all other adapters of this vendor, integrated ones included.
    return GPUClass::AMD7000Lower;
  }
  if (vendor == "10DE") return GPUClass::NVIDIA;
  if (vendor == "8086") {
    return std::regex_search(n, intelArcName()) ? GPUClass::IntelArc : GPUClass::IntelIGPU;
  }
  return GPUClass::None;
}

bool IsKnownAMDIGPU(std::string_view deviceID) { return inTable(kAMDIntegratedDevices, upper(deviceID)); }

std::vector<GPUInfo> ParseAdapterLines(std::string_view output) {
  std::vector<GPUInfo> gpus;
  std::size_t pos = 0;
  while (pos < output.size()) {
    // Without a further LF, end is the text's size, and pos then passes it and ends the loop.
    const auto end = std::min(output.find('\n', pos), output.size());
    const std::string_view line = trimBlanks(output.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    const auto bar = line.find('|');
    const std::string_view name = trimBlanks(line.substr(0, bar));
    if (name.empty()) continue;
    // A line without a bar is kept, with empty ids and class None. The copy must outlive m, whose
    // matches point into it.
    const std::string hwid = bar == std::string_view::npos ? "" : std::string(line.substr(bar + 1));
    GPUInfo g;
    g.Name = std::string(name);
    if (std::smatch m; std::regex_search(hwid, m, hardwareID())) {
      g.VendorID = upper(m[1].str());
      g.DeviceID = upper(m[2].str());
    }
    const std::string lower = base::ToLowerASCII(g.Name);
    g.Discrete = std::ranges::any_of(kDiscreteNames, [&](std::string_view s) {
      return lower.find(s) != std::string::npos;
    });
    // Must follow the name test, which it overrides.
    if (g.VendorID == "1002" && IsKnownAMDIGPU(g.DeviceID)) g.Discrete = false;
    g.Class = ClassifyGPU(g.Name, g.VendorID, g.DeviceID);
    gpus.push_back(std::move(g));
  }
  return gpus;
}

base::Result<std::vector<GPUInfo>> WMIDetector::Enumerate() {
  auto lines = platform::DisplayAdapterLines();
  if (!lines) return std::unexpected(lines.error());
  return ParseAdapterLines(*lines);
}

GPUClass HighestGPUClass(const std::vector<GPUInfo>& gpus) {
  GPUClass best = GPUClass::None;
  for (const auto& g : gpus) {
    if (rank(g.Class) > rank(best)) best = g.Class;
  }
  return best;
}

bool HasDiscreteGPU(Detector& detector) {
  auto gpus = detector.Enumerate();
  return gpus && std::ranges::any_of(*gpus, &GPUInfo::Discrete);
}

}  // namespace gpudetect
