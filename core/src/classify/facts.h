// Structured facts in mail: the schema.org objects that senders embed in HTML as JSON-LD
// (flight and hotel bookings, orders, parcels, invoices). This module only reads them out of a
// body; storing and searching them is the store's and the assistant's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/derived.h"

namespace velmio::facts {

// The facts of every `<script type="application/ld+json">` block of the HTML, including the
// objects of "@graph" lists and of top-level arrays, in document order. Objects of other types
// and blocks that are not JSON are skipped. Never fails; bounded by the size of the HTML.
std::vector<Fact> facts_in(std::string_view html);

// An ISO 8601 date or date-time ("2026-03-01", "2026-03-01T08:30", "...:15Z", "...+01:00") as
// Unix seconds; a time without an offset counts as UTC. None for anything else.
std::optional<std::int64_t> iso_time(std::string_view text);

}  // namespace velmio::facts
