// Stored-mail search against an in-memory store: the candidate query, the own-words check, the
// per-conversation walk with the caller's filter, the Trash/Junk count and the best-match order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "store/search.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::sql;

constexpr std::int64_t kT = 1'767'225'600;

struct Mail {
  std::string folder;  // role of the folder it lies in
  std::string thread;
  std::string subject;
  std::optional<std::string> body;  // stored body text
  std::optional<std::string> rfc_id = std::nullopt;
  std::string from_name = "Ann";
  std::string from_addr = "ann@example.com";
  bool is_draft = false;
  std::string attachments = "[]";
  bool seen = true;
};

class SearchWorld {
 public:
  SearchWorld() : store_(testing::open_store()) {
    account_ = add_account(store_);
    for (const char* role : {"inbox", "archive", "trash", "junk", "drafts"}) {
      folders_[role] = add_folder(store_, account_, role, role);
    }
  }
  ~SearchWorld() {
    if (check_invariants_) testing::expect_invariants(store_);
  }
  SearchWorld(const SearchWorld&) = delete;
  SearchWorld& operator=(const SearchWorld&) = delete;
  // For a test that leaves its store against the rules on purpose; say why at the call.
  void skip_invariants() { check_invariants_ = false; }
  // Adds mail oldest first: each one a minute after the one before, except that copies of one mail
  // (the same Message-ID) carry the first copy's date.
  std::int64_t put(const Mail& m) {
    MessageRow row;
    row.folder_id = folders_.at(m.folder);
    row.uid = ++uid_;
    row.rfc_id = m.rfc_id;
    row.thread_id = m.thread;
    row.subject = m.subject;
    row.from_name = m.from_name;
    row.from_addr = m.from_addr;
    row.date = m.rfc_id ? dates_.try_emplace(*m.rfc_id, kT + 60 * uid_).first->second : kT + 60 * uid_;
    row.seen = m.seen;
    const std::int64_t id = add_message(store_, row);
    if (m.is_draft) sql(store_, "UPDATE messages SET is_draft = 1 WHERE id = ?1", id);
    if (m.body) {
      sql(store_, "INSERT INTO bodies (message_id, text, html, attachments_json) VALUES (?1, ?2, NULL, ?3)", id,
          *m.body, m.attachments);
    }
    return id;
  }
  const Store& store() const { return store_; }
  std::int64_t folder(const std::string& role) const { return folders_.at(role); }

 private:
  Store store_;
  std::int64_t account_ = 0;
  bool check_invariants_ = true;
  std::map<std::string, std::int64_t> folders_;
  std::map<std::string, std::int64_t> dates_;  // by Message-ID
  std::uint32_t uid_ = 0;
};

std::vector<std::string> ids_of(const store::SearchResult& r) {
  std::vector<std::string> out;
  for (const auto& s : r.threads) out.push_back(s.thread_id + (s.best_match ? "*" : ""));
  return out;
}

SearchFilters words(std::vector<std::string> w) {
  SearchFilters f;
  f.words = std::move(w);
  return f;
}

