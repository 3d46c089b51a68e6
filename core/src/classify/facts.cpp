// Reading JSON-LD out of HTML: gumbo finds the script blocks (so a "<script" inside a comment or
// an attribute is not taken), nlohmann's non-throwing parser reads each block. Only the five
// kinds of object the assistant answers questions about become facts; the object itself is kept
// whole as the fact's value so nothing the sender said is lost.
#include "base/civil.h"
#include "classify/facts.h"
#include "base/ascii.h"
#include "parse/gumbo_defaults.h"
#include "base/decimal.h"

#include <gumbo.h>

#include <array>
#include <memory>

namespace velmio::facts {

namespace {

// JSON-LD nests @graph lists rarely more than once; the cap stops hostile nesting.
constexpr int kMaxDepth = 8;

void script_texts(const GumboNode* node, std::vector<std::string>& out) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& el = node->v.element;
  if (el.tag == GUMBO_TAG_SCRIPT) {
    const GumboAttribute* type = gumbo_get_attribute(&el.attributes, "type");
    if (type && ascii::iequals(type->value, "application/ld+json")) {
      std::string text;
      for (unsigned i = 0; i < el.children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(el.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA) text += child->v.text.text;
      }
      out.push_back(std::move(text));
    }
    return;
  }
  for (unsigned i = 0; i < el.children.length; ++i) script_texts(static_cast<const GumboNode*>(el.children.data[i]), out);
}

std::string type_of(const nlohmann::json& obj) {
  auto it = obj.find("@type");
  if (it == obj.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_array() && !it->empty() && (*it)[0].is_string()) return (*it)[0].get<std::string>();
  return {};
}

std::string kind_of(std::string_view type) {
  struct Kind {
    std::string_view type, kind;
  };
  static constexpr std::array<Kind, 7> kKinds{{{"FlightReservation", "flight"},
                                              {"LodgingReservation", "lodging"},
                                              {"Order", "order"},
                                              {"ParcelDelivery", "parcel"},
                                              {"Invoice", "invoice"},
                                              {"Flight", "flight"},
                                              {"LodgingBusiness", "lodging"}}};
  for (const Kind& k : kKinds)
    if (k.type == type) return std::string(k.kind);
  return {};
}

// The text at a path of keys, or "" when any step is missing or not an object/string.
std::string text_at(const nlohmann::json& obj, std::initializer_list<const char*> path) {
  const nlohmann::json* at = &obj;
  for (const char* key : path) {
    if (!at->is_object()) return {};
    auto it = at->find(key);
    if (it == at->end()) return {};
    at = &*it;
  }
  return at->is_string() ? at->get<std::string>() : std::string{};
}

std::optional<std::int64_t> time_at(const nlohmann::json& obj, std::initializer_list<const char*> path) {
  return iso_time(text_at(obj, path));
}

std::string first_of(std::initializer_list<std::string> texts) {
  for (const std::string& t : texts)
    if (!t.empty()) return t;
  return {};
}

std::optional<Fact> fact_of(const nlohmann::json& obj) {
  const std::string kind = kind_of(type_of(obj));
  if (kind.empty()) return std::nullopt;
  Fact f{kind, std::nullopt, {}, obj};
  if (kind == "flight") {
    // A reservation describes its flight under reservationFor; a bare Flight is the flight.
    const nlohmann::json& flight = obj.contains("reservationFor") ? obj["reservationFor"] : obj;
    f.starts_at = time_at(flight, {"departureTime"});
    const std::string from = first_of({text_at(flight, {"departureAirport", "iataCode"}),
                                       text_at(flight, {"departureAirport", "name"})});
    const std::string to =
        first_of({text_at(flight, {"arrivalAirport", "iataCode"}), text_at(flight, {"arrivalAirport", "name"})});
    f.place = from.empty() || to.empty() ? from + to : from + " to " + to;
  } else if (kind == "lodging") {
    f.starts_at = time_at(obj, {"checkinTime"});
    f.place = first_of({text_at(obj, {"reservationFor", "name"}), text_at(obj, {"name"})});
  } else if (kind == "order") {
    f.starts_at = time_at(obj, {"orderDate"});
    f.place = first_of({text_at(obj, {"seller", "name"}), text_at(obj, {"merchant", "name"})});
  } else if (kind == "parcel") {
    f.starts_at = time_at(obj, {"expectedArrivalFrom"});
    if (!f.starts_at) f.starts_at = time_at(obj, {"expectedArrivalUntil"});
    f.place = first_of({text_at(obj, {"carrier", "name"}), text_at(obj, {"provider", "name"})});
  } else {
    f.starts_at = time_at(obj, {"paymentDueDate"});
    if (!f.starts_at) f.starts_at = time_at(obj, {"paymentDue"});
    f.place = text_at(obj, {"provider", "name"});
  }
  return f;
}

void collect(const nlohmann::json& value, int depth, std::vector<Fact>& out) {
  if (depth > kMaxDepth) return;
  if (value.is_array()) {
    for (const auto& item : value) collect(item, depth + 1, out);
    return;
  }
  if (!value.is_object()) return;
  if (auto f = fact_of(value)) out.push_back(std::move(*f));
  auto graph = value.find("@graph");
  if (graph != value.end()) collect(*graph, depth + 1, out);
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  const auto v = decimal::parse_unsigned(s.substr(at, n));
  if (!v) return false;
  out = static_cast<int>(*v);  // n is at most four digits
  return true;
}

}  // namespace

std::optional<std::int64_t> iso_time(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  std::size_t at = 10;
  std::int64_t offset = 0;
  if (at < s.size()) {
    if (s[at] != 'T' && s[at] != ' ') return std::nullopt;
    if (!digits(s, at + 1, 2, h) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, mi))
      return std::nullopt;
    at += 6;
    if (at < s.size() && s[at] == ':') {
      if (!digits(s, at + 1, 2, sec)) return std::nullopt;
      at += 3;
      if (at < s.size() && s[at] == '.') {  // fractions of a second are dropped
        ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      }
    }
    if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
    if (at < s.size() && s[at] == 'Z') {
      ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
      int oh = 0, om = 0;
      if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om))
        return std::nullopt;
      offset = (oh * 3600 + om * 60) * (s[at] == '+' ? 1 : -1);
      at += 6;
    }
    if (at != s.size()) return std::nullopt;
  }
  return civil::days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + sec -
         offset;
}

std::vector<Fact> facts_in(std::string_view html) {
  std::unique_ptr<GumboOutput, parse::GumboFree> doc(gumbo_parse_with_options(&parse::gumbo_defaults(), html.data(), html.size()));
  std::vector<Fact> out;
  if (!doc) return out;
  std::vector<std::string> blocks;
  script_texts(doc->root, blocks);
  for (const std::string& block : blocks) {
    auto value = nlohmann::json::parse(block, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    collect(value, 0, out);
  }
  return out;
}

}  // namespace velmio::facts
