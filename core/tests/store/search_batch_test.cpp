// The search index rows a sync batch writes in one statement at its end: the same rows the
// per-row triggers write for the same mail, and no note or mark left after a batch, failed or not.
// A body saved with its words noted is found by both indexes once the noted bodies are indexed,
// also when the program that saved it ended first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "classify/derived.h"
#include "store/bodies.h"
#include "store/insert.h"
#include "store/search_batch.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::mail;
using testing::MailSpec;
using testing::sql;
using testing::sql_value;

using SearchRow = std::tuple<std::string, std::string, std::string>;  // subject, people, body

struct SearchBatchTest : testing::StoreTest {
  std::int64_t account = add_account(store);
  std::int64_t inbox = add_folder(store, account, "INBOX", "inbox");
  std::int64_t archive = add_folder(store, account, "Archive", "archive");

  std::vector<SearchRow> rows_of(std::string_view where) {
    auto conn = store.db();
    auto st = conn->prepare("SELECT COALESCE(s.subject, '<null>'), s.people, s.body FROM search_index s "
                            "JOIN messages m ON m.id = s.rowid WHERE " + std::string(where) + " ORDER BY m.uid");
    EXPECT_TRUE(st);
    auto rows = st->all([](db::Row& r) { return SearchRow{r.text(0), r.text(1), r.text(2)}; });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<SearchRow>{};
  }
  std::int64_t notes_left() {
    return sql_value<std::int64_t>(store, "SELECT (SELECT COUNT(*) FROM search_later) + (SELECT COUNT(*) FROM search_batch)");
  }
  static FetchedBody fetched(std::uint32_t uid, std::optional<std::string> text, std::optional<std::string> html = {}) {
    Body body;
    body.text = std::move(text);
    body.html = std::move(html);
    return FetchedBody{uid, body, derived::of_body(body)};
  }
};

