// Reading facts from JSON-LD: booking, order, parcel and invoice mail of the corpus gives exact
// facts; a table of the reader's edge cases (how blocks are found, which items count, every field
// reader); and hostile input (deep nesting, many blocks, a huge block, many items) read within the
// bounds with the facts before each bound kept.
#include "classify/facts.h"

#include <gtest/gtest.h>


#include "base/civil.h"
#include "support/golden.h"

namespace velmio {
namespace {

using nlohmann::json;

// The body goes in unescaped, so a body that contains "</script" would end its block early.
std::string ld(std::string_view body) {
  return "<script type=\"application/ld+json\">" + std::string(body) + "</script>";
}

// Takes a time already in UTC: the caller applies the offset, so 10:30+01:00 is written as 9, 30
// and adds 34,200 seconds to the start of the day.
constexpr std::int64_t utc(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h = 0, std::int64_t mi = 0) {
  return civil::days_from_civil(y, m, d) * 86'400 + h * 3'600 + mi * 60;
}

// The expected value is given as JSON text and compared as parsed JSON, so key order and spacing
// in the tables do not matter. A typing error in that text throws instead of comparing unequal.
facts::Fact fact(std::string kind, std::optional<std::int64_t> starts, std::string place, std::string_view value) {
  return facts::Fact{std::move(kind), starts, std::move(place), json::parse(value)};
}

TEST(Facts, MailOfTheFiveKindsGivesItsFacts) {
  struct Case {
    const char* file;
    facts::Fact want;
  };
  // The start is a UTC second, while the value keeps the date as the mail wrote it: a departure at
  // 10:30+01:00 starts at 9:30. A time without a zone counts as UTC, and the fraction in
  // 18:00:00.250Z is dropped from the start. The first row needs the j delimiter because "(LIS)"
  // followed by a quote would end a plain raw string.
  const Case cases[] = {
      {"mail/booking_flight.html",
       fact("flight", utc(2026, 3, 1, 9, 30), "Lisbon Airport (LIS)",
            R"j({"flight": "LX 110", "from": "Zurich Airport (ZRH)", "to": "Lisbon Airport (LIS)",
                "departs": "2026-03-01T10:30:00+01:00", "arrives": "2026-03-01T12:45:00+00:00", "booking": "RXJ34P"})j")},
      // Found though its tag and type are partly in capitals, as the one item of its "@graph" with
      // a type of ours; the number of the booking reads as its JSON text.
      {"mail/booking_hotel.html",
       fact("lodging", utc(2026, 3, 2, 15), "Hotel Sol, Lisbon",
            R"({"name": "Hotel Sol", "checkin": "2026-03-02T15:00:00", "checkout": "2026-03-05", "booking": "88120"})")},
      {"mail/booking_order.html",
       fact("order", utc(2026, 2, 20), "Beta Books", R"({"seller": "Beta Books", "number": "B-2231-77", "amount": "12.5 EUR"})")},
      // A top-level array; the order the parcel belongs to is a field, not an item.
      {"mail/booking_parcel.html",
       fact("parcel", utc(2026, 3, 3, 18), "Swift Post",
            R"({"carrier": "Swift Post", "tracking": "SP123456789CH", "expected": "2026-03-03T18:00:00.250Z"})")},
      // The broken block before it is skipped.
      {"mail/booking_invoice.html",
       fact("invoice", utc(2026, 3, 31), "City Power", R"({"provider": "City Power", "amount": "84.2 CHF", "due": "2026-03-31"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Comparing with a whole one-element vector also fails when a mail gives an extra fact.
    EXPECT_EQ(facts::facts_in(golden::data_text(c.file)), std::vector<facts::Fact>{c.want});
  }
}

// The scan looks for the marker in any letter case, then for the next ">" and the next "</script",
// and reads what lies between as one JSON value. If either end is missing the scan stops, but
// facts already found stay. A block that does not parse is passed over and the scan goes on. Items
// come from arrays, from "@graph" and from the top object itself; objects in other fields are not
// searched.
TEST(Facts, EdgeCasesOfTheReader) {
  using Facts = std::vector<facts::Fact>;
  const std::string order = R"({"@type":"Order","seller":"S"})";
  // A missing text field is expected as an empty string, whereas a missing date in the other kinds
  // is expected as null.
  const facts::Fact s = fact("order", std::nullopt, "S", R"({"seller": "S", "number": "", "amount": ""})");
  // The airport is spliced in as raw JSON, so a caller passes either an object or a string with
  // its own quotes.
  const auto flight_to = [](std::string_view airport) {
    return ld(std::string(R"({"@type":"FlightReservation","reservationFor":{"arrivalAirport":)") + std::string(airport) + "}}");
  };
  // The place appears twice in a flight fact, as its place and as "to", so one argument fills
  // both. departs is JSON text, not plain text: a date must bring its own quotes, and the default
  // is a bare null.
  const auto flight = [](std::string place, std::string flight_number, std::optional<std::int64_t> starts = {},
                         std::string departs = "null") {
    return fact("flight", starts, place,
                R"({"flight": ")" + flight_number + R"(", "from": "", "to": ")" + place + R"(", "departs": )" + departs +
                    R"(, "arrives": null, "booking": ""})");
  };
  struct Case {
    const char* name;
    std::string html;
    Facts want;
  };
  // "@graph" items come before the object that holds them, so the order precedes the invoice
  // around it. "@type" must match exactly, as a plain string. A seller wins over a merchant, which
  // serves only as the fallback. An order's own price counts when it is an object:
  // {"price":"7","priceCurrency":"USD"} gives "7 USD", but a bare 12.5 gives an empty amount. For
  // a parcel, expectedArrivalFrom sets the start and leaves "expected" null.
  const Case cases[] = {
      {"no block", "<html><body><p>application/json</p></body></html>", {}},
      {"a broken block, then a good one", ld("{\"@type\":\"Order\",") + ld(order), {s}},
      {"text after the value", ld(order + " trailing"), {}},
      {"white space around the value", ld("\n  " + order + "\r\n\t"), {s}},
      {"the type attribute in capitals", "<SCRIPT TYPE=\"Application/LD+JSON\">" + order + "</SCRIPT>", {s}},
      {"the marker outside any script element", "<div data-kind=\"application/ld+json\">" + order + "</script>", {s}},
      {"a missing </script ends the scan", ld(order) + "<script type=\"application/ld+json\">" + order, {s}},
      {"a missing > ends the scan", ld(order) + "application/ld+json", {s}},
      {"the items of a @graph in order, then the object",
       ld(R"({"@type":"Invoice","provider":"P","@graph":[{"@type":"Order","seller":"S"},{"@type":"Person"}]})"),
       {s, fact("invoice", std::nullopt, "P", R"({"provider": "P", "amount": "", "due": null})")}},
      {"a top-level array of items", ld("[" + order + ",[" + order + "],7]"), {s, s}},
      {"an array @type gives nothing", ld(R"({"@type":["Order"],"seller":"S"})"), {}},
      {"a schema.org address gives nothing", ld(R"({"@type":"http://schema.org/Order"})"), {}},
      {"another letter case gives nothing", ld(R"({"@type":"order"})"), {}},
      {"a nested object is no item", ld(R"({"@type":"Person","owns":{"@type":"Order","seller":"S"}})"), {}},
      {"airline without a code", ld(R"({"@type":"FlightReservation","reservationFor":{"flightNumber":123}})"),
       {flight("", "123")}},
      {"airline as a string", ld(R"({"@type":"FlightReservation","reservationFor":{"airline":"LX","flightNumber":" 9 "}})"),
       {flight("", "9")}},
      {"an airport with a name and a code", flight_to(R"({"name":" Lisbon ","iataCode":"LIS"})"),
       {flight("Lisbon (LIS)", "")}},
      {"an airport with a code only", flight_to(R"({"iataCode":"LIS"})"), {flight("LIS", "")}},
      {"an airport as a string", flight_to(R"("Lisbon")"), {flight("Lisbon", "")}},
      {"a departure without seconds has no start",
       ld(R"({"@type":"FlightReservation","reservationFor":{"departureTime":" 2025-03-01 10:30 "}})"),
       {flight("", "", std::nullopt, R"("2025-03-01 10:30")")}},
      {"merchant Alpha and seller Beta", ld(R"({"@type":"Order","merchant":{"name":"Alpha"},"seller":{"name":"Beta"}})"),
       {fact("order", std::nullopt, "Beta", R"({"seller": "Beta", "number": "", "amount": ""})")}},
      {"a merchant only", ld(R"({"@type":"Order","merchant":"Alpha"})"),
       {fact("order", std::nullopt, "Alpha", R"({"seller": "Alpha", "number": "", "amount": ""})")}},
      {"a price only on the order, as a number", ld(R"({"@type":"Order","price":12.5,"priceCurrency":"EUR"})"),
       {fact("order", std::nullopt, "", R"({"seller": "", "number": "", "amount": ""})")}},
      {"a price object on the order", ld(R"({"@type":"Order","price":{"price":"7","priceCurrency":"USD"}})"),
       {fact("order", std::nullopt, "", R"({"seller": "", "number": "", "amount": "7 USD"})")}},
      {"a currency only", ld(R"({"@type":"Order","acceptedOffer":{"priceCurrency":"EUR"}})"),
       {fact("order", std::nullopt, "", R"({"seller": "", "number": "", "amount": "EUR"})")}},
      {"an invoice without a due date", ld(R"({"@type":"Invoice","broker":"B","totalPaymentDue":{"price":5}})"),
       {fact("invoice", std::nullopt, "B", R"({"provider": "B", "amount": "5", "due": null})")}},
      {"a due date that is no string", ld(R"({"@type":"Invoice","paymentDueDate":20260331})"),
       {fact("invoice", std::nullopt, "", R"({"provider": "", "amount": "", "due": null})")}},
      {"lodging without an address", ld(R"({"@type":"LodgingReservation","reservationFor":{"name":"Hotel Sol"}})"),
       {fact("lodging", std::nullopt, "Hotel Sol", R"({"name": "Hotel Sol", "checkin": null, "checkout": null, "booking": ""})")}},
      {"lodging without a name or an address", ld(R"({"@type":"LodgingReservation"})"),
       {fact("lodging", std::nullopt, "", R"({"name": "", "checkin": null, "checkout": null, "booking": ""})")}},
      {"lodging with a town only",
       ld(R"({"@type":"LodgingReservation","reservationFor":{"address":{"addressLocality":"Porto"}}})"),
       {fact("lodging", std::nullopt, "Porto", R"({"name": "", "checkin": null, "checkout": null, "booking": ""})")}},
      // A check-in time that is a string is the value even when it is no time; the date still
      // gives the start.
      {"a check-in time that reads as no time",
       ld(R"({"@type":"LodgingReservation","checkinTime":"soon","checkinDate":"2026-03-02","checkoutTime":5,"checkoutDate":" 2026-03-04 "})"),
       {fact("lodging", utc(2026, 3, 2), "", R"({"name": "", "checkin": "soon", "checkout": "2026-03-04", "booking": ""})")}},
      {"a parcel expected from a time only",
       ld(R"({"@type":"ParcelDelivery","expectedArrivalFrom":"2026-03-03","carrier":"Post","trackingNumber":42})"),
       {fact("parcel", utc(2026, 3, 3), "Post", R"({"carrier": "Post", "tracking": "42", "expected": null})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(facts::facts_in(c.html), c.want);
  }
}

// text trims a string, keeps a number as its JSON text, follows "name" into an object and gives an
// empty string for anything else. named and amount build on the same reading, so a code may itself
// be an object with a name.
TEST(Facts, FieldReaders) {
  const auto j = [](std::string_view text) { return json::parse(text); };
  EXPECT_EQ(facts::text(j(R"({"name":{"name":"  Inner "}})")), "Inner");
  EXPECT_EQ(facts::text(j(R"({"title":"x"})")), "");
  EXPECT_EQ(facts::text(j("12.5")), "12.5");
  EXPECT_EQ(facts::text(j("120")), "120");
  EXPECT_EQ(facts::text(j("true")), "");
  EXPECT_EQ(facts::text(j(R"(["a"])")), "");
  // The doubled backslash leaves the escape for the JSON parser. A no-break space is two bytes in
  // UTF-8, so a trim that knew only ASCII white space would leave it in place.
  EXPECT_EQ(facts::text(j("\"\\u00a0Z\\u00a0\"")), "Z");
  EXPECT_EQ(facts::named(j(R"({"iataCode":{"name":"LIS"}})")), "LIS");
  EXPECT_EQ(facts::amount(j(R"({"price":"12.5","priceCurrency":"EUR"})")), "12.5 EUR");
  EXPECT_EQ(facts::amount(j(R"({"price":""})")), "");

  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // The inner quotes are part of the JSON, which is how the bare 20250301 differs from a date
  // string. An offset is subtracted: 10:30 at -02:30 is 13:00 UTC, with the fraction dropped.
  // Without a zone the time is read as UTC, but a fraction without a zone is refused. 2025-02-29
  // gives nothing because 2025 is not a leap year.
  const Case times[] = {
      {"\"2025-03-01T10:30:00+01:00\"", utc(2025, 3, 1, 9, 30)},
      {"\"2025-03-01T10:30:00.987-02:30\"", utc(2025, 3, 1, 13)},
      {"\"2025-03-01t10:30:00z\"", utc(2025, 3, 1, 10, 30)},
      {"\"2025-03-01T10:30:00\"", utc(2025, 3, 1, 10, 30)},
      {"\" 2025-03-01 \"", utc(2025, 3, 1)},
      {"\"2025-03-01 10:30\"", std::nullopt},
      {"\"2025-03-01T10:30\"", std::nullopt},
      {"\"2025-03-01T10:30:00.5\"", std::nullopt},
      {"\"2025-02-29\"", std::nullopt},
      {"\"2025-3-1\"", std::nullopt},
      {"\"2025-03-01T10:30:00+0100\"", std::nullopt},
      {"20250301", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : times) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(facts::when(j(c.text)), c.want);
  }
}

// Each wrapper costs one level, whether it is an array or an object with "@graph", so an order
// inside 32 wrappers is read and one inside 33 is not. The "@graph" wrappers have no "@type" and
// add no facts of their own, which keeps the expected count at one.
TEST(Facts, GatheringStopsPast32Levels) {
  const auto nested = [](int levels, bool graph) {
    std::string v = R"({"@type":"Order"})";
    for (int i = 0; i < levels; ++i) v = graph ? R"({"@graph":)" + v + "}" : "[" + v + "]";
    return ld(v);
  };
  EXPECT_EQ(facts::facts_in(nested(32, false)).size(), 1u);
  EXPECT_EQ(facts::facts_in(nested(33, false)).size(), 0u);
  EXPECT_EQ(facts::facts_in(nested(32, true)).size(), 1u);
  EXPECT_EQ(facts::facts_in(nested(33, true)).size(), 0u);
}

// Each input is far past a bound; what came before the bound is still read. Speed and memory are
// measured in bench/facts_bench.cpp; here they only must not crash or run away under ASan.
TEST(Facts, HostileInputIsReadWithinTheBounds) {
  // Already wrapped as a block, unlike the bare order in the edge cases. Placed before and after a
  // bad block, it shows that the scan goes on past it.
  const std::string order = ld(R"({"@type":"Order","seller":"S"})");
  // An order's place is its seller, so numbered sellers show which items were kept and in what
  // order.
  const auto sellers = [](const std::vector<facts::Fact>& found) {
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(f.place);
    return out;
  };

  // The 200,000 bytes stay below the 262,144 byte limit for a block, so it is the nesting that is
  // tested here and not the size.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(facts::facts_in(order + ld(deep) + order).size(), 2u);

  std::string blocks;
  for (int i = 0; i < 10'000; ++i) blocks += ld(R"({"@type":"Order","seller":")" + std::to_string(i) + "\"}");
  const auto first_blocks = facts::facts_in(blocks);
  // Each block holds one order and the limit on facts is 50, so stopping at 20 shows the limit on
  // blocks. The last seller, "19", shows that the first blocks are the ones kept.
  ASSERT_EQ(first_blocks.size(), 20u);
  EXPECT_EQ(first_blocks.back().place, "19");

  // About five million bytes, far over the block limit. The block is valid JSON with an order in
  // it, so reading it would give three facts instead of two.
  std::string huge = R"({"@type":"Order","seller":")" + std::string(5'000'000, 'x') + "\"}";
  EXPECT_EQ(facts::facts_in(order + ld(huge) + order).size(), 2u);
  // The text around the filler is 29 bytes, so taking off 30 leaves the block at 262,143 bytes,
  // one below the limit. The assertion after it catches a change to the wrapper that would push
  // the block over.
  const std::string at_limit = R"({"@type":"Order","seller":")" + std::string(256 * 1024 - 30, 'y') + "\"}";
  ASSERT_LE(at_limit.size(), 256u * 1024);
  EXPECT_EQ(facts::facts_in(ld(at_limit)).size(), 1u);

  std::string items = "[";
  for (int i = 0; i < 1'000; ++i) items += (i ? "," : "") + std::string(R"({"@type":"Order","seller":")") + std::to_string(i) + "\"}";
  items += "]";
  // The order after the list must add nothing: the 50 facts are counted over the whole mail, not
  // for each block.
  const auto kept = sellers(facts::facts_in(ld(items) + order));
  // An assertion and not an expectation, because front and back on an empty vector are undefined.
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), "0");
  EXPECT_EQ(kept.back(), "49");
}

}  // namespace
}  // namespace velmio
