// Request costs and the included-key allowance. The allowance lock (AiService::Allowance) is held
// across the sums, the host's permit and the reservation, so each request sees the estimates of
// every request that passed the gate before it and still runs; the recorded cost of a finished
// request reaches the sums through its request row instead.
#include "allowance/allowance.h"

#include <array>
#include <cmath>
#include <limits>

#include "base/civil.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "services/included_ai.h"
#include "services/services.h"
#include "settings/follow.h"
#include "store/settings.h"

namespace velmio::allowance {

namespace {

struct Family {
  std::string_view word;
  Rates rates;
};
// Checked in this order: a name holding two family words is priced as the first.
constexpr std::array<Family, 3> kFamilies{{
    {"opus", {4, 20, 80'000}},
    {"sonnet", {2, 10, 40'000}},
    {"haiku", {0.1, 0.5, 2'000}},
}};

constexpr double kPerMillion = 1'000'000;

// Token counts come from the services' answers: a sum past the 64-bit range stays at its end
// instead of wrapping round.
std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

Rates rates_of(std::string_view model) {
  for (const Family& f : kFamilies) {
    if (model.find(f.word) != std::string_view::npos) return f.rates;
  }
  return {};
}

double cost_of(const TokenUsage& usage, std::string_view model) {
  const Rates r = rates_of(model);
  const auto input = static_cast<double>(usage.input) + 0.1 * static_cast<double>(usage.cache_read) +
                     1.25 * static_cast<double>(usage.cache_write);
  return (r.input * input + r.output * static_cast<double>(usage.output)) / kPerMillion;
}

double rough_cost(std::string_view model, std::uint64_t size) {
  const Rates r = rates_of(model);
  return (r.fixed + r.input * static_cast<double>(size / 3 + 1)) / kPerMillion;
}

void note_ai_usage(const Services& services, const TokenUsage& usage, std::string_view model, bool included) {
  const std::int64_t now = services.unix_now();
  const std::string day = civil::utc_day_text(now);
  const double dollars = cost_of(usage, model);
  const std::int64_t input = saturating_sum(saturating_sum(usage.input, usage.cache_read), usage.cache_write);
  // Recording never fails the request it records.
  (void)store::add_ai_usage(services.store, day, input, usage.output, dollars);
  (void)store::note_ai_request(services.store, now, day, model, usage, included, dollars);
}

std::optional<std::string> included_key(const Services& services) {
  if (!services.host.included_ai) return std::nullopt;
  return services.host.included_ai->key();
}

bool on_included_ai(const Services& services) {
  if (!services.host.included_ai) return false;
  auto via = store::effective_setting(services.store, "ai_via");
  if (via && (*via == "codex" || *via == "claude_code")) return false;
  auto key = services.secrets.get(settings::kAiKeySecret);
  return !(key && key->has_value());
}

Result<std::pair<double, double>> included_ai_spent(const Services& services) {
  const std::string today = civil::utc_day_text(services.unix_now());
  auto month = store::included_dollars(services.store, std::string_view(today).substr(0, 7));
  if (!month) return fail(month.error());
  auto day = store::included_dollars(services.store, today);
  if (!day) return fail(day.error());
  return std::pair{*month, *day};
}

Held::Held(Held&& other) noexcept
    : ai_(std::exchange(other.ai_, nullptr)), dollars_(std::exchange(other.dollars_, 0.0)) {}

Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    release();
    ai_ = std::exchange(other.ai_, nullptr);
    dollars_ = std::exchange(other.dollars_, 0.0);
  }
  return *this;
}

Held::~Held() { release(); }

void Held::release() {
  if (ai_ != nullptr && dollars_ != 0) ai_->give_back(dollars_);
  ai_ = nullptr;
  dollars_ = 0;
}

Result<Gated> included_gate(const Services& services, bool smart_asked, const ModelFor& model_for,
                            std::uint64_t size) {
  IncludedAi* included = services.host.included_ai.get();
  if (included == nullptr) return Gated{smart_asked, Held{}};

  AiService::Allowance allowance = services.ai.allowance();
  auto spent = included_ai_spent(services);
  if (!spent) return fail(spent.error());
  const double held = allowance.reserved();
  auto granted = included->permit(smart_asked, spent->first + held, spent->second + held);
  if (!granted) return fail(granted.error());
  double estimate = rough_cost(model_for(*granted), size);
  if (!(estimate >= 0)) estimate = 0;  // NaN too
  allowance.reserve(estimate);
  return Gated{*granted, Held(services.ai, estimate)};
}

}  // namespace velmio::allowance
