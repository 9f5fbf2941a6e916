// The LLM server's context size and llama.cpp backend, derived from the
// settings and the machine's GPUs and brought in line in the server's
// configuration file and in the running server. Nothing here fails its
// caller: every problem becomes one line.
#include "app/app.h"
#include "base/log.h"
#include "base/text_format.h"
#include "common/llmbackend/llmbackend.h"
#include "lemonade/config.h"
#include "lemonade/paths.h"

namespace app {

bool App::ctxManaged() const { return !GetSettings().CtxManual; }

std::int64_t App::ctxTargetSize() const {
  const settings::Settings s = GetSettings();
  return lemonade::CtxSizeForMode(s.ToolMode, s.UnlockAgentTools);
}

bool App::ctxAllowsLower() const { return lemonade::CtxModeAllowsLower(GetSettings().ToolMode); }

std::string App::activeBackend() const { return GetSettings().ActiveBackend(); }

std::string App::desiredLlamaBackend() {
  auto gpus = gpu_->Enumerate();
  if (!gpus) {
    base::Logf("desiredLlamaBackend: gpudetect failed ({}) — pinning cpu", gpus.error());
    return llmbackend::PickRecipeForDrovetGPUs({});
  }
  return llmbackend::PickRecipeForDrovetGPUs(*gpus);
}

void App::applyCtxFile(const ProgressFunc& progress) {
  // One copy, so the mode, the target and the log line agree even when a
  // save lands meanwhile.
  const settings::Settings s = GetSettings();
  if (s.CtxManual || s.ExternalServer()) return;
  const std::int64_t target = lemonade::CtxSizeForMode(s.ToolMode, s.UnlockAgentTools);
  const bool exact = s.ToolMode == "chat" || s.ToolMode == "read";
  const std::string path = lemonade::ConfigPath();
  auto changed = exact ? lemonade::SetCtxSizeExact(path, target) : lemonade::EnsureCtxSize(path, target);
  if (!changed) {
    progress(fmt::format("ctx_size sync failed: {}", changed.error()));
  } else if (*changed) {
    progress(fmt::format("ctx_size set to {} (mode={} unlock={})", target,
                         base::Quote(s.ToolMode), s.UnlockAgentTools));
  }
}

void App::reconcileRuntimeCtx(std::string_view label, bool allowLower) {
  const auto lc = lemonadeLifecycle();
  const settings::Settings s = GetSettings();
  if (!lc || s.CtxManual || s.ExternalServer()) return;
  const std::int64_t target = lemonade::CtxSizeForMode(s.ToolMode, s.UnlockAgentTools);
  auto changed = lc->ReconcileRuntimeCtx(target, allowLower);
  if (!changed) {
    base::Logf("{}: runtime ctx check failed ({}) — daemon may serve a stale ctx_size", label,
               changed.error());
  } else if (*changed) {
    base::Logf("{}: stale daemon repaired — in-memory ctx_size now {} (mode={} unlock={})", label,
               target, base::Quote(s.ToolMode), s.UnlockAgentTools);
  }
}

void App::reconcileRuntimeBackend(std::string_view label) {
  const auto lc = lemonadeLifecycle();
  if (!lc || externalServer()) return;
  const std::string backend = desiredLlamaBackend();
  auto changed = lc->EnsureRuntimeBackend(backend);
  if (!changed) {
    base::Logf("{}: runtime backend check failed ({}) — daemon may auto-pick its own backend", label,
               changed.error());
  } else if (*changed) {
    base::Logf("{}: llamacpp.backend pinned to {} on running daemon", label, backend);
  }
}

}  // namespace app
