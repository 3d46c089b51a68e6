// The own-words search index against the check it replaces: for every query of a table
// (the benchmark's words and a hostile quoting set), the messages one index query finds are the
// messages the body-reading check accepted among the whole-body candidates, on the same store,
// whether the mail was indexed at once, in a sync batch, or by the migration that added the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "search/search.h"
#include "store/search.h"
#include "store/facts.h"
#include "store/search_batch.h"
#include "store/store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::rows_matching;


struct Mail {
  std::string subject;
  std::optional<std::string> text;  // the stored body's text; none: no body stored
  std::string from_name = "Ann";
};

// Each one its own conversation. The bodies put the asked words in the writer's own text, in
// quoted history only, or both, in the shapes replies take.
const std::vector<Mail>& mails() {
  static const std::vector<Mail> all = {
      {"plans", "The meeting is at ten.\nBudget review after lunch."},
      {"Re: plans", "Fine by me.\n\nOn Mon, Ann wrote:\n> The meeting is at ten.\n> Budget review after lunch."},
      {"Re: plans", "> The meeting is at ten.\nI cannot come to the meeting.\n> Budget review after lunch.\nSkip it."},
      {"Re: trip", "Booked.\n>> zanzibar in may\n> zanzibar it is"},
      {"Re: trip", "   > zanzibar, again\n   sounds good"},
      {"Re: trip", "> only quotes here\n> zanzibar meeting"},
      // The phrase's words meet only once the quoted line between them is left out.
      {"Re: money", "we need a budget\n> what about it\nreview soon"},
      // The quote holds the phrase, the own text only a longer last word.
      {"Re: money", "> budget review\nbudget reviews are late"},
      {"Re: money", "budget, review: both\r\n> budget review\r\n"},
      {"Fw: notes", "see below\n-----Original Message-----\nFrom: Bo\nmeeting notes attached"},
      {"Re: notes", "answer first\nOn Tue, Bo wrote:\nthe meeting notes"},
      {"rescheduled", "We rescheduled it."},
      {"Re: dates", "scheduling is hard\n> schedule attached"},
      {"Café", "Le café rénové ouvre.\n> Le cafe renove"},
      {"Re: mail", "send an e-mail\n> e-mail me"},
      {"Re: mail", "> e-mail\nmail e"},
      {"東京の会議", "> 東京で会いましょう\n了解です"},
      {"Re: 会議", "大阪です\n> 東京"},
      {"meeting room booked", "> nothing else"},
      {"hello", "> zanzibar", "Zanzibar Meeting Room"},
      {"no body yet meeting", std::nullopt},
      {"Re: html only", std::nullopt},
      {"Re: quoted", "> \"budget\" review"},
  };
  return all;
}

SearchFilters words(std::vector<std::string> w) {
  SearchFilters f;
  f.words = std::move(w);
  return f;
}

SearchFilters similar(std::vector<std::string> w) {
  SearchFilters f;
  f.similar = std::move(w);
  return f;
}

std::vector<SearchFilters> queries() {
  return {
      // the benchmark's queries
      words({"meeting"}), words({"zanzibar"}), words({"budget", "review"}), words({"schedul"}),
      // phrases, punctuation, accents, alternatives, history markers, substrings
      words({"budget review"}), words({"\"budget\" review"}), words({"budget revi"}), words({"e-mail"}),
      words({"mail e"}), words({"cafe renov"}), words({"CAFÉ"}), similar({"zanzibar", "schedule"}),
      words({"meeting", "budget review"}), words({"notes"}), words({"wrote"}), words({"original"}),
      words({"lunch"}), words({"東京"}), words({"会議"}), words({"room"}), words({"reviews"}),
      // prefixes of two and three letters, which the whole-body index keeps prefix entries for
      // and the own-words index finds among its sorted words
      words({"me"}), words({"zan"}), words({"bu"}), words({"budget re"}), similar({"sc", "caf"}),
  };
}

std::string shown(const SearchFilters& f) {
  std::string out;
  for (const auto& w : f.words) out += "[" + w + "]";
  for (const auto& w : f.similar) out += "{" + w + "}";
  return out;
}

