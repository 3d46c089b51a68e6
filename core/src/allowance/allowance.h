// What AI requests cost, and the included-key allowance.
//
// Every client that has talked to a language model records the request with note_ai_usage, which
// prices it from the model family and the token counts and stores it twice: in the day's totals
// (Settings > AI sums them for the month) and as a request row (the allowance sums those).
//
// A host may offer an API key of its own for the user's requests (Host::included_ai) and decide
// how much may be spent on it. Before each request on that key, included_gate asks the host with
// what has been spent this month and today, the estimates of requests still running included,
// and reserves the request's estimate until its Held is dropped. Without an included key the gate
// restricts nothing, which is the desktop application's case.
//
// Prices are US dollars per million tokens, chosen by the first family word the model name holds
// (a case-sensitive substring test, in this order; the estimate's fixed part is the output rate
// times 4,000 tokens):
//   "opus"    input 4    output 20
//   "sonnet"  input 2    output 10
//   "haiku"   input 0.1  output 0.5
//   other     input 0    output 0
//
// Threads: every function may run on any thread, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "store/ai_usage.h"

namespace velmio {
class AiService;
struct Services;
}  // namespace velmio

namespace velmio::allowance {

// A model family's rates in dollars per million tokens.
struct Rates {
  double input = 0;
  double output = 0;
  // The estimate's fixed part, in dollars times 1,000,000: the output rate times 4,000.
  double fixed = 0;
  bool operator==(const Rates&) const = default;
};

// The rates of the first family word the model name holds; all 0 for none.
Rates rates_of(std::string_view model);

// The estimated cost of a finished request in dollars: (input rate x (input + 0.1 x cache_read +
// 1.25 x cache_write) + output rate x output) / 1,000,000, in 64-bit floating point.
double cost_of(const TokenUsage& usage, std::string_view model);

// The estimate of a request not yet sent, from its size in bytes (system text, user text and
// schema added up): (fixed part + input rate x (size / 3 + 1)) / 1,000,000, the division by 3 a
// whole-number one.
double rough_cost(std::string_view model, std::uint64_t size);

// Prices the request and records it on the engine's clock's UTC day: the day's totals get one call
// with input + cache_read + cache_write input tokens, the output tokens and the cost; then its
// request row (with `included`, true when it ran on the included key), which drops rows older
// than 400 days. Never fails: a request whose recording fails is simply not counted.
void note_ai_usage(const Services& services, const TokenUsage& usage, std::string_view model, bool included);

// The host's included key, or none when the host offers no included AI or has no key right now.
std::optional<std::string> included_key(const Services& services);

// Whether requests go to the included key: the host offers one, no AI program is chosen (setting
// "ai_via" neither "codex" nor "claude_code") and no API key of the user's is stored (secret
// "ai-key"). A failed read of the setting counts as no program, of the secret store as no key.
bool on_included_ai(const Services& services);

// The dollars spent on the included key (month, today): the recorded requests of the engine's
// clock's UTC month and day. Store errors as they come.
[[nodiscard]] Result<std::pair<double, double>> included_ai_spent(const Services& services);

// One request's reservation on the included key: dropping it (on any thread, after the request
// finished, failed or was given up) gives its dollars back. Empty (0 dollars) when nothing was
// reserved. Move-only.
class Held {
 public:
  Held() = default;
  // Takes over `dollars` already reserved on `ai`.
  Held(AiService& ai, double dollars) : ai_(&ai), dollars_(dollars) {}
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held();

  double dollars() const { return dollars_; }

 private:
  void release();
  AiService* ai_ = nullptr;
  double dollars_ = 0;
};

// What the gate lets a request do.
struct Gated {
  bool smart = false;  // whether it may use the smart model
  Held held;           // keep until the request has finished
};

// The model a request will use, given whether it may be smart.
using ModelFor = std::function<std::string(bool smart)>;

// The gate before a request on the included key. Without an included AI: the smartness asked and
// an empty Held, with nothing locked or read. Otherwise, holding the allowance for the whole step:
// the month's and today's sums (their error returned, nothing reserved), the host's permit asked
// with both sums plus the dollars reserved by running requests (its refusal returned unchanged,
// nothing reserved), then the estimate of `size` bytes on `model_for(granted)` (below 0 or not a
// number counts as 0) reserved and handed back in the Held.
[[nodiscard]] Result<Gated> included_gate(const Services& services, bool smart_asked, const ModelFor& model_for,
                                          std::uint64_t size);

}  // namespace velmio::allowance
