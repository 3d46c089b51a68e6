// The user's layer: its stored form (compact, edits before manual, only the edit's present fields,
// a missing next written as null), the strict reading that refuses a whole row, and the add, edit
// and remove steps with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "subscriptions/layer.h"

namespace velmio::subscriptions {
namespace {

// Starts from a default Change and lets the caller's lambda set fields on it, so each step below
// names just the fields its request carries and leaves the rest absent.
Change change_of(auto fill) {
  Change c;
  fill(c);
  return c;
}

TEST(Layer, StoredFormAndStrictReading) {
  Saved saved;
  Edit hide;
  hide.hidden = true;
  // Entered as b then a, yet expected as a then b: the stored text follows key order, not the
  // order in which the edits were made.
  saved.edits["b"] = hide;
  saved.edits["a"] = Edit{};
  saved.manual.push_back(Manual{"manual:00000000000000aa", "Gym", 30, "EUR", Period::Month, std::nullopt});
  const std::string text = write_saved(saved);
  EXPECT_EQ(text,
            R"({"edits":{"a":{},"b":{"hidden":true}},"manual":[{"key":"manual:00000000000000aa","name":"Gym",)"
            R"("amount":30.0,"currency":"EUR","period":"month","next":null}]})");
  EXPECT_EQ(read_saved(text), saved);
  EXPECT_EQ(read_saved("{}"), Saved{});
  // Unknown names are skipped at both levels: "other" beside the edits, and "x" inside an edit
  // whose status is still read.
  EXPECT_EQ(read_saved(R"({"other":1,"edits":{"k":{"status":"cancelled","x":2}}})")->edits.at("k").status,
            Status::Cancelled);

  // One bad part refuses the whole text: an unknown period or status, a missing currency, or a
  // name given twice, whether at the top, among the keys of the edits or inside one edit.
  for (const char* bad : {
           "not json",
           R"({"manual":[{"key":"manual:1","name":"A","amount":1,"currency":"X","period":"fortnight"}]})",
           R"({"manual":[{"key":"manual:1","name":"A","amount":1,"period":"month"}]})",
           R"({"edits":{"k":{"status":"paused"}}})",
           R"({"edits":{"k":{}, "k":{}}})",
           R"({"edits":{"k":{"name":"a","name":"b"}}})",
           R"({"edits":{},"edits":{}})",
       }) {
    EXPECT_FALSE(read_saved(bad)) << bad;
  }
}

TEST(Layer, AddEditRemove) {
  Saved saved;
  const auto key = add_manual(saved, "  Gym  ", 30, " eur ", Period::Month, std::nullopt);
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::regex_match(*key, std::regex("manual:[0-9a-f]{16}")));
  ASSERT_EQ(saved.manual.size(), 1u);
  EXPECT_EQ(saved.manual[0].name, "Gym");
  EXPECT_EQ(saved.manual[0].currency, "EUR");

  // This copy is compared after the refusals below, so a refused add must leave no entry and a
  // refused edit must not leave an empty one behind under "w".
  const Saved before = saved;
  for (double amount : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    const auto refused = add_manual(saved, "Gym", amount, "EUR", Period::Month, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Add a name and a price.");
  }
  EXPECT_EQ(add_manual(saved, "   ", 5, "EUR", Period::Month, std::nullopt).error().text(), "Add a name and a price.");
  // The accepted range of a next date is closed in by -1 below and kLastNext + 1 above; a date
  // outside it refuses the whole request, for an add and an edit alike.
  for (std::int64_t next : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, kLastNext + 1}) {
    EXPECT_EQ(add_manual(saved, "Gym", 5, "EUR", Period::Month, next).error().text(), "Bad request.");
    EXPECT_FALSE(edit_payment(saved, "w", change_of([&](Change& c) { c.next = next; })));
  }
  EXPECT_EQ(saved, before);

  // Only the name; then "cancelled" with a next date stores no next date, a stored one dropped too.
  ASSERT_TRUE(edit_payment(saved, "w", change_of([](Change& c) { c.name = " New "; })));
  EXPECT_EQ(saved.edits.at("w").name, " New ");
  // Stores a next date first, so that the cancelling change after it has one to drop.
  ASSERT_TRUE(edit_payment(saved, "w", change_of([](Change& c) { c.next = 100; })));
  // An amount of -3 is left out while the rest of the change is taken, unlike a next date out of
  // range, which refuses the edit. The currency is trimmed and put in capitals, whereas the name
  // keeps its spaces.
  ASSERT_TRUE(edit_payment(saved, "w", change_of([](Change& c) {
                c.status = Status::Cancelled;
                c.next = 200;
                c.amount = -3;
                c.currency = " usd";
              })));
  const Edit& w = saved.edits.at("w");
  EXPECT_EQ(w.status, Status::Cancelled);
  EXPECT_FALSE(w.next);
  EXPECT_FALSE(w.amount);
  EXPECT_EQ(w.currency, "USD");
  EXPECT_EQ(w.name, " New ");

  // Hidden on and off leaves no edit; forget alone removes the edit.
  ASSERT_TRUE(edit_payment(saved, "h", change_of([](Change& c) { c.hidden = true; })));
  EXPECT_TRUE(saved.edits.at("h").hidden);
  // Turning hidden off takes away the only thing this edit held, and an edit with nothing in it is
  // removed from the map.
  ASSERT_TRUE(edit_payment(saved, "h", change_of([](Change& c) { c.hidden = false; })));
  EXPECT_FALSE(saved.edits.contains("h"));
  ASSERT_TRUE(edit_payment(saved, "w", change_of([](Change& c) { c.forget = true; })));
  EXPECT_FALSE(saved.edits.contains("w"));

  // Remove: a manual key drops the entry and its edit; a worked-out key only its edit.
  ASSERT_TRUE(edit_payment(saved, *key, change_of([](Change& c) { c.amount = 40; })));
  ASSERT_TRUE(edit_payment(saved, "1:acme.example", change_of([](Change& c) { c.amount = 40; })));
  remove_payment(saved, *key);
  remove_payment(saved, "1:acme.example");
  EXPECT_TRUE(saved.manual.empty());
  EXPECT_TRUE(saved.edits.empty());
}

TEST(Layer, ChangeReadsNullAsAbsentExceptForget) {
  Change c;
  const Json named = Json::parse(R"({"name":null,"period":"week","zzz":1})");
  EXPECT_TRUE(rd::read_record(rd::In{&named}, c));
  EXPECT_FALSE(c.name);
  EXPECT_EQ(c.period, Period::Week);
  const Json forget_null = Json::parse(R"({"forget":null})");
  EXPECT_FALSE(rd::read_record(rd::In{&forget_null}, c));
  const Json bad_period = Json::parse(R"({"period":"daily"})");
  EXPECT_FALSE(rd::read_record(rd::In{&bad_period}, c));
}

}  // namespace
}  // namespace velmio::subscriptions
