/*
 * Carries out the state that AI requests share: reserved dollars, model choices, the HTTP client
 * with its base address, run permits and the cloud service. A request works out its service and
 * picks from settings in the store, then goes out through the shared client to the address ai_base
 * chooses. The permits are a ticket queue, where take waits for its turn and the destruction of a
 * Permit lets the next ticket in. The setters of addresses, limits and cloud clients write without
 * a lock, so they must finish before requests run; the reservations, the tickets and the scripted
 * model have mutexes.
 */
#include "services/ai_service.h"

#include <algorithm>
#include <utility>

#include "paid/paid.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/scripted_model.h"
#include "store/settings.h"

namespace velmio {

void AiService::give_back(double dollars) {
  std::lock_guard lock(allowance_mutex_);
  // Giving back 0.7 while 0.5 is reserved leaves 0, so a surplus never becomes extra allowance for
  // later requests.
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
  // The fallback means a successful answer is never a null pointer.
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
  // The picks are read before the fast case is decided, so a failed read also fails a request that
  // would get "haiku" regardless of them.
  if (!picks) return fail(picks.error());
  if (!smart) return std::string("haiku");
  return picks->chosen.empty() ? std::string("sonnet") : picks->chosen;
}

Result<void> AiService::save_plan_picks(const Store& store, bool codex) const {
  return save_picks(store, ai::plan_picks(codex));
}

std::string AiService::ai_base(const ai::Service& service) const {
  // base_ starts as Anthropic's own address, and that value means "not replaced". Once it is
  // replaced, every service is reached at the one new address.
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

// A moved-from permit has no owner and returns nothing, so each permit is counted back once. The
// Permits object must outlive its permits, since they hold a plain pointer to it.
AiService::Permits::Permit::~Permit() {
  if (owner_ == nullptr) return;
  {
    std::lock_guard lock(owner_->mutex_);
    ++owner_->admitted_;
  }
  // Every waiter has to wake, because each waits for its own ticket: waking a single one could
  // pick a later ticket, which would sleep again and leave the freed permit unused.
  owner_->freed_.notify_all();
}

// With two permits admitted_ starts at 2, so tickets 0 and 1 pass at once and ticket 2 waits until
// a returned permit raises admitted_ to 3.
AiService::Permits::Permit AiService::Permits::take() {
  std::unique_lock lock(mutex_);
  // Tickets are let in one by one as permits come back, so the waiting ones run in arrival order.
  const std::uint64_t ticket = next_++;
  // The condition is checked before sleeping and after each wake-up, so a permit returned earlier
  // is not missed and a spurious wake-up lets nobody in.
  freed_.wait(lock, [&] { return ticket < admitted_; });
  return Permit(*this);
}

AiService& AiService::with_on_device_for_testing(std::chrono::milliseconds limit) {
  on_device_limit_ = limit;
  return *this;
}

// The caller gets its own shared reference, so a model replaced during a request stays alive until
// that request lets go of it.
std::shared_ptr<ScriptedModel> AiService::scripted() const {
  const std::lock_guard lock(scripted_mutex_);
  return scripted_;
}

AiService& AiService::with_scripted_for_testing(std::shared_ptr<ScriptedModel> model) {
  const std::lock_guard lock(scripted_mutex_);
  scripted_ = std::move(model);
  return *this;
}

AiService& AiService::with_plans_for_testing(std::optional<std::filesystem::path> programs_dir,
                                             std::chrono::milliseconds limit) {
  programs_dir_ = std::move(programs_dir);
  plan_limit_ = limit;
  return *this;
}

AiService& AiService::with_plan_status_limit_for_testing(std::chrono::milliseconds limit) {
  plan_status_limit_ = limit;
  return *this;
}

Result<void> AiService::with_cloud(std::string_view base, std::string_view device_name,
                                   std::shared_ptr<SecretStore> secrets) {
  // Both clients are made before any member is assigned, so a failure of the second cannot leave a
  // half-configured service. The TLS options are read here, and later changes to them do not reach
  // these clients.
  auto account_server = CloudClient::with_timeout(base, cloud::kTimeLimit, cloud_tls_);
  if (!account_server) return fail(account_server.error());
  auto service = CloudClient::with_timeout(base, paid_limit_, cloud_tls_);
  if (!service) return fail(service.error());
  // The lambda shares ownership of the secret store, keeping it alive as long as the token source.
  TokenSource token = [secrets = std::move(secrets)]() -> std::optional<std::string> {
    if (!secrets) return std::nullopt;
    auto session = secrets->get("session");
    // A keyring that cannot be read is no session: the features take their way without the service.
    if (!session) return std::nullopt;
    return *session;
  };
  cloud_ = std::move(*account_server);
  device_name_ = std::string(device_name);
  cloud_paid_ai_ = std::make_shared<const CloudPaidAi>(std::move(*service), std::move(token));
  return {};
}

std::shared_ptr<const PaidAi> AiService::paid_ai(const Host& host) const {
  if (host.paid_ai) return host.paid_ai;
  if (cloud_paid_ai_ && cloud_paid_ai_->signed_in()) return cloud_paid_ai_;
  return nullptr;
}

AiService& AiService::with_cloud_for_testing(std::string extra_ca_pem, std::chrono::milliseconds paid_limit) {
  cloud_tls_.extra_ca_pem = std::move(extra_ca_pem);
  paid_limit_ = paid_limit;
  return *this;
}

}  // namespace velmio
