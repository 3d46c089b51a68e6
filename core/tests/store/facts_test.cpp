// Facts, ways out and held images against an in-memory store: the two back-fills with their
// cursors (full batch, short batch, failed batch), the facts Ask your mail reads, a message's way
// out, and the count of held images; and a store file of the schema before facts were read again,
// whose old facts give way to the new reader's rows once the back-fill has run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "classify/derived.h"
#include "store/store.h"
#include "store/facts.h"
#include "store/settings.h"
#include "store/db.h"
#include "support/golden.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::sql;
using testing::sql_value;

// The smallest body that gives the facts reader one fact: an order with a seller, in a script of
// the JSON-LD type.
const std::string kOrder =
    R"(<script type="application/ld+json">{"@type":"Order","seller":{"name":"Shop"}}</script>)";
// The link's host is the domain of the default sender that bodies() uses, which matters to the
// test of the ways out.
const std::string kLink = R"(<p>Bye? <a href="https://list.test/unsub">Unsubscribe</a></p>)";

class FactsWorld : public testing::StoreTest {
 protected:
  // Runs before each test, after the base class has made the store, so the rows added here are the
  // first in it.
  void SetUp() override {
    account = add_account(store);
    inbox = add_folder(store, account, "INBOX", "inbox");
  }
  // `count` messages with bodies holding `html`, made in one statement; returns the first id.
  std::int64_t bodies(int count, const std::string& html, const std::string& auth = "pass",
                      const std::string& sender = "news@list.test") {
    // One more than the highest id so far, or 1 in an empty table, where MAX gives NULL. Choosing
    // the ids here lets the tests compute them.
    const auto first = sql_value<std::int64_t>(store, "SELECT COALESCE(MAX(id), 0) + 1 FROM messages");
    // The recursive query counts i from 0 to count - 1, so a count of 3 starting at 7 makes
    // messages 7, 8 and 9. The uid repeats the id, which keeps uids distinct in the one folder,
    // and the dates rise by a second per message.
    sql(store,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
        "INSERT INTO messages (id, account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json, "
        "cc_json, date, seen, flagged, size, auth) SELECT ?3 + i, ?4, ?1, ?3 + i, 't', 's', 'n', ?6, '[]', "
        "'[]', 1767225600 + i, 0, 0, 1, ?5 FROM n",
        inbox, count, first, account, auth, sender);
    // first was above every id in use, so id >= first selects exactly the messages just made.
    sql(store,
        "INSERT INTO bodies (message_id, html, attachments_json) SELECT id, ?2, '[]' FROM messages WHERE id >= ?1",
        first, html);
    return first;
  }
  std::optional<std::string> setting(std::string_view key) { return ok(store::setting(store, key)); }
  std::int64_t facts() { return sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM facts"); }

  std::int64_t account = 0;
  std::int64_t inbox = 0;
};

TEST_F(FactsWorld, FactsBackFillRunsInBatchesAndEndsOnAShortOne) {
  // One more than the batch size: the first call gets a full batch of 300 and the second a short
  // one of 1.
  const auto first = bodies(301, kOrder);
  ASSERT_TRUE(store::fill_some_facts(store, 300, derived::facts_of));
  // The cursor is the last id handled: 300 messages starting at first end at first + 299.
  EXPECT_EQ(setting("facts_filled_2_after"), std::to_string(first + 299));
  // A full batch may have more behind it, so it does not count as the end.
  EXPECT_EQ(setting("facts_filled_2"), std::nullopt);
  EXPECT_EQ(facts(), 300);
  ASSERT_TRUE(store::fill_some_facts(store, 300, derived::facts_of));
  // One body was left for a batch of 300, and the short batch sets the done mark.
  EXPECT_EQ(setting("facts_filled_2"), "1");
  EXPECT_EQ(facts(), 301);

  // Complete for good: later bodies are the body save's work, not the back-fill's.
  bodies(1, kOrder);
  ASSERT_TRUE(store::fill_some_facts(store, 300, derived::facts_of));
  EXPECT_EQ(facts(), 301);
}

TEST_F(FactsWorld, FailedBatchKeepsItsCursor) {
  // The store is new, so these are messages 1 and 2, which the trigger below relies on, and the
  // next one is message 3.
  bodies(2, kOrder);
  const auto capitals = bodies(1, R"(<script type="application/LD+JSON">{"@type":"Order"}</script>)");
  // Message 1 is accepted before message 2 is refused, so the batch fails part of the way through
  // with one fact already written.
  sql(store,
      "CREATE TRIGGER refuse_fact BEFORE INSERT ON facts WHEN NEW.message_id = 2 BEGIN SELECT RAISE(ABORT, 'no'); "
      "END");
  EXPECT_FALSE(store::fill_some_facts(store, 2, derived::facts_of));
  // Had the cursor moved although the facts were rolled back, the next run would begin after
  // message 2 and the first two would never get theirs.
  EXPECT_EQ(setting("facts_filled_2_after"), std::nullopt);
  EXPECT_EQ(facts(), 0);  // the batch rolled back as a whole
  sql(store, "DROP TRIGGER refuse_fact");
  ASSERT_TRUE(store::fill_some_facts(store, 2, derived::facts_of));
  EXPECT_EQ(setting("facts_filled_2_after"), "2");
  // One body is left for a batch of two, so this run is short and finishes the back-fill.
  ASSERT_TRUE(store::fill_some_facts(store, 2, derived::facts_of));  // the capital marker is read but yields nothing
  EXPECT_EQ(setting("facts_filled_2"), "1");
  EXPECT_EQ(facts(), 2);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM facts WHERE message_id = ?1", capitals), 0);
}

TEST_F(FactsWorld, UnreadableCursorStartsOver) {
  bodies(3, kOrder);
  // A cursor that is not a number counts as no cursor. The fill begins at the first message and
  // finds three facts, where skipping or failing would leave none.
  ASSERT_TRUE(store::set_setting(store, "facts_filled_2_after", "abc"));
  ASSERT_TRUE(store::fill_some_facts(store, 10, derived::facts_of));
  EXPECT_EQ(facts(), 3);
  ASSERT_TRUE(
      store::fill_some_facts(store, 0, derived::facts_of));  // no batch at all does not end an unfinished back-fill
}

TEST_F(FactsWorld, WaysOutBackFillOnlyTouchesAuthenticatedMailWithoutALink) {
  // In a new store the ids are 1 and 2 for passed, 3 for failed, 4 for has_link and 5 for
  // elsewhere.
  const auto passed = bodies(2, kLink);
  const auto failed = bodies(1, kLink, "fail");
  const auto has_link = bodies(1, kLink);
  const auto elsewhere = bodies(1, kLink, "pass", "news@other.test");  // the link's host is not its sender's
  // A link that is already there, with the one-click mark set, shows whether the back-fill
  // overwrites what the mail's own headers may have given.
  sql(store, "UPDATE messages SET unsubscribe = 'mailto:keep@list.test', unsubscribe_one_click = 1 WHERE id = ?1",
      has_link);
  ASSERT_TRUE(store::fill_some_ways_out(store, 2, derived::way_out_of));
  // This cursor runs downwards, from the newest message. Candidates are authenticated and have no
  // link yet, here 5, 2 and 1. The first batch of two takes 5 and 2 and stops at 2, which is
  // passed + 1; the second finds 1 alone and, being short, ends the work. Message 5 uses up a
  // place although it yields no link.
  EXPECT_EQ(setting("ways_out_before"), std::to_string(passed + 1));
  ASSERT_TRUE(store::fill_some_ways_out(store, 2, derived::way_out_of));
  EXPECT_EQ(setting("ways_out_done"), "1");

  const auto way = [&](std::int64_t id) { return ok(store::unsubscribe_link(store, id)); };
  EXPECT_EQ(way(passed).link, "https://list.test/unsub");
  // A link found in the body is an ordinary web page to open, so the one-click mark stays off.
  EXPECT_FALSE(way(passed).one_click);
  EXPECT_EQ(way(passed + 1).link, "https://list.test/unsub");
  EXPECT_EQ(way(failed).link, std::nullopt);
  EXPECT_EQ(way(elsewhere).link, std::nullopt);
  EXPECT_EQ(way(has_link).link, "mailto:keep@list.test");
  EXPECT_TRUE(way(has_link).one_click);
  EXPECT_EQ(way(passed).account_id, account);
  EXPECT_EQ(way(passed).from_addr, "news@list.test");
  auto missing = store::unsubscribe_link(store, 9999);
  ASSERT_FALSE(missing);
  // A message that does not exist surfaces as the database's no-rows error, not as an empty link.
  EXPECT_EQ(missing.error().code(), "db");
}

TEST_F(FactsWorld, FactsOfAKind) {
  // Ten more than the 50 that a read returns, so the limit can be seen from both ends.
  const auto first = bodies(60, "", "pass");
  const auto unauthenticated = bodies(1, "", "none");
  // Gives every message, the unauthenticated one included, a flight starting at 1000 plus its id.
  // The first has no start time and the second has a value that is not JSON.
  sql(store,
      "INSERT INTO facts (message_id, kind, starts_at, place, value_json) "
      "SELECT id, 'flight', CASE WHEN id = ?1 THEN NULL ELSE 1000 + id END, 'P' || id, "
      "CASE WHEN id = ?1 + 1 THEN 'not json' ELSE '{\"n\":' || id || '}' END FROM messages",
      first);
  // A fact of another kind on the same message, which must not appear among the flights.
  sql(store, "INSERT INTO facts (message_id, kind, starts_at, place, value_json) VALUES (?1, 'order', 5, 'x', '{}')",
      first);
  const auto ids = [&](std::optional<std::int64_t> from, std::optional<std::int64_t> until, bool newest) {
    std::vector<std::int64_t> out;
    for (const auto& f : ok(store::facts_of(store, "flight", from, until, newest))) out.push_back(f.message_id);
    return out;
  };
  const auto all_up = ids(std::nullopt, std::nullopt, false);
  ASSERT_EQ(all_up.size(), 50u);
  EXPECT_EQ(all_up.front(), first);  // no start time sorts first going up
  const auto all_down = ids(std::nullopt, std::nullopt, true);
  ASSERT_EQ(all_down.size(), 50u);
  // The newest flight overall is first + 60, on the message that failed authentication, so the
  // list starts one below it.
  EXPECT_EQ(all_down.front(), first + 59);  // the unauthenticated newest is left out
  // The lower bound is included and the upper one is not: from first + 1 up to first + 3 gives two
  // flights, not three.
  EXPECT_EQ(ids(1000 + first + 1, 1000 + first + 3, false), (std::vector<std::int64_t>{first + 1, first + 2}));
  EXPECT_EQ(ids(0, std::nullopt, false).front(), first + 1);  // a bound leaves out no start time
  // The upper bound alone also drops the flight without a start time, since comparing NULL with a
  // number is not true in SQL.
  EXPECT_TRUE(ids(std::nullopt, 0, false).empty());
  (void)unauthenticated;

  const auto facts = ok(store::facts_of(store, "flight", 1000 + first + 1, 1000 + first + 3, false));
  ASSERT_EQ(facts.size(), 2u);
  // A value that cannot be parsed reads as JSON null and the fact is still returned, so one bad
  // row does not fail the list.
  EXPECT_TRUE(facts[0].value.is_null());
  EXPECT_EQ(facts[1].value, (nlohmann::json{{"n", first + 2}}));
  EXPECT_EQ(facts[1].place, "P" + std::to_string(first + 2));
}

// A store written while the text of HTML-only mail still kept the raw text of iframe, noscript
// and the like: its texts, previews and search rows are made again from the HTML, and bodies
// whose text is their own (a plain-text part) or already right are left alone.
TEST_F(FactsWorld, RawTextBodiesAreMadeAgain) {
  // The script sits inside the iframe as raw text, so a renderer that kept such text would put the
  // tracking call into the readable body.
  const std::string framed = "<p>Big sale</p><iframe><script>track('u1')</script></iframe>";
  struct Case {
    const char* name;
    std::string html, text, snippet;      // as stored before
    std::string want_text, want_snippet;  // after the back-fill
  };
  // A body is made again when its stored text is what the old rendering gave for its HTML. The
  // third case has the same HTML as the first, but its text differs from that rendering and so
  // must be its own. The fourth has no raw-text element and keeps its text even though the HTML
  // says something else.
  const std::vector<Case> cases = {
      {"script in an iframe", framed, "Big sale\n\n<script>track('u1')</script>", "Big sale <script>track('u1')</script>",
       "Big sale", "Big sale"},
      {"noscript", "<p>Hello</p><noscript>Turn on scripts</noscript>", "Hello\n\nTurn on scripts",
       "Hello Turn on scripts", "Hello", "Hello"},
      {"a plain-text part of its own", framed, "Big sale, in plain words", "Big sale, in plain words",
       "Big sale, in plain words", "Big sale, in plain words"},
      {"no raw-text element", "<p>Hello</p>", "kept as stored", "kept", "kept as stored", "kept"},
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) {
    const auto id = bodies(1, c.html);
    // bodies() stores no text, so its row is replaced by one that carries the old text next to the
    // same HTML.
    sql(store, "DELETE FROM bodies WHERE message_id = ?1", id);
    sql(store, "INSERT INTO bodies (message_id, text, html, attachments_json) VALUES (?1, ?2, ?3, '[]')", id, c.text,
        c.html);
    sql(store, "UPDATE messages SET snippet = ?2 WHERE id = ?1", id, c.snippet);
    ids.push_back(id);
  }
  const auto matches = [&](const char* word) {
    return sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM search_index WHERE search_index MATCH ?1", word);
  };
  // Proves that the old text had reached the search index. Without this check, the zero at the end
  // could come from an index that was never filled.
  ASSERT_EQ(matches("track"), 1);

  // Three of the four bodies have an iframe or a noscript, so a batch of two cannot finish them in
  // one call; the second call can.
  ASSERT_TRUE(store::fill_some_raw_text_bodies(store, 2, derived::text_redone));
  EXPECT_EQ(setting("raw_text_bodies_done"), std::nullopt);
  ASSERT_TRUE(store::fill_some_raw_text_bodies(store, 2, derived::text_redone));
  EXPECT_EQ(setting("raw_text_bodies_done"), "1");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(sql_value<std::string>(store, "SELECT text FROM bodies WHERE message_id = ?1", ids[i]),
              cases[i].want_text);
    EXPECT_EQ(sql_value<std::string>(store, "SELECT snippet FROM messages WHERE id = ?1", ids[i]),
              cases[i].want_snippet);
  }
  // The words left the index along with the text. Changing the body alone would let a search find
  // mail by words it no longer shows.
  EXPECT_EQ(matches("track"), 0);
  EXPECT_EQ(matches("scripts"), 0);
}