// The body-reading check the own-words index replaces, as the search walk ran it: the whole-body
// candidates, each tested on its subject and people (as indexed) and its body text without quotes
// (the preview when it has no body text).
std::set<std::int64_t> checked_by_reading(const Store& store, const SearchFilters& f) {
  std::set<std::int64_t> out;
  const auto whole = search::index_query(f);
  if (!whole) return out;
  const auto candidates = rows_matching(store, "search_index", *whole);
  auto conn = store.db();
  for (std::int64_t id : candidates) {
    auto st = conn->prepare(
        "SELECT s.subject, s.people, b.text, m.snippet FROM search_index s JOIN messages m ON m.id = s.rowid "
        "LEFT JOIN bodies b ON b.message_id = s.rowid WHERE s.rowid = ?1");
    if (!st) {
      ADD_FAILURE() << st.error().message();
      continue;
    }
    st->bind(1, id);
    auto row = st->one([](db::Row& r) {
      const auto text = r.opt_text(2);
      return std::tuple{r.text(0), r.text(1), text ? text::without_quotes(*text) : r.text(3)};
    });
    if (!row) {
      ADD_FAILURE() << row.error().message();
      continue;
    }
    const auto& [subject, people, own] = *row;
    const bool similar = f.similar.empty() || std::any_of(f.similar.begin(), f.similar.end(), [&](const std::string& t) {
                           return search::matches_exactly(std::span(&t, 1), subject, people, own);
                         });
    if (search::matches_exactly(f.words, subject, people, own) && similar) out.insert(id);
  }
  return out;
}

// The same through the indexes alone: the own-words index, and the whole body for longer terms.
std::set<std::int64_t> found_by_index(const Store& store, const SearchFilters& f) {
  std::set<std::int64_t> out = rows_matching(store, "search_index_own", *search::own_words_query(f));
  if (search::own_words_alone(f)) return out;
  const auto whole = rows_matching(store, "search_index", *search::index_query(f));
  std::erase_if(out, [&](std::int64_t id) { return !whole.contains(id); });
  return out;
}

// Every query answers the same messages both ways, and the store's count and list agree with
// the body-reading answer (each mail is a conversation of its own). Terms the index cannot
// answer (a CJK substring), and bodies whose own words are not indexed yet, keep the reading check.
void expect_same_answers(const Store& store, bool indexed = true) {
  for (const auto& f : queries()) {
    SCOPED_TRACE(shown(f));
    const auto by_reading = checked_by_reading(store, f);
    const auto expression = search::own_words_query(f);
    const bool substring = shown(f).find("東京") != std::string::npos || shown(f).find("会議") != std::string::npos;
    EXPECT_EQ(expression.has_value(), !substring);
    if (expression && indexed) {
      EXPECT_EQ(found_by_index(store, f), by_reading);
    }
    auto counted = store::count_threads(store, f, {}, true);
    ASSERT_TRUE(counted) << counted.error().message();
    EXPECT_EQ(*counted, static_cast<std::int64_t>(by_reading.size()));
    auto listed = store::search_threads(store, f, {}, 1000, true);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->threads.size(), by_reading.size());
  }
}

// How the bodies are written: in one search batch, each saved as the program saves one, or by
// another writer of the file, which leaves their own words to be indexed later.
enum class Way { Batch, AtOnce, Later };

// Writes every mail through `conn` into one account's inbox.
void put_all(db::Connection& conn, Way way) {
  const bool batch = way == Way::Batch;
  ASSERT_TRUE(conn.exec(
      "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username) "
      "VALUES (1, 'me@example.com', 'Me', 'imap.example.com', 993, 'tls', 'me');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox')"));
  std::optional<db::Transaction> tx;
  if (batch) {
    auto began = conn.begin();
    ASSERT_TRUE(began);
    tx.emplace(std::move(*began));
    ASSERT_TRUE(store::begin_search_batch(conn));
  }
  std::int64_t uid = 0;
  for (const Mail& m : mails()) {
    ++uid;
    auto done = conn.execute(
        "INSERT INTO messages (account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json, cc_json, "
        "date, seen, flagged, size, auth, screened, rule_done, body_tries, snippet) VALUES (1, 1, ?1, 't' || ?1, ?2, ?3, "
        "'ann@example.com', '[]', '[]', 1767225600 + ?1, 1, 0, 1000, 'none', 0, 1, 0, ?2)",
        uid, m.subject, m.from_name);
    ASSERT_TRUE(done) << done.error().message();
    const std::int64_t id = conn.last_insert_rowid();
    if (m.text) {
      ASSERT_TRUE(conn.execute(
          "INSERT INTO bodies (message_id, text, html, attachments_json) VALUES (?1, ?2, NULL, '[]')", id, *m.text));
    } else if (m.subject == "Re: html only") {
      ASSERT_TRUE(conn.execute(
          "INSERT INTO bodies (message_id, text, html, attachments_json) VALUES (?1, NULL, ?2, '[]')", id,
          std::string("<p>meeting</p><blockquote>zanzibar</blockquote>")));
    }
    if (way == Way::AtOnce) {
      ASSERT_TRUE(store::index_own_words(conn));
    }
  }
  if (batch) {
    ASSERT_TRUE(store::end_search_batch(conn));
    ASSERT_TRUE(tx->commit());
  }
}