TEST(StoreSearch, CaseTable) {
  SearchWorld w;
  w.put({"inbox", "cafe", "Café plans", "see you there"});
  w.put({"inbox", "lunch", "Re: lunch", "sounds good\n\nOn Monday Bob wrote:\n> pizza tomorrow?"});
  w.put({"trash", "party", "pizza party", "bring drinks"});
  w.put({"inbox", "under", "status", "all done", std::nullopt, "Bo_b", "bo_b@example.com"});
  w.put({"inbox", "copy", "your invoice", "paid", "r5"});
  w.put({"archive", "copy", "your invoice", "paid", "r5"});
  w.put({"drafts", "draft", "invoice draft", "unsent", std::nullopt, "Me", "me@example.com", true});
  w.put({"junk", "scam", "lunch winner", "claim now"});
  w.put({"inbox", "files", "report attached", "see file", std::nullopt, "Ann", "ann@example.com", false,
         R"([{"name":"a.pdf","mime":"application/pdf","size":1,"inline":false}])"});

  SearchFilters only_account;
  only_account.account = 1;
  SearchFilters only_bin;
  only_bin.include_bin = true;
  SearchFilters punct = words({"!!!", "--"});
  SearchFilters from_underscore;
  from_underscore.from = {"o_b"};
  SearchFilters from_percent;
  from_percent.from = {"%"};
  SearchFilters with_underscore;
  with_underscore.with = {"_"};
  SearchFilters pizza_bin = words({"pizza"});
  pizza_bin.include_bin = true;
  SearchFilters in_drafts = words({"invoice"});
  in_drafts.folder = "drafts";
  SearchFilters attachments;
  attachments.has_attachment = true;
  SearchFilters similar;
  similar.similar = {"plans", "nothing-here"};
  SearchFilters after_before;
  after_before.after = kT + 60 * 2;
  after_before.before = kT + 60 * 4;

  struct Case {
    const char* name;
    SearchFilters filters;
    bool conversations;
    std::int64_t limit;
    std::vector<std::string> want;
    std::int64_t in_bin;
  };
  const std::vector<Case> cases = {
      {"nothing set", SearchFilters{}, true, 10, {}, 0},
      {"account alone is no search", only_account, true, 10, {}, 0},
      {"include_bin alone is no search", only_bin, true, 10, {}, 0},
      {"punctuation lists the newest mail outside the bin", punct, true, 3, {"files", "copy", "under"}, 2},
      {"prefix and accents", words({"cafe"}), true, 10, {"cafe"}, 0},
      {"prefix of a word", words({"caf"}), true, 10, {"cafe"}, 0},
      {"quoted history does not match", words({"pizza"}), true, 10, {}, 1},
      {"subject word matches", words({"lunch"}), true, 10, {"lunch"}, 1},
      {"include_bin searches trash", pizza_bin, true, 10, {"party"}, 0},
      {"underscore is literal in from", from_underscore, true, 10, {"under"}, 0},
      {"percent is literal in from", from_percent, true, 10, {}, 0},
      {"underscore is literal in with", with_underscore, true, 10, {"under"}, 0},
      // The copies share their date; of equal dates the lower id (the inbox copy) comes first.
      {"copies give one result", words({"invoice"}), false, 10, {"msg:5"}, 0},
      {"drafts folder holds draft rows", in_drafts, true, 10, {"draft"}, 0},
      {"attachments", attachments, true, 10, {"files"}, 0},
      {"one similar word is enough", similar, true, 10, {"cafe"}, 0},
      // uids 2 (lunch) and 3 (party, in the trash) lie in the range; the trash one only counts.
      {"after is inclusive, before exclusive", after_before, true, 10, {"lunch"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ok(store::search_threads(w.store(), c.filters, {}, c.limit, c.conversations));
    EXPECT_EQ(ids_of(r), c.want);
    EXPECT_EQ(r.in_bin, c.in_bin);
  }
}

// Recipients are searched by their names and addresses: the key names of the stored lists
// ("name", "address") match nothing, as words, prefixes or To/With filters.
TEST(StoreSearch, PeopleAreNamesAndAddressesNotJsonKeys) {
  SearchWorld w;
  // Stored with their lists, so the insert trigger indexes them as sync stores mail.
  const auto put = [&](std::int64_t uid, const std::string& thread, const std::string& subject,
                       const std::string& to_json, const std::string& cc_json) {
    sql(w.store(),
        "INSERT INTO messages (account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json, cc_json, "
        "date, seen, flagged, size) SELECT account_id, id, ?2, ?3, ?4, 'Ann', 'ann@example.com', ?5, ?6, ?7, 1, 0, 1 "
        "FROM folders WHERE id = ?1",
        w.folder("inbox"), uid, thread, subject, to_json, cc_json, kT + uid);
  };
  put(1, "to_bo", "Weekly", R"([{"name":"Bo Berg","address":"bo@x.test"}])", R"([{"name":"Cy","address":"cy@y.test"}])");
  put(2, "note", "Address book, name tags", "[]", "[]");
  put(3, "odd", "Odd list", R"([{"name":5,"address":["q@z.test"]},"plain@z.test",{"address":"dee@z.test"}])", "[]");

  const auto to = [](std::string who) {
    SearchFilters f;
    f.to = {std::move(who)};
    return f;
  };
  const auto with = [](std::string who) {
    SearchFilters f;
    f.with = {std::move(who)};
    return f;
  };
  struct Case {
    const char* name;
    SearchFilters filters;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"address", words({"address"}), {"note"}},
      {"name", words({"name"}), {"note"}},
      {"add", words({"add"}), {"note"}},
      {"na", words({"na"}), {"note"}},
      {"a recipient's name", words({"berg"}), {"to_bo"}},
      {"a Cc name", words({"cy"}), {"to_bo"}},
      {"a bare address entry", words({"plain"}), {"odd"}},
      {"an address entry without a name", words({"dee"}), {"odd"}},
      {"to: a key name", to("name"), {}},
      {"to: a recipient", to("bo berg"), {"to_bo"}},
      {"with: a key name", with("address"), {}},
      {"with: a Cc address", with("cy@y"), {"to_bo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(ok(store::search_threads(w.store(), c.filters, {}, 10, true))), c.want);
  }
}

// A people text with a separator in it is first looked up in the index's people column, which
// folds case and accents further than LIKE does; the LIKE tests still decide, so their rules
// hold: ASCII letters in any case, other letters and accents as typed, and the text may begin
// and end inside a word.
TEST(StoreSearch, PeopleTextsKeepTheLikeRulesThroughTheIndex) {
  SearchWorld w;
  w.put({"inbox", "ann", "hello", "x", std::nullopt, "Ann Lee", "ann.lee@example.com"});
  w.put({"inbox", "elise", "hello", "x", std::nullopt, "Élise Dupont", "elise@dupont.example"});
  w.put({"inbox", "renee", "hello", "x", std::nullopt, "Renée Roy", "renee.roy@example.org"});
  const auto from = [](std::vector<std::string> who) {
    SearchFilters f;
    f.from = std::move(who);
    return f;
  };
  SearchFilters to_quote;
  to_quote.to = {"a\"b.c"};
  struct Case {
    const char* name;
    SearchFilters filters;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"begins inside a word, ASCII case ignored", from({"NN.LEE@EXAMPLE"}), {"ann"}},
      {"last word cut short", from({"lee@exa"}), {"ann"}},
      {"a name across a space", from({"n Lee"}), {"ann"}},
      {"other letters keep their case", from({"élise Dupont"}), {}},
      {"accents as typed", from({"Renee Roy"}), {}},
      {"accented text found", from({"née Roy"}), {"renee"}},
      {"one of several texts", from({"zzz.none", "ann.lee"}), {"ann"}},
      {"a text without a separator among them", from({"Élise", "zzz.none"}), {"elise"}},
      {"a quote in the text", to_quote, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(ok(store::search_threads(w.store(), c.filters, {}, 10, true))), c.want);
  }
}

// Many matches are read down the date index, few are looked up and sorted: both give mail of
// the same date in the order of its ids.
TEST(StoreSearch, EqualDatesKeepTheIdOrderWhateverTheNumberOfMatches) {
  SearchWorld w;
  sql(w.store(),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
      "INSERT INTO messages (account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json, cc_json, "
      "date, seen, flagged, size) SELECT 1, ?1, i, 'c' || i, CASE WHEN i % 50 = 7 THEN 'apple pear' ELSE 'apple' END, "
      "'Ann', 'ann@example.com', '[]', '[]', ?2, 1, 0, 1 FROM n",
      w.folder("inbox"), kT);
  std::vector<std::string> apples;
  for (int i = 1; i <= 150; ++i) apples.push_back(std::string("c").append(std::to_string(i)));
  EXPECT_EQ(ids_of(ok(store::search_threads(w.store(), words({"apple"}), {}, 200, true))), apples);
  EXPECT_EQ(ids_of(ok(store::search_threads(w.store(), words({"pear"}), {}, 200, true))),
            (std::vector<std::string>{"c7", "c57", "c107"}));
}

// The count is the length of the unlimited list: one per conversation (or mail) whose own words
// match, copies once, extra ids whatever their words, nothing from the bin unless asked.
TEST(StoreSearch, CountIsTheLengthOfTheWholeList) {
  SearchWorld w;
  w.put({"inbox", "lunch", "Re: lunch", "sounds good\n\nOn Monday Bob wrote:\n> pizza tomorrow?"});
  w.put({"inbox", "lunch", "Re: lunch", "pizza it is"});
  w.put({"inbox", "quoted", "Re: plans", "ok\n\n> pizza"});
  w.put({"trash", "party", "pizza party", "bring drinks"});
  w.put({"inbox", "copy", "pizza invoice", "paid", "r5"});
  w.put({"archive", "copy", "pizza invoice", "paid", "r5"});
  const std::int64_t extra_id = w.put({"inbox", "server", "found elsewhere", "no words"});
  SearchFilters bin = words({"pizza"});
  bin.include_bin = true;
  SearchFilters from;
  from.from = {"ann@example"};
  struct Case {
    const char* name;
    SearchFilters filters;
    std::vector<std::int64_t> extra;
    bool conversations;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"conversations", words({"pizza"}), {}, true, 2},
      {"single mails, copies once", words({"pizza"}), {}, false, 2},
      {"extra ids", words({"pizza"}), {extra_id}, true, 3},
      {"with the bin", bin, {}, true, 3},
      {"people only, the bin left out", from, {}, true, 4},
      {"nothing set", SearchFilters{}, {}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listed = ok(store::search_threads(w.store(), c.filters, c.extra, INT64_MAX, c.conversations));
    EXPECT_EQ(ok(store::count_threads(w.store(), c.filters, c.extra, c.conversations)), c.want);
    EXPECT_EQ(static_cast<std::int64_t>(listed.threads.size()), c.want);
  }
}

TEST(StoreSearch, EmptyFiltersNeverTouchTheDatabase) {
  SearchWorld w;
  // With the mail table gone every query fails, so an answer proves none ran.
  sql(w.store(), "ALTER TABLE messages RENAME TO messages_gone");
  w.skip_invariants();  // the rules read the mail table this test takes away
  SearchFilters only_account;
  only_account.account = 1;
  only_account.include_bin = true;
  auto r = store::search_threads(w.store(), only_account, {}, 10, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->threads.empty());
  EXPECT_FALSE(store::search_threads(w.store(), words({"x"}), {}, 10, true));
}

TEST(StoreSearch, BestMatchesMoveToTheFrontOnlyWhenSomeMatch) {
  SearchWorld w;
  w.put({"inbox", "a", "hello", "the invoice is attached"});
  w.put({"inbox", "b", "Your INVOICE", "thanks"});
  w.put({"inbox", "c", "news", "invoice inside"});
  EXPECT_EQ(ids_of(ok(store::search_threads(w.store(), words({"invoice"}), {}, 10, true))),
            (std::vector<std::string>{"b*", "c", "a"}));

  SearchWorld all;
  all.put({"inbox", "a", "invoice 1", ""});
  all.put({"inbox", "b", "Invoice 2", ""});
  all.put({"inbox", "c", "an invoice", ""});
  EXPECT_EQ(ids_of(ok(store::search_threads(all.store(), words({"invoice"}), {}, 10, true))),
            (std::vector<std::string>{"c", "b", "a"}));
}

TEST(StoreSearch, LimitOneStillCountsTheBin) {
  SearchWorld w;
  w.put({"trash", "t1", "budget old", ""});
  w.put({"junk", "t2", "budget spam", ""});
  w.put({"inbox", "a", "budget draft", ""});
  w.put({"inbox", "b", "budget final", ""});
  auto r = ok(store::search_threads(w.store(), words({"budget"}), {}, 1, true));
  EXPECT_EQ(ids_of(r), std::vector<std::string>{"b"});
  EXPECT_EQ(r.in_bin, 2);
}

TEST(StoreSearch, ConversationIsSeenFromItsNewestMatchingFolder) {
  SearchWorld w;
  w.put({"inbox", "t", "trip", "first"});
  w.put({"archive", "t", "trip", "second"});
  auto r = ok(store::search_threads(w.store(), words({"trip"}), {}, 10, true));
  ASSERT_EQ(r.threads.size(), 1u);
  EXPECT_EQ(r.threads[0].folder_id, w.folder("archive"));
}

TEST(StoreSearch, KeepFilterDropsWholeConversationsWithoutUsingTheLimit) {
  SearchWorld w;
  w.put({"inbox", "b", "apples", ""});
  w.put({"inbox", "a", "apples", ""});  // older match of the dropped conversation
  w.put({"inbox", "a", "apples", ""});  // its newest match
  const auto drop_a = [](const ThreadSummary& s) { return s.thread_id != "a"; };
  EXPECT_EQ(ids_of(ok(store::search_threads_where(w.store(), words({"apples"}), {}, 1, true, drop_a))),
            std::vector<std::string>{"b"});
  EXPECT_EQ(ids_of(ok(store::search_threads_where(w.store(), words({"apples"}), {}, 10, true, drop_a))),
            std::vector<std::string>{"b"});
}

TEST(StoreSearch, ExtraIdsBypassTheWords) {
  SearchWorld w;
  const auto found = w.put({"inbox", "server", "unrelated", "nothing"});
  w.put({"inbox", "local", "pears", ""});
  const std::vector<std::int64_t> extra = {found};
  EXPECT_EQ(ids_of(ok(store::search_threads(w.store(), words({"pears"}), extra, 10, true))),
            (std::vector<std::string>{"local*", "server"}));
}

TEST(StoreSearch, CandidatesAreCappedAtEightTimesTheLimitOrTwoThousand) {
  SearchWorld w;
  w.put({"inbox", "old", "zebra", ""});
  sql(w.store(),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO messages (account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json, cc_json, "
      "date, seen, flagged, size) SELECT 1, ?1, 1000 + i, 'crowd', 'zebra', 'Ann', 'ann@example.com', '[]', '[]', "
      "?2 + i, 1, 0, 1 FROM n",
      w.folder("inbox"), kT + 1'000'000);
  // Limit 2: 2,000 candidates, all of the crowded conversation; the older one is not reached.
  EXPECT_EQ(ids_of(ok(store::search_threads(w.store(), words({"zebra"}), {}, 2, true))),
            std::vector<std::string>{"crowd"});
  // Limit 300: 2,400 candidates reach it.
  EXPECT_EQ(ids_of(ok(store::search_threads(w.store(), words({"zebra"}), {}, 300, true))),
            (std::vector<std::string>{"crowd", "old"}));
}

}  // namespace
}  // namespace velmio