// The batch path (headers, bodies, twin copies) against the per-row triggers: each batch-written
// message is copied row by row into a second folder, outside any batch, and both copies must have
// the same search row; the index's own check must hold.
TEST_F(SearchBatchTest, ABatchIndexesWhatThePerRowTriggersWould) {
  std::vector<IncomingMessage> batch;
  for (const MailSpec& spec : {
           MailSpec{.uid = 1, .id = "a@m", .subject = "Budget review", .from = "ann@x.test", .to = {"bo@x.test"}},
           MailSpec{.uid = 2, .id = "b@m", .subject = "", .from = "", .to = {}},
           MailSpec{.uid = 3, .id = "c@m", .subject = "Zanzibar trip", .from = "cy@x.test", .to = {"dee@x.test", "eve@x.test"},
                    .cc = {"fay@x.test"}},
           MailSpec{.uid = 4, .id = "d@m", .subject = "Headers only", .from = "gus@x.test"},
       })
    batch.push_back(mail(spec));
  batch[0].headers.from->name = "Ann Lee";
  batch[2].headers.to[0].name = "Dee \"Quoted\" Ko";
  ASSERT_TRUE(store::insert_new_mail(store, account, inbox, batch));
  // The same mail found again in the archive, for a twin copy of a body.
  ASSERT_TRUE(store::insert_found_messages(store, account, archive, std::vector{mail({.uid = 1, .id = "c@m",
                                                                                      .subject = "Zanzibar trip",
                                                                                      .from = "cy@x.test"})}));
  EXPECT_EQ(notes_left(), 0);

  const FetchedBody bodies[] = {fetched(1, "alpha beta gamma"), fetched(2, std::nullopt, "<p>only html</p>"),
                                fetched(3, "zanzibar délégation"), fetched(99, "no such message")};
  ASSERT_TRUE(store::save_bodies_by_uid(store, inbox, bodies));
  // A second body for one message replaces the first in the index.
  ASSERT_TRUE(store::save_bodies_by_uid(store, inbox, std::vector{fetched(1, "alpha again")}));
  auto copied = store::copy_twin_bodies(store, archive, 10);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, 1);
  EXPECT_EQ(notes_left(), 0);

  const std::vector<SearchRow> want{{"Budget review", "Ann Lee ann@x.test  bo@x.test ", "alpha again"},
                                    {"", "   ", ""},
                                    {"Zanzibar trip", " cy@x.test Dee \"Quoted\" Ko dee@x.test  eve@x.test  fay@x.test",
                                     "zanzibar délégation"},
                                    {"Headers only", " gus@x.test  ", ""}};
  EXPECT_EQ(rows_of("m.folder_id = " + std::to_string(inbox)), want);
  EXPECT_EQ(rows_of("m.folder_id = " + std::to_string(archive)),
            (std::vector<SearchRow>{{"Zanzibar trip", " cy@x.test  ", "zanzibar délégation"}}));

  // Row by row, outside a batch: the triggers index each row at once.
  const std::int64_t copy = add_folder(store, account, "Copy", "");
  sql(store,
      "INSERT INTO messages (account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr, to_json, "
      "cc_json, date, seen, flagged, size) SELECT account_id, ?1, uid, rfc_id, thread_id, subject, from_name, "
      "from_addr, to_json, cc_json, date, seen, flagged, size FROM messages WHERE folder_id = ?2",
      copy, inbox);
  sql(store,
      "INSERT INTO bodies (message_id, text, html, attachments_json) SELECT c.id, b.text, b.html, b.attachments_json "
      "FROM bodies b JOIN messages m ON m.id = b.message_id JOIN messages c ON c.folder_id = ?1 AND c.uid = m.uid "
      "WHERE m.folder_id = ?2",
      copy, inbox);
  EXPECT_EQ(rows_of("m.folder_id = " + std::to_string(copy)), want);
  EXPECT_EQ(notes_left(), 0);

  // The same answers from the index, and its own consistency check passes.
  for (const char* query : {"zanzibar", "alpha", "body:again", "people:ann", "quoted", "delegation", "beta"}) {
    EXPECT_EQ(sql_value<std::int64_t>(store,
                                      "SELECT COUNT(*) FROM search_index s JOIN messages m ON m.id = s.rowid "
                                      "WHERE search_index MATCH ?1 AND m.folder_id = ?2",
                                      std::string(query), inbox),
              sql_value<std::int64_t>(store,
                                      "SELECT COUNT(*) FROM search_index s JOIN messages m ON m.id = s.rowid "
                                      "WHERE search_index MATCH ?1 AND m.folder_id = ?2",
                                      std::string(query), copy))
        << query;
  }
  sql(store, "INSERT INTO search_index (search_index) VALUES ('integrity-check')");
}

