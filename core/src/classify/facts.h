// Structured facts in mail: the schema.org items senders embed in HTML as JSON-LD (flight and hotel
// bookings, orders, parcel deliveries, invoices), each turned into a `Fact` with a kind, a start
// time, a place and a small value object of the fields that matter for its kind. This module only
// reads them out of a body; storing and searching them is the store's and the Ask feature's work.
//
// How blocks are found: every "application/ld+json" (ASCII letters in any case) opens a block at
// the next ">", which ends at the next "</script"; the text between is one JSON value or the block
// is skipped. The search is not tied to a script element, so markup around it never matters.
// Only an item whose "@type" is a string equal to one of five names makes a fact.
//
// Pure: no store, no clock, no failure; any thread may call. The HTML is outside input: every
// loop is bounded by `Limits`, and what lies beyond a bound is skipped as a broken block is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/derived.h"

namespace velmio::facts {

// The bounds of one message's reading. Booking, order and delivery mail carries one to a few
// blocks of a few KiB with items one or two levels down, far below every bound, so its facts are
// the same as without them.
struct Limits {
  // Levels of arrays and "@graph" lists gathered: real items sit one or two levels down; the cap
  // also bounds the gathering's recursion on hostile nesting.
  unsigned max_depth = 32;
  // Blocks looked at per message (parsed or not): one JSON parse each, so this and the next
  // bound what one body costs inside the store's transaction.
  std::size_t max_blocks = 20;
  // JSON text of one block, in bytes; a longer block is skipped. Real blocks are a few KiB.
  std::size_t max_block_bytes = 256 * 1024;
  // Facts kept per message: the rest are dropped, in the order found.
  std::size_t max_facts = 50;
};

// The facts of the HTML in the order found (blocks in document order, items in gathering order).
std::vector<Fact> facts_in(std::string_view html, const Limits& limits = {});

// Gathers the items of a parsed block, in order: an array's elements one by one (arrays nest), an
// object's "@graph" value first and then the object itself when it has "@type" (of any JSON
// type). Objects under other keys are fields of their item, not items. Levels past `max_depth`
// arrays and "@graph" lists are not gathered. The pointers point into `value`.
void things(const nlohmann::json& value, std::vector<const nlohmann::json*>& out, unsigned max_depth = 32);

// The fact of one item, by its "@type"; none for any other type (an array, a URL, another name).
std::optional<Fact> fact_of(const nlohmann::json& item);

// The readable text of a value: an object stands for its "name" (repeatedly); a string trimmed of
// Unicode white space; a number as its JSON text ("12.5", "120"); anything else "".
std::string text(const nlohmann::json& value);

// A place's name with its IATA code: "Lisbon Airport (LIS)", the code alone without a name, the
// name alone without a code.
std::string named(const nlohmann::json& value);

// The value's "price" and "priceCurrency" texts, the empty ones dropped, joined by one space.
std::string amount(const nlohmann::json& value);

// A JSON string, trimmed, as Unix seconds: an RFC 3339 date-time with its offset (a fraction of a
// second dropped), else "YYYY-MM-DDTHH:MM:SS" read as UTC, else "YYYY-MM-DD" as midnight UTC. The
// whole trimmed text must fit, so a time without seconds gives none; so does anything not a string.
std::optional<std::int64_t> when(const nlohmann::json& value);

}  // namespace velmio::facts
