#include "services/ai_service.h"

#include <algorithm>
#include <utility>

#include "store/settings.h"

namespace velmio {

void AiService::give_back(double dollars) {
  std::lock_guard lock(allowance_mutex_);
  reserved_ = std::max(reserved_ - dollars, 0.0);
}

double AiService::reserved() const {
  std::lock_guard lock(allowance_mutex_);
  return reserved_;
}

Result<const ai::Service*> AiService::ai_service(const Store& store) const {
  auto id = store::effective_setting(store, "ai_service");
  if (!id) return fail(id.error());
  const ai::Service* service = ai::find_service(*id);
  return service != nullptr ? service : &ai::anthropic();
}

Result<ai::Picks> AiService::ai_picks(const Store& store) const {
  auto text = store::setting(store, "ai_picks");
  if (!text) return fail(text.error());
  return *text ? ai::read_picks(**text) : ai::Picks{};
}

Result<void> AiService::save_picks(const Store& store, const ai::Picks& picks) const {
  return store::set_setting(store, "ai_picks", ai::picks_json(picks));
}

Result<std::string> AiService::plan_model(const Store& store, bool smart) const {
  auto picks = ai_picks(store);
  if (!picks) return fail(picks.error());
  if (!smart) return std::string("haiku");
  return picks->chosen.empty() ? std::string("sonnet") : picks->chosen;
}

Result<void> AiService::save_plan_picks(const Store& store, bool codex) const {
  return save_picks(store, ai::plan_picks(codex));
}

std::string AiService::ai_base(const ai::Service& service) const {
  return base_ == ai::anthropic().base ? std::string(service.base) : base_;
}

Result<ai::Picks> AiService::work_out_picks(std::string_view key, const ai::Service& service,
                                            std::string_view chosen) const {
  std::string base = ai_base(service);
  return ai::work_out_picks({http_, base}, key, service, chosen);
}

Result<std::string> AiService::send_anthropic(const ai::Ask& ask, const ai::NoteUsage& note) const {
  std::string base = ai_base(ask.service);
  return ai::send_anthropic({http_, base}, ask, note);
}

Result<std::string> AiService::send_to_ai(const ai::Ask& ask, const ai::NoteUsage& note) const {
  std::string base = ai_base(ask.service);
  return ai::send_to_ai({http_, base}, ask, note);
}

AiService& AiService::with_ai_http_for_testing(std::string base, std::string extra_ca_pem,
                                               std::chrono::milliseconds limit) {
  http::ClientOptions options;
  options.time_limit = limit;
  options.tls.extra_ca_pem = std::move(extra_ca_pem);
  if (auto client = http::Client::make(std::move(options))) http_ = std::move(*client);
  base_ = std::move(base);
  return *this;
}

}  // namespace velmio