// A batch that fails part way rolls its notes and mark back with its rows: the next write outside
// a batch is indexed at once, and the next batch starts clean.
TEST_F(SearchBatchTest, AFailedBatchLeavesNoMarkBehind) {
  ASSERT_TRUE(store::insert_new_mail(store, account, inbox, std::vector{mail({.uid = 1, .id = "a@m", .subject = "One"}),
                                                                        mail({.uid = 2, .id = "b@m", .subject = "Two"})}));
  sql(store, "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF snippet ON main.messages WHEN new.snippet LIKE '%second%' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(store::save_bodies_by_uid(store, inbox, std::vector{fetched(1, "first words"), fetched(2, "second words")}));
  EXPECT_EQ(notes_left(), 0);
  EXPECT_EQ(rows_of("1"), (std::vector<SearchRow>{{"One", "   ", ""}, {"Two", "   ", ""}}));

  testing::add_message(store, {.folder_id = inbox, .uid = 3, .subject = "Three"});
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM search_index WHERE search_index MATCH 'three'"), 1);
  sql(store, "DROP TRIGGER temp.refuse");
  ASSERT_TRUE(store::save_bodies_by_uid(store, inbox, std::vector{fetched(1, "first words"), fetched(2, "second words")}));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM search_index WHERE search_index MATCH 'words'"), 2);
  EXPECT_EQ(notes_left(), 0);
}

// The message with this uid in the inbox, its body saved with its words noted (the answer's
// save) and nothing after it: what a program that ended before its indexing leaves.
struct NotedBodyTest : SearchBatchTest {
  std::int64_t noted(std::uint32_t uid, std::string text) {
    const auto id = sql_value<std::int64_t>(store, "SELECT id FROM messages WHERE folder_id = ?1 AND uid = ?2", inbox,
                                            static_cast<std::int64_t>(uid));
    Body body;
    body.text = std::move(text);
    EXPECT_TRUE(store::save_body_noted(store, id, body, derived::of_body(body)));
    return id;
  }
  // How many messages each index finds by `word` in its body column: all words, own words.
  std::pair<std::int64_t, std::int64_t> found(const std::string& word) {
    return {sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM search_index WHERE search_index MATCH ?1", "body:" + word),
            sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM search_index_own WHERE search_index_own MATCH ?1",
                                    "own:" + word)};
  }
  std::int64_t notes() { return sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM search_later WHERE people IS NULL"); }

  void SetUp() override {
    ASSERT_TRUE(store::insert_new_mail(store, account, inbox,
                                       std::vector{mail({.uid = 1, .id = "a@m", .subject = "One"}),
                                                   mail({.uid = 2, .id = "b@m", .subject = "Two"}),
                                                   mail({.uid = 3, .id = "c@m", .subject = "Three"})}));
  }
};

// Saved and committed with its preview, the body is found by neither index until its words are
// indexed; then by both (the quoted line by the whole-body index only), with no note left.
TEST_F(NotedBodyTest, ANotedBodyIsFoundOnceItsWordsAreIndexed) {
  const std::int64_t id = noted(1, "zephyr figures attached\n> ancient history");
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT has_body FROM messages WHERE id = ?1", id), 1);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT snippet LIKE 'zephyr figures%' FROM messages WHERE id = ?1", id), 1);
  EXPECT_EQ(found("zephyr"), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  EXPECT_EQ(notes(), 1);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM search_batch"), 0);

  auto indexed = store::index_noted_bodies(*store.db());
  ASSERT_TRUE(indexed) << indexed.error().message();
  EXPECT_TRUE(*indexed);
  EXPECT_EQ(found("zephyr"), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  EXPECT_EQ(found("ancient"), (std::pair<std::int64_t, std::int64_t>{1, 0}));
  EXPECT_EQ(notes_left(), 0);
  // Nothing noted: nothing done.
  indexed = store::index_noted_bodies(*store.db());
  ASSERT_TRUE(indexed);
  EXPECT_FALSE(*indexed);
  sql(store, "INSERT INTO search_index (search_index) VALUES ('integrity-check')");
  sql(store, "INSERT INTO search_index_own (search_index_own) VALUES ('integrity-check')");
}

// Notes whose indexing never ran (the program ended after the save's commit) are taken by
// whichever comes next: the next indexing step, or a sync batch's end (here one that saves
// another message's body), every note at once.
TEST_F(NotedBodyTest, NotesLeftByAnEndedProgramAreTakenByTheNextStep) {
  const std::function<void()> takers[] = {
      [&] { ASSERT_TRUE(store::index_noted_bodies(*store.db())); },
      [&] { ASSERT_TRUE(store::save_bodies_by_uid(store, inbox, std::vector{fetched(3, "batch words")})); },
  };
  for (std::size_t i = 0; i < std::size(takers); ++i) {
    SCOPED_TRACE(i);
    noted(1, "first" + std::to_string(i) + " words");
    noted(2, "second" + std::to_string(i) + " words");
    EXPECT_EQ(notes(), 2);
    takers[i]();
    EXPECT_EQ(found("first" + std::to_string(i)), (std::pair<std::int64_t, std::int64_t>{1, 1}));
    EXPECT_EQ(found("second" + std::to_string(i)), (std::pair<std::int64_t, std::int64_t>{1, 1}));
    EXPECT_EQ(notes_left(), 0);
  }
  EXPECT_EQ(found("batch"), (std::pair<std::int64_t, std::int64_t>{1, 1}));
}

}  // namespace
}  // namespace velmio
