/*
 * Maps the best GPU class to a recipe, and a recipe to a backend spec; recipe strings are compared
 * exactly, case included.
 */
#include "common/llmbackend/llmbackend.h"

#include <algorithm>

namespace llmbackend {

std::optional<std::string> RecipeToBackendSpec(std::string_view recipe) {
  if (recipe == "cpu") return "llamacpp:cpu";
  if (recipe == "vulkan") return "llamacpp:vulkan";
  if (recipe == "hybrid") return "ryzenai-llm:npu";
  return std::nullopt;
}

LemonadeRecipe PickRecipeForDrovetGPUs(const std::vector<gpudetect::GPUInfo>& gpus) {
  using gpudetect::GPUClass;
  switch (gpudetect::HighestGPUClass(gpus)) {
    case GPUClass::NVIDIA:
    case GPUClass::AMD9000:
    case GPUClass::IntelArc:
      return "vulkan";
    case GPUClass::AMD7000Lower:
      // Any discrete adapter in the list counts, not just the AMD one.
      return std::ranges::any_of(gpus, &gpudetect::GPUInfo::Discrete) ? "vulkan" : "cpu";
    default:
      return "cpu";
  }
}

}  // namespace llmbackend