// Bodies with text hold their own words; a body without text and a message without a body hold
// what the search index's body column holds, as the check then read only the subject, people and
// preview. Subject and people are the search index's.
void expect_own_index(const Store& store) {
  auto conn = store.db();
  auto wrong = conn->scalar<std::int64_t>(
      "SELECT COUNT(*) FROM search_index s JOIN search_index_own o ON o.rowid = s.rowid "
      "LEFT JOIN bodies b ON b.message_id = s.rowid "
      "WHERE o.own IS NOT CASE WHEN b.text IS NULL THEN s.body ELSE own_text(b.text) END "
      "OR o.subject IS NOT s.subject OR o.people IS NOT s.people");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(*wrong, 0);
  EXPECT_EQ(conn->scalar<std::int64_t>("SELECT COUNT(*) FROM search_index_own"),
            conn->scalar<std::int64_t>("SELECT COUNT(*) FROM search_index"));
}

// An earlier store's own-words rows moved to the new index, as the program does after opening.
void move_all(const Store& store) {
  auto moved = store::move_some_own_words(store, 5, std::chrono::minutes(1));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_TRUE(moved->done());
}

TEST(StoreSearchOwnWords, IndexAnswersAsTheBodyCheckDid) {
  for (Way way : {Way::AtOnce, Way::Batch, Way::Later}) {
    SCOPED_TRACE(way == Way::Batch ? "indexed in a batch" : way == Way::AtOnce ? "indexed at once" : "left for later");
    Store store = testing::open_store();
    put_all(*store.db(), way);
    const auto waiting = store.db()->scalar<std::int64_t>("SELECT COUNT(*) FROM search_own_todo");
    EXPECT_EQ(waiting, way == Way::Later ? 22 : 0) << "every body";
    expect_same_answers(store, way != Way::Later);
    testing::expect_invariants(store);
    // The program's next body save indexes what was left, and the index then answers alone.
    ASSERT_TRUE(store::index_own_words(*store.db()));
    expect_own_index(store);
    expect_same_answers(store);
  }
}

TEST(StoreSearchOwnWords, IndexHoldsTheTextWithoutQuotes) {
  Store store = testing::open_store();
  put_all(*store.db(), Way::AtOnce);
  expect_own_index(store);
  auto conn = store.db();
  EXPECT_EQ(conn->scalar<std::string>("SELECT own_text(?1)", std::string("mine\nOn Mon, A wrote:\n> theirs")), "mine");
  EXPECT_EQ(conn->scalar<std::string>("SELECT own_text(NULL)"), "");
}

// A store written before the own-words index existed, with the oldest stores' preview in the body column
// of a message without a body: opening it fills the index, and every answer stays the same.
TEST(StoreSearchOwnWords, MigrationFillsTheIndex) {
  testing::TempDir dir;
  const auto path = dir / "mail.db";
  constexpr int kBeforeOwnWords = 51;  // batch 52 made the own-words index
  {
    auto c = db::Connection::open(path.string(), db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(c);
    for (int i = 0; i < kBeforeOwnWords; ++i) ASSERT_TRUE(c->exec(store::batches()[i])) << "batch " << i + 1;
    ASSERT_TRUE(c->exec("PRAGMA user_version = " + std::to_string(kBeforeOwnWords)));
    put_all(*c, Way::Later);  // a batch's indexing step is today's, which writes the new index
    ASSERT_TRUE(c->exec("UPDATE search_index SET body = 'no body yet meeting, zanzibar preview' "
                        "WHERE rowid = (SELECT id FROM messages WHERE subject = 'no body yet meeting')"));
    ASSERT_TRUE(c->exec("UPDATE messages SET snippet = 'no body yet meeting, zanzibar preview' "
                        "WHERE subject = 'no body yet meeting'"));
  }
  auto opened = Store::open(path);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->db()->scalar<std::int64_t>("PRAGMA user_version"), store::kSchemaVersion);
  EXPECT_EQ(opened->db()->scalar<std::int64_t>("SELECT v FROM search_index_own_config WHERE k = 'automerge'"), 0)
        << "merged after syncs, not as it is written";
  EXPECT_EQ(opened->db()->scalar<std::int64_t>("SELECT COUNT(*) FROM search_own_todo"), 0);
  move_all(*opened);
  expect_own_index(*opened);
  expect_same_answers(*opened);
  EXPECT_EQ(found_by_index(*opened, words({"preview"})).size(), 1u);
  testing::expect_invariants(*opened);
}