TEST_F(FactsWorld, HeldImagesCountOncePerMail) {
  MessageRow row;
  row.folder_id = inbox;
  row.rfc_id = "same@x.test";
  const auto a = add_message(store, row);
  row.uid = 2;
  const auto b = add_message(store, row);
  row.uid = 3;
  row.rfc_id = std::nullopt;
  const auto c = add_message(store, row);
  // Message a is noted twice, and 9999 does not exist, yet both calls succeed. The count is 2: a
  // and b share a message id and are one mail held in two places, while c has no message id and
  // counts by itself.
  for (auto id : {a, a, b, c, std::int64_t{9999}}) ASSERT_TRUE(store::note_images_held(store, id));
  EXPECT_EQ(ok(store::images_held_count(store)), 2);
}


// A file of the schema before facts were read again, holding the first reader's facts (the whole
// schema.org object as the value) with its back-fill marked done: the schema step forgets them
// and the back-fill's rows, and the back-fill then writes the new value objects, keys in
// alphabetical order, for every body that still says "ld+json".
TEST(StoreFactsReadAgain, OldFactsGiveWayToTheNewReadersRows) {
  testing::TempDir dir;
  const auto path = dir / "mail.db";
  // The number of schema batches to apply by hand, which leaves the file just before the step
  // under test. Batches are stored from index 0, so this runs 0 to 55.
  constexpr int kBeforeReadAgain = 56;
  const char* files[] = {"booking_flight", "booking_hotel", "booking_order", "booking_parcel", "booking_invoice"};
  {
    auto c = db::Connection::open(path.string(), db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(c);
    for (int i = 0; i < kBeforeReadAgain; ++i) ASSERT_TRUE(c->exec(store::batches()[i])) << "batch " << i + 1;
    // user_version is how the store knows which batches a file already has. Left at 0, opening
    // would try to create the tables a second time.
    ASSERT_TRUE(c->exec("PRAGMA user_version = " + std::to_string(kBeforeReadAgain)));
    ASSERT_TRUE(c->exec(
        "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id) "
        "VALUES (1, 'me@x.test', 'Me', 'h', 993, 'tls', 'me', 's1');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"));
    for (std::int64_t id = 1; id <= 5; ++id) {
      ASSERT_TRUE(c->execute(
          "INSERT INTO messages (id, account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json, "
          "cc_json, date, seen, flagged, size, auth) VALUES (?1, 1, 1, ?1, 't' || ?1, 'Booking', 'B', 'b@x.test', "
          "'[]', '[]', 1767225600, 0, 0, 1, 'pass')",
          id));
      // Opened as binary so that the bytes stored are the bytes of the file, with no line-ending
      // conversion on any platform.
      std::ifstream in(golden::data_path(std::string("mail/") + files[id - 1] + ".html"), std::ios::binary);
      std::stringstream html;
      html << in.rdbuf();
      ASSERT_TRUE(c->execute("INSERT INTO bodies (message_id, html, attachments_json) VALUES (?1, ?2, '[]')", id,
                             html.str()));
    }
    // Planted as the first reader would have left them: a fact whose value is the raw object, the
    // done mark, and the cursor at the last message. With that mark in place a back-fill would do
    // nothing.
    ASSERT_TRUE(c->exec(
        "INSERT INTO facts (message_id, kind, starts_at, place, value_json) VALUES "
        "(1, 'flight', 1772353800, 'ZRH to LIS', '{\"@type\":\"FlightReservation\"}');"
        "INSERT INTO settings (key, value) VALUES ('facts_filled_2', '1'), ('facts_filled_2_after', '5');"));
  }
  // The raw connection is closed by the end of the block above. Opening through Store then runs
  // the remaining schema batches on the file.
  auto opened = Store::open(path);
  ASSERT_TRUE(opened) << opened.error().message();
  const Store& store = *opened;
  // The condition holds for the bound 0, so the whole table is counted.
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM facts WHERE ?1 = ?1", 0), 0);
  EXPECT_EQ(ok(store::setting(store, "facts_filled_2")), std::nullopt);
  EXPECT_EQ(ok(store::setting(store, "facts_filled_2_after")), std::nullopt);

  // Five bodies fit well within a batch of 300, so one call both writes the facts and sets the
  // done mark.
  ASSERT_TRUE(store::fill_some_facts(store, 300, derived::facts_of));
  std::vector<std::string> rows;
  {
    auto conn = store.db();
    // Joining the columns gives one text value per row, which the strict text reader accepts where
    // it would refuse an integer column. In SQL one NULL makes the whole joined string NULL, hence
    // the COALESCE around the start time.
    auto st = conn->prepare(
        "SELECT message_id || '|' || kind || '|' || COALESCE(starts_at, '-') || '|' || place || '|' || value_json "
        "FROM facts ORDER BY message_id");
    ASSERT_TRUE(st);
    // each also takes a callback that returns nothing; a failed read inside it still comes back
    // through the result.
    ASSERT_TRUE(st->each([&](db::Row& r) { rows.push_back(r.text(0)); }));
  }
  // The start times are seconds in UTC. The flight leaves at 10:30 at +01:00, which is 09:30 UTC
  // or 1772357400. The hotel's 15:00 has no offset and is taken as UTC, the parcel's quarter
  // second is dropped, and the invoice's bare date means midnight. The first entry needs the j
  // delimiter because its text contains a closing bracket followed by a quote, which would end a
  // plain raw string.
  const std::vector<std::string> want = {
      R"j(1|flight|1772357400|Lisbon Airport (LIS)|{"arrives":"2026-03-01T12:45:00+00:00","booking":"RXJ34P",)j"
      R"j("departs":"2026-03-01T10:30:00+01:00","flight":"LX 110","from":"Zurich Airport (ZRH)","to":"Lisbon Airport (LIS)"})j",
      R"(2|lodging|1772463600|Hotel Sol, Lisbon|{"booking":"88120","checkin":"2026-03-02T15:00:00",)"
      R"("checkout":"2026-03-05","name":"Hotel Sol"})",
      R"(3|order|1771545600|Beta Books|{"amount":"12.5 EUR","number":"B-2231-77","seller":"Beta Books"})",
      R"(4|parcel|1772560800|Swift Post|{"carrier":"Swift Post","expected":"2026-03-03T18:00:00.250Z",)"
      R"("tracking":"SP123456789CH"})",
      R"(5|invoice|1774915200|City Power|{"amount":"84.2 CHF","due":"2026-03-31","provider":"City Power"})",
  };
  EXPECT_EQ(rows, want);
  EXPECT_EQ(ok(store::setting(store, "facts_filled_2")), "1");
  testing::expect_invariants(store);
}

}  // namespace
}  // namespace velmio
