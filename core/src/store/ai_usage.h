// The AI cost ledger: the day totals of table ai_usage (requests, tokens and estimated dollars per
// UTC day, which Settings > AI sums for the month) and one row per request in table ai_requests
// (what the included-key allowance sums). Rows of ai_usage are only ever added to; ai_requests
// keeps 400 days.
//
// Every statement runs on the writer, each under its own hold: the upsert is one statement, so
// requests finishing at once on several threads add up exactly. Days are "YYYY-MM-DD" texts of
// the caller's; a prefix ("YYYY-MM" for a month) selects every day starting with it. Failures are
// CoreError::Db. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace velmio {

// The token counts of one AI request, as its service reported them. AI programs and the on-device
// model report all four as 0.
struct TokenUsage {
  std::int64_t input = 0;        // input tokens
  std::int64_t output = 0;       // output tokens
  std::int64_t cache_read = 0;   // input tokens the service read from its prompt cache
  std::int64_t cache_write = 0;  // input tokens the service wrote to its prompt cache
  bool operator==(const TokenUsage&) const = default;
};

}  // namespace velmio

namespace velmio::store {

// How long a request row is kept: 400 days.
inline constexpr std::int64_t kAiRequestKeptSeconds = 400 * 86'400;

// A month's (or a day's) totals; every sum is 0 when no row matches.
struct AiUsage {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t calls = 0;
  bool operator==(const AiUsage&) const = default;
};

// Adds one request to the day's row, creating it on the day's first request: calls + 1, the
// tokens and the dollars added.
[[nodiscard]] Result<void> add_ai_usage(const Store& store, std::string_view day, std::int64_t input,
                                        std::int64_t output, double dollars);
// The input, output and call sums of the days starting with `day_prefix`.
[[nodiscard]] Result<AiUsage> ai_usage(const Store& store, std::string_view day_prefix);
// The dollar sum of the days starting with `day_prefix`.
[[nodiscard]] Result<double> ai_dollars(const Store& store, std::string_view day_prefix);

// Stores one request row (at = `now`), then deletes the rows recorded more than 400 days before
// `now` (a row exactly 400 days old stays). An error of the insert is returned before the clean-up.
[[nodiscard]] Result<void> note_ai_request(const Store& store, std::int64_t now, std::string_view day,
                                           std::string_view model, const TokenUsage& usage, bool included,
                                           double dollars);
// The dollar sum of the requests on the included key whose day starts with `day_prefix`.
[[nodiscard]] Result<double> included_dollars(const Store& store, std::string_view day_prefix);

}  // namespace velmio::store