// A store of the schema before the own-words index lost most prefix entries and its column sizes, one
// body still waiting for its own words. Opening it only sets the new index beside the old one;
// the rows move in small steps afterwards, and searches answer as before at every point: before
// the first step, halfway (with a message deleted, a body saved and the program closed in
// between) and after the last, which leaves only the new index.
TEST(StoreSearchOwnWords, MigrationMovesTheIndexInSteps) {
  testing::TempDir dir;
  const auto path = dir / "mail.db";
  constexpr int kBeforeLean = 55;  // batch 56 set the leaner index beside the old one
  std::int64_t waiting_id = 0;
  {
    auto c = db::Connection::open(path.string(), db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(c);
    for (int i = 0; i < kBeforeLean; ++i) ASSERT_TRUE(c->exec(store::batches()[i])) << "batch " << i + 1;
    ASSERT_TRUE(c->exec("PRAGMA user_version = " + std::to_string(kBeforeLean)));
    put_all(*c, Way::Batch);
    // Another writer of the file saved this body: its own words are not indexed yet.
    waiting_id = *c->scalar<std::int64_t>("SELECT id FROM messages WHERE subject = 'rescheduled'");
    ASSERT_TRUE(c->execute("DELETE FROM bodies WHERE message_id = ?1", waiting_id));
    ASSERT_TRUE(c->execute("INSERT INTO bodies (message_id, text, html, attachments_json) "
                           "VALUES (?1, 'the zanzibar meeting\n> was rescheduled', NULL, '[]')",
                           waiting_id));
    EXPECT_EQ(c->scalar<std::int64_t>("SELECT COUNT(*) FROM search_index_own_docsize"), 23);
  }
  const auto moved_through = [](const Store& store) {
    auto conn = store.db();
    auto through = store::own_words_moved_through(*conn);
    EXPECT_TRUE(through);
    return through ? *through : std::nullopt;
  };
  std::int64_t last_row = 0;
  {
    auto opened = Store::open(path);
    ASSERT_TRUE(opened) << opened.error().message();
    {
      auto conn = opened->db();
      EXPECT_EQ(conn->scalar<std::int64_t>("PRAGMA user_version"), store::kSchemaVersion);
      EXPECT_EQ(conn->scalar<std::int64_t>("SELECT COUNT(*) FROM search_index_own"), 0);
      EXPECT_EQ(conn->scalar<std::int64_t>("SELECT COUNT(*) FROM search_index_own_old"), 23);
      EXPECT_EQ(conn->scalar<std::int64_t>("SELECT COUNT(*) FROM search_own_todo"), 0) << "indexed where it was";
      last_row = *conn->scalar<std::int64_t>("SELECT MAX(rowid) FROM search_index_own_old");
    }
    EXPECT_EQ(moved_through(*opened), 0);
    expect_same_answers(*opened, false);
    testing::expect_invariants(*opened);

    auto step = store::move_own_words(*opened->db(), 10);
    ASSERT_TRUE(step) << step.error().message();
    EXPECT_FALSE(step->done());
    EXPECT_EQ(step->last, last_row);
    EXPECT_EQ(moved_through(*opened), step->through);
    expect_same_answers(*opened, false);
    testing::expect_invariants(*opened);

    // Changes to rows on both sides of the move: a moved message and one not yet moved go, and a
    // body is saved again for a message not yet moved.
    auto conn = opened->db();
    ASSERT_TRUE(conn->execute("DELETE FROM messages WHERE id = (SELECT MIN(rowid) FROM search_index_own)"));
    ASSERT_TRUE(conn->execute("DELETE FROM messages WHERE id = (SELECT MAX(rowid) FROM search_index_own_old "
                              "WHERE rowid <> ?1)",
                              waiting_id));
    ASSERT_GT(waiting_id, step->through);
    ASSERT_TRUE(conn->execute("DELETE FROM bodies WHERE message_id = ?1", waiting_id));
    ASSERT_TRUE(conn->execute("INSERT INTO bodies (message_id, text, html, attachments_json) "
                              "VALUES (?1, 'a new plan: lunch in zanzibar\n> was rescheduled', NULL, '[]')",
                              waiting_id));
    ASSERT_TRUE(store::index_own_words(*conn));
  }
  // The program closed halfway: the next opening carries on where the move stood.
  auto opened = Store::open(path);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_LT(moved_through(*opened).value_or(0), last_row);
  EXPECT_TRUE(moved_through(*opened).value_or(0) > 0);
  expect_same_answers(*opened, false);
  testing::expect_invariants(*opened);
  move_all(*opened);
  EXPECT_EQ(moved_through(*opened), std::nullopt);
  {
    auto conn = opened->db();
    const auto declared = conn->scalar<std::string>("SELECT sql FROM sqlite_master WHERE name = 'search_index_own'");
    ASSERT_TRUE(declared);
    EXPECT_NE(declared->find("prefix = '2',"), std::string::npos) << *declared;
    EXPECT_NE(declared->find("columnsize = 0"), std::string::npos) << *declared;
    EXPECT_EQ(conn->scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'search_index_own%'"), 5)
        << "the index and its data, idx, content and config tables, no leftovers";
    EXPECT_EQ(conn->scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%own_old%'"), 0)
        << "the old index, its trigger and the tables it left to empty";
    EXPECT_EQ(conn->scalar<std::int64_t>("SELECT v FROM search_index_own_config WHERE k = 'automerge'"), 0)
        << "merged after syncs, not as it is written";
    EXPECT_EQ(conn->scalar<std::int64_t>("SELECT COUNT(*) FROM search_index_own"), 21);
  }
  expect_own_index(*opened);
  expect_same_answers(*opened);
  EXPECT_TRUE(found_by_index(*opened, words({"lunch"})).contains(waiting_id)) << "the body saved during the move";
  EXPECT_FALSE(found_by_index(*opened, words({"meeting"})).contains(waiting_id)) << "its earlier own words went";
  testing::expect_invariants(*opened);
  {
    // The triggers that keep it in step came back with it.
    auto conn = opened->db();
    ASSERT_TRUE(conn->execute("DELETE FROM messages WHERE id = ?1", waiting_id));
    EXPECT_EQ(conn->scalar<std::int64_t>("SELECT COUNT(*) FROM search_index_own"), 20);
  }
  testing::expect_invariants(*opened);
}

// What the screen shows of a move: the messages moved of all that move, counted on the messages,
// and nothing once the last row has moved (nor on a new store).
TEST(StoreSearchOwnWords, MoveProgressCountsTheMessagesMoved) {
  testing::TempDir dir;
  const auto path = dir / "mail.db";
  {
    auto c = db::Connection::open(path.string(), db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(c);
    for (int i = 0; i < 55; ++i) ASSERT_TRUE(c->exec(store::batches()[i])) << "batch " << i + 1;
    ASSERT_TRUE(c->exec("PRAGMA user_version = 55"));
    put_all(*c, Way::Batch);
  }
  auto opened = Store::open(path);
  ASSERT_TRUE(opened) << opened.error().message();
  const auto progress = [&] {
    auto p = store::own_words_progress(*opened->reading_db());
    EXPECT_TRUE(p) << p.error().message();
    return p && *p ? std::optional(std::pair{(*p)->done, (*p)->total}) : std::nullopt;
  };
  EXPECT_EQ(progress(), std::pair(std::int64_t{0}, std::int64_t{23}));
  ASSERT_TRUE(store::move_own_words(*opened->db(), 10));
  EXPECT_EQ(progress(), std::pair(std::int64_t{10}, std::int64_t{23}));
  move_all(*opened);
  EXPECT_EQ(progress(), std::nullopt);
  Store fresh = testing::open_store();
  auto none = store::own_words_progress(*fresh.reading_db());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A new store has nothing to move: it opens with the new index alone.
TEST(StoreSearchOwnWords, NewStoreHasNothingToMove) {
  Store store = testing::open_store();
  auto conn = store.db();
  EXPECT_EQ(store::own_words_moved_through(*conn).value_or(std::optional<std::int64_t>(-1)), std::nullopt);
  EXPECT_EQ(conn->scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%own_old%'"), 0);
}

}  // namespace
}  // namespace velmio
