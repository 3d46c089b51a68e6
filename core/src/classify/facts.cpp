// Reading JSON-LD facts out of HTML; see facts.h.
//
// Design note. The blocks are found with plain substring searches on a copy of the HTML whose ASCII
// letters are lower-cased (so every byte keeps its position), and their JSON is taken from the
// HTML itself: one pass over the text, no HTML tree. Each kind's value object has every one of its
// keys, empty texts and nulls included, so the finders and the answer writers read one shape; it
// is a plain (sorted) JSON object, so its stored compact text has its keys in alphabetical order.
#include "classify/facts.h"

#include "base/ascii.h"
#include "base/civil.h"
#include "base/text.h"

namespace velmio::facts {

namespace {

using nlohmann::json;

constexpr std::string_view kMarker = "application/ld+json";
constexpr std::string_view kBlockEnd = "</script";

// The value under `key`, or null when the value is no object or lacks the key.
const json& at(const json& value, std::string_view key) {
  static const json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

const json& at(const json& value, std::string_view key, std::string_view then) { return at(at(value, key), then); }

// The trimmed string, or null for anything that is not a string.
json trimmed_or_null(const json& value) {
  if (!value.is_string()) return nullptr;
  return std::string(text::trim(value.get_ref<const std::string&>()));
}

// The greater of two texts as byte strings; the second on a tie, and an empty text is the least.
const std::string& greater(const std::string& a, const std::string& b) { return a > b ? a : b; }

Fact flight(const json& item) {
  const json& r = at(item, "reservationFor");
  const std::string number =
      text(at(r, "airline", "iataCode")) + " " + text(at(r, "flightNumber"));
  json value = json::object();
  value["flight"] = std::string(text::trim(number));
  value["from"] = named(at(r, "departureAirport"));
  value["to"] = named(at(r, "arrivalAirport"));
  value["departs"] = trimmed_or_null(at(r, "departureTime"));
  value["arrives"] = trimmed_or_null(at(r, "arrivalTime"));
  value["booking"] = text(at(item, "reservationNumber"));
  return Fact{"flight", when(at(r, "departureTime")), named(at(r, "arrivalAirport")), std::move(value)};
}

Fact lodging(const json& item) {
  const json& r = at(item, "reservationFor");
  const std::string name = text(r);
  const std::string town = text(at(at(r, "address"), "addressLocality"));
  std::string place = name;
  if (!place.empty() && !town.empty()) place += ", ";
  place += town;
  // A check-in time that is a string wins over the date, even when it reads as no time.
  const auto time_or_date = [&](std::string_view time, std::string_view date) {
    const json& t = at(item, time);
    return t.is_string() ? trimmed_or_null(t) : trimmed_or_null(at(item, date));
  };
  auto starts = when(at(item, "checkinTime"));
  if (!starts) starts = when(at(item, "checkinDate"));
  json value = json::object();
  value["name"] = name;
  value["checkin"] = time_or_date("checkinTime", "checkinDate");
  value["checkout"] = time_or_date("checkoutTime", "checkoutDate");
  value["booking"] = text(at(item, "reservationNumber"));
  return Fact{"lodging", starts, std::move(place), std::move(value)};
}

Fact order(const json& item) {
  const std::string seller = greater(text(at(item, "merchant")), text(at(item, "seller")));
  json value = json::object();
  value["seller"] = seller;
  value["number"] = text(at(item, "orderNumber"));
  // The order's own "price" is read as an offer: its "price" and "priceCurrency" inside it.
  value["amount"] = greater(amount(at(item, "acceptedOffer")), amount(at(item, "price")));
  return Fact{"order", when(at(item, "orderDate")), seller, std::move(value)};
}

Fact parcel(const json& item) {
  auto starts = when(at(item, "expectedArrivalUntil"));
  if (!starts) starts = when(at(item, "expectedArrivalFrom"));
  const std::string carrier = text(at(item, "carrier"));
  json value = json::object();
  value["carrier"] = carrier;
  value["tracking"] = text(at(item, "trackingNumber"));
  value["expected"] = trimmed_or_null(at(item, "expectedArrivalUntil"));
  return Fact{"parcel", starts, carrier, std::move(value)};
}

Fact invoice(const json& item) {
  const std::string provider = greater(text(at(item, "provider")), text(at(item, "broker")));
  json value = json::object();
  value["provider"] = provider;
  value["amount"] = amount(at(item, "totalPaymentDue"));
  value["due"] = trimmed_or_null(at(item, "paymentDueDate"));
  return Fact{"invoice", when(at(item, "paymentDueDate")), provider, std::move(value)};
}

void gather(const json& value, std::vector<const json*>& out, unsigned levels_left) {
  if (value.is_array()) {
    if (levels_left == 0) return;
    for (const json& element : value) gather(element, out, levels_left - 1);
    return;
  }
  if (!value.is_object()) return;
  if (const auto graph = value.find("@graph"); graph != value.end() && levels_left > 0) {
    gather(*graph, out, levels_left - 1);
  }
  if (value.contains("@type")) out.push_back(&value);
}

}  // namespace

void things(const json& value, std::vector<const json*>& out, unsigned max_depth) { gather(value, out, max_depth); }

std::optional<Fact> fact_of(const json& item) {
  const json& type = at(item, "@type");
  if (!type.is_string()) return std::nullopt;
  const std::string& name = type.get_ref<const std::string&>();
  if (name == "FlightReservation") return flight(item);
  if (name == "LodgingReservation") return lodging(item);
  if (name == "Order") return order(item);
  if (name == "ParcelDelivery") return parcel(item);
  if (name == "Invoice") return invoice(item);
  return std::nullopt;
}

std::string text(const json& value) {
  const json* v = &value;
  while (v->is_object()) v = &at(*v, "name");
  if (v->is_string()) return std::string(text::trim(v->get_ref<const std::string&>()));
  if (v->is_number()) return v->dump();
  return {};
}

std::string named(const json& value) {
  const std::string name = text(value);
  const std::string code = text(at(value, "iataCode"));
  if (name.empty()) return code;
  if (code.empty()) return name;
  return name + " (" + code + ")";
}

std::string amount(const json& value) {
  const std::string price = text(at(value, "price"));
  const std::string currency = text(at(value, "priceCurrency"));
  if (price.empty() || currency.empty()) return price + currency;
  return price + " " + currency;
}

std::optional<std::int64_t> when(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view s = text::trim(value.get_ref<const std::string&>());
  if (auto instant = civil::rfc3339_seconds(s)) return instant;
  // The pattern's "T" is a literal: only the capital letter, and nothing after the seconds.
  if (s.size() == 19 && s[10] == 'T') {
    if (auto wall = civil::utc_wall_seconds(s)) return wall;
  }
  return civil::utc_day_seconds(s);
}

std::vector<Fact> facts_in(std::string_view html, const Limits& limits) {
  std::vector<Fact> out;
  const std::string lowered = ascii::lower(html);
  const std::string_view scan(lowered);
  std::size_t from = 0;
  for (std::size_t blocks = 0; blocks < limits.max_blocks && out.size() < limits.max_facts; ++blocks) {
    const std::size_t marker = scan.find(kMarker, from);
    if (marker == std::string_view::npos) break;
    const std::size_t open = scan.find('>', marker + kMarker.size());
    if (open == std::string_view::npos) break;
    const std::size_t close = scan.find(kBlockEnd, open + 1);
    if (close == std::string_view::npos) break;
    from = close;

    const std::string_view block = html.substr(open + 1, close - open - 1);
    if (block.size() > limits.max_block_bytes) continue;
    // Strict: the value must be followed by nothing but white space.
    const json value = json::parse(block.begin(), block.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    std::vector<const json*> items;
    things(value, items, limits.max_depth);
    for (const json* item : items) {
      if (out.size() >= limits.max_facts) break;
      if (auto fact = fact_of(*item)) out.push_back(std::move(*fact));
    }
  }
  return out;
}

}  // namespace velmio::facts
