// Models: the catalog the pages offer, downloads with progress and
// cancellation, removal, the installed list and the default model.
#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "base/log.h"
#include "lemonade/paths.h"

namespace app {
namespace {

using namespace std::chrono_literals;

}  // namespace

std::vector<lemonade::ModelEntry> App::GetLemonadeCatalog() {
  // The server's own tool runs with the server's key and asks this
  // computer's usual port: never for a server the user runs.
  if (externalServer()) return lemonade::BootstrapCatalog();
  const auto ctx = base::Context::WithTimeout(base::Context::Background(), 10s);
  auto live = lemonade::CatalogLive(*ctx, *cli_, lemonade::DefaultCLIPath(), false);
  if (!live) {
    base::Logf("GetLemonadeCatalog: live failed ({}), serving bootstrap catalog", live.error());
    return lemonade::BootstrapCatalog();
  }
  if (!live->empty()) return *live;
  if (auto err = ctx->Err()) {
    base::Logf("GetLemonadeCatalog: {}, serving bootstrap catalog", *err);
  }
  return lemonade::BootstrapCatalog();
}

lemonade::PullResult App::PullModel(const std::string& tag) {
  if (externalServer()) return {.Error = std::string(kExternalModelsNote)};
  if (auto valid = lemonade::ValidateModelID(tag); !valid) {
    base::Logf("PullModel: {}", valid.error());
    return {.Error = valid.error().Message()};
  }
  auto ctx = base::Context::WithCancel(base::Context::Background());
  {
    std::lock_guard lock(pullMu_);
    if (pullCancel_) pullCancel_->Cancel();
    pullCancel_ = ctx;
  }
  jobs_.Run([this, tag, ctx] { pullJob(tag, ctx); });
  return {.Success = true};
}

void App::pullJob(const std::string& tag, const std::shared_ptr<base::Context>& ctx) {
  auto pulled = lemonade::Pull(*ctx, *cli_, lemonade::DefaultCLIPath(), tag,
                               [this](std::string_view line) {
                                 emit("pull:progress", nlohmann::json(std::string(line)));
                               });
  lemonade::PullResult result;
  if (ctx->Done()) {
    base::Logf("PullModel {}: cancelled by user", tag);
    result.Canceled = true;
  } else if (pulled) {
    result.Success = true;
    if (auto recorded = recordPulledModel(tag); !recorded) {
      base::Logf("PullModel {}: record ledger: {}", tag, recorded.error());
    }
  } else {
    base::Logf("PullModel {}: {}", tag, pulled.error());
    result.Error = pulled.error().Message();
  }
  // The model rides along so that each waiting page accepts only the
  // result of its own download: a newer pull cancels an older one.
  auto payload = lemonade::ToJSON(result);
  payload["model"] = tag;
  emit("pull:done", nlohmann::json(payload));
  ctx->Cancel();
  // Only the download that still owns the handle clears it: a newer
  // download stays cancellable after an older one ends.
  std::lock_guard lock(pullMu_);
  if (pullCancel_ == ctx) pullCancel_.reset();
}

void App::CancelPull() {
  std::shared_ptr<base::Context> cancel;
  {
    std::lock_guard lock(pullMu_);
    cancel = pullCancel_;
  }
  if (cancel) cancel->Cancel();
}

base::Status App::DeleteModel(const std::string& tag) {
  if (externalServer()) return base::Fail(std::string(kExternalModelsNote));
  if (auto valid = lemonade::ValidateModelID(tag); !valid) return base::WrapErr("DeleteModel", valid.error());
  const auto ctx = base::Context::WithTimeout(base::Context::Background(), 30s);
  auto deleted = lemonade::Delete(*ctx, *cli_, lemonade::DefaultCLIPath(), tag);
  if (!deleted) base::Logf("DeleteModel {}: {}", tag, deleted.error());
  return deleted;
}

std::vector<lemonade::Model> App::ListLemonadeModels() {
  std::vector<lemonade::Model> installed;
  if (!lemonade_) return installed;
  auto models = lemonade_->ListModels(*base::Context::Background());
  bool changed = false;
  {
    std::lock_guard lock(listMu_);
    changed = listFailing_ != !models;
    listFailing_ = !models;
  }
  // The tray asks every few seconds: a failure is logged when it starts
  // and when it ends, not at every ask.
  if (changed && !models) base::Logf("ListLemonadeModels: {}", models.error());
  if (changed && models) base::Logf("ListLemonadeModels: the LLM server lists its models again");
  if (!models) return installed;
  for (auto& m : *models) {
    if (m.Downloaded) installed.push_back(std::move(m));
  }
  return installed;
}

bool App::IsModelInstalled(std::string_view tag) {
  return std::ranges::any_of(ListLemonadeModels(), [&](const lemonade::Model& m) { return m.ID == tag; });
}

base::Status App::SetDefaultModel(const std::string& tag) {
  return UpdateSettings([&](settings::Settings& s) { s.DefaultModel = tag; });
}

}  // namespace app
