// Detecting the PC's display adapters and sorting each into a GPU class
// (the basis of the backend recipe). Pure functions apart from
// WMIDetector, which asks the operating system; all thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace gpudetect {

enum class GPUClass { None = 0, NVIDIA = 1, AMD7000Lower = 2, AMD9000 = 3, IntelArc = 4, IntelIGPU = 5 };

// "none", "nvidia", "amd7000-lower", "amd9000", "intel-arc", "intel-igpu",
// "unknown" for any other value.
std::string_view String(GPUClass c);

struct GPUInfo {
  std::string Name;
  std::string VendorID;  // four upper-case hex digits, "" when unknown
  std::string DeviceID;  // likewise
  GPUClass Class = GPUClass::None;
  bool Discrete = false;
  bool operator==(const GPUInfo&) const = default;
};

class Detector {
 public:
  virtual ~Detector() = default;
  virtual base::Result<std::vector<GPUInfo>> Enumerate() = 0;
};

// The operating system's adapter listing (see platform/display_adapters).
class WMIDetector final : public Detector {
 public:
  base::Result<std::vector<GPUInfo>> Enumerate() override;
};

// "Name|hardware id" lines into records, in order.
std::vector<GPUInfo> ParseAdapterLines(std::string_view output);

GPUClass ClassifyGPU(std::string_view name, std::string_view vendorID, std::string_view deviceID);
bool IsKnownAMDIGPU(std::string_view deviceID);
// The best class by rank (amd9000 > nvidia > amd7000-lower > intel-arc >
// intel-igpu > none); "none" for an empty list.
GPUClass HighestGPUClass(const std::vector<GPUInfo>& gpus);
// Whether any adapter is discrete; false when detection fails.
bool HasDiscreteGPU(Detector& detector);

}  // namespace gpudetect
