/*
 * Runs adapter lines through parsing, classification and recipe choice in one go, so a change in
 * gpudetect can fail here too. The first test takes adapters one at a time, the second covers
 * mixed lists and malformed input, the third the spec mapping.
 */
#include "common/llmbackend/llmbackend.h"

#include <gtest/gtest.h>

namespace llmbackend {
namespace {

using gpudetect::GPUClass;
using gpudetect::ParseAdapterLines;

TEST(GPUDetectTest, AdaptersFromTheListing) {
  // recipe_alone holds for a list of just this adapter; for AMD7000Lower a second, discrete card
  // could change it. The card without ids shows that Discrete alone is not enough: its class is
  // None, so it gets "cpu".
  struct Case {
    std::string line;
    std::string vendor, device;
    GPUClass cls;
    bool discrete;
    std::string recipe_alone;
  } cases[] = {
      {"AMD Radeon RX 9070 XT|PCI\\VEN_1002&DEV_7550&SUBSYS_0", "1002", "7550", GPUClass::AMD9000, true, "vulkan"},
      {"AMD Radeon(TM) Graphics|PCI\\VEN_1002&DEV_13C0", "1002", "13C0", GPUClass::AMD7000Lower, false, "cpu"},
      {"AMD Radeon(TM) 8060S Graphics|PCI\\ven_1002&dev_150e", "1002", "150E", GPUClass::AMD9000, false, "vulkan"},
      {"Intel(R) Arc(TM) A770 Graphics|PCI\\VEN_8086&DEV_56A0", "8086", "56A0", GPUClass::IntelArc, true, "vulkan"},
      {"Intel(R) Arc(TM) Graphics|PCI\\VEN_8086&DEV_7D55", "8086", "7D55", GPUClass::IntelIGPU, false, "cpu"},
      {"NVIDIA GeForce RTX 4090|PCI\\VEN_10DE&DEV_2684", "10DE", "2684", GPUClass::NVIDIA, true, "vulkan"},
      {"Some GeForce card|ROOT\\DISPLAY\\0000", "", "", GPUClass::None, true, "cpu"},
      {"AMD Radeon RX 7600|PCI\\VEN_1002&DEV_7480", "1002", "7480", GPUClass::AMD7000Lower, true, "vulkan"},
  };
  for (const auto& c : cases) {
    // The added blanks and CRLF check the trimming in every case.
    const auto gpus = ParseAdapterLines("  " + c.line + "  \r\n");
    // ASSERT, because the lines below index gpus[0].
    ASSERT_EQ(gpus.size(), 1u) << c.line;
    EXPECT_EQ(gpus[0].VendorID, c.vendor) << c.line;
    EXPECT_EQ(gpus[0].DeviceID, c.device) << c.line;
    EXPECT_EQ(gpus[0].Class, c.cls) << c.line;
    EXPECT_EQ(gpus[0].Discrete, c.discrete) << c.line;
    EXPECT_EQ(PickRecipeForDrovetGPUs(gpus), c.recipe_alone) << c.line;
  }
}

TEST(GPUDetectTest, MixesAndEdges) {
  const auto igpu_and_nvidia = ParseAdapterLines(
      "AMD Radeon(TM) Graphics|PCI\\VEN_1002&DEV_164E\nNVIDIA GeForce RTX 3060|PCI\\VEN_10DE&DEV_2503\n");
  // NVIDIA ranks 5, the integrated AMD adapter 4.
  EXPECT_EQ(gpudetect::HighestGPUClass(igpu_and_nvidia), GPUClass::NVIDIA);
  const auto old_amd_and_arc = ParseAdapterLines(
      "AMD Radeon(TM) Vega 8 Graphics|PCI\\VEN_1002&DEV_15D8\nIntel(R) Arc(TM) B580|PCI\\VEN_8086&DEV_E20B\n");
  // AMD7000Lower ranks 4 and Arc 3, so the AMD branch decides; it still gives "vulkan", as
  // "arc(tm) b" in the second name makes that card discrete.
  EXPECT_EQ(gpudetect::HighestGPUClass(old_amd_and_arc), GPUClass::AMD7000Lower);
  EXPECT_EQ(PickRecipeForDrovetGPUs(old_amd_and_arc), "vulkan");
  EXPECT_EQ(PickRecipeForDrovetGPUs({}), "cpu");
  // The last line has an id but no name, and is dropped for that.
  EXPECT_TRUE(ParseAdapterLines("\n   \n|PCI\\VEN_10DE&DEV_1\n").empty());
  EXPECT_EQ(gpudetect::String(static_cast<GPUClass>(9)), "unknown");
  EXPECT_EQ(gpudetect::String(GPUClass::AMD7000Lower), "amd7000-lower");
  // Five characters fail the length check, although the first four would match.
  EXPECT_EQ(gpudetect::ClassifyGPU("x", "10de0", ""), GPUClass::None);
}

TEST(GPUDetectTest, RecipeSpecs) {
  EXPECT_EQ(RecipeToBackendSpec("cpu"), "llamacpp:cpu");
  EXPECT_EQ(RecipeToBackendSpec("vulkan"), "llamacpp:vulkan");
  EXPECT_EQ(RecipeToBackendSpec("hybrid"), "ryzenai-llm:npu");
  // An unknown recipe gives nullopt, not a default spec.
  EXPECT_EQ(RecipeToBackendSpec("gpu"), std::nullopt);
}

}  // namespace
}  // namespace llmbackend
