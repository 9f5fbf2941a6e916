// The backend recipe the program wants from the LLM server, chosen from
// the detected GPUs, and its backend spec in the server's own terms.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/gpudetect/gpudetect.h"

namespace llmbackend {

// "cpu", "vulkan" or "hybrid".
using LemonadeRecipe = std::string;

// "llamacpp:cpu", "llamacpp:vulkan", "ryzenai-llm:npu"; nullopt otherwise.
std::optional<std::string> RecipeToBackendSpec(std::string_view recipe);
// "vulkan" for capable GPUs (and older AMD beside a discrete card), else
// "cpu". Never "hybrid".
LemonadeRecipe PickRecipeForDrovetGPUs(const std::vector<gpudetect::GPUInfo>& gpus);

}  // namespace llmbackend
