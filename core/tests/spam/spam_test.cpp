// The user's word on spam on an in-memory store, the moves recorded instead of sent: marking and
// clearing (what is trained, the verdicts, the sender rows, what moves), the sender lists, the
// word snapshot, the user's own addresses and the spam report.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "newmail/context.h"
#include "newmail/priority.h"
#include "services/services.h"
#include "spam/commands.h"
#include "spam/spam.h"
#include "store/accounts.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::get_setting;
using testing::MessageRow;
using testing::put_setting;
using testing::sql;
using testing::sql_value;
using Counts = std::pair<std::int64_t, std::int64_t>;

// The moves the marking asked for, answered {"done": n}.
struct Recorder {
  // Holds copies, because the step receives a reference and a string_view that need not outlive
  // the call.
  struct Call {
    std::vector<BulkThread> threads;
    std::string to;
  };
  std::vector<Call> calls;
  // The returned function captures this, so the recorder has to outlive it. It reports every
  // thread as moved but leaves the store alone: after a mark, the message still sits in its old
  // folder there.
  spam::MoveThreads step() {
    return [this](const std::vector<BulkThread>& threads, std::string_view to) -> Result<actions::BulkDone> {
      calls.push_back({threads, std::string(to)});
      return actions::BulkDone{threads.size(), std::nullopt};
    };
  }
};

// An engine over an in-memory store: a change of the followed settings runs the vault sync, which
// sends nothing on a computer without a service account.
class SpamTest : public ::testing::Test {
 protected:
  // Runs after each test, also in the fixtures derived from this one, so a command that leaves the
  // store inconsistent fails even where the test itself checks something else.
  void TearDown() override {
    if (check_invariants_) testing::expect_invariants(store);
  }
  // For a test that leaves its store against the rules on purpose; say why at the call.
  void skip_invariants() { check_invariants_ = false; }

  // Must stay the first member. The store reference, the services, the gates and the ids below are
  // initialised from it in declaration order, and the references must not outlive it.
  Engine engine{testing::open_store(), std::make_shared<testing::MemorySecretStore>()};
  const Store& store = engine.store();
  const Services s = engine.services();
  newmail::InboxGates& gates = engine.inbox_gates();
  std::int64_t account = add_account(store, "me@example.com");
  std::int64_t inbox = add_folder(store, account, "INBOX", "inbox");
  std::int64_t junk = add_folder(store, account, "Junk", "junk");

  // One message of a conversation; its snippet is its text.
  void put(std::int64_t folder, std::uint32_t uid, std::string thread, std::string from, std::string subject,
           std::string text) {
    MessageRow row;
    row.folder_id = folder;
    row.uid = uid;
    // Built before thread is moved from on the next line. Thread "r" with uid 1 gives "r.1@x", an
    // id that a test can repeat to store the same message in a second account.
    row.rfc_id = thread + "." + std::to_string(uid) + "@x";
    row.thread_id = std::move(thread);
    row.from_addr = std::move(from);
    row.subject = std::move(subject);
    row.snippet = std::move(text);
    add_message(store, row);
  }
  BulkThread at(std::int64_t folder, std::string thread) const { return BulkThread{account, std::move(thread), folder}; }

  // "score/risk/reasons/auto_moved" of each copy of the thread, or "-" for one without a verdict.
  std::vector<std::string> verdicts(std::string_view thread) {
    std::vector<std::string> out;
    auto conn = store.db();
    // The left join keeps copies that have no verdict: joining text with NULL gives NULL, which
    // COALESCE turns into "-". Ordering by row id returns the copies in the order they were
    // stored.
    auto st = conn->prepare(
        "SELECT COALESCE(v.score || '/' || v.risk || '/' || v.reasons_json || '/' || v.auto_moved, '-') "
        "FROM messages m LEFT JOIN verdicts v ON v.message_key = m.message_key WHERE m.thread_id = ?1 ORDER BY m.id");
    st->bind(1, thread);
    for (const std::string& row : testing::ok(st->all([](db::Row& r) { return r.text(0); }))) out.push_back(row);
    return out;
  }
  Counts totals() {
    auto conn = store.db();
    // The totals share the table with the words, under a key that starts with character 1 so that
    // it differs from the plain word "total". Before any training the row doesn't exist, which
    // counts as 0 and 0.
    auto st = conn->prepare("SELECT spam, good FROM spam_words WHERE word = char(1) || 'total'");
    auto row = testing::ok(st->maybe_one([](db::Row& r) { return std::pair{r.i64(0), r.i64(1)}; }));
    return row.value_or(Counts{0, 0});
  }
  // The sender rows, "key=value" in key order.
  std::vector<std::string> sender_rows() {
    std::vector<std::string> out;
    auto conn = store.db();
    // The colon is part of each pattern, so a setting named just "safe" is not taken for a sender.
    // Rows of the screener ("screen_ok:") are not included, and in key order block comes before
    // safe and safe before sort.
    auto st = conn->prepare(
        "SELECT key || '=' || value FROM settings WHERE key LIKE 'block:%' OR key LIKE 'safe:%' OR key LIKE 'sort:%' "
        "ORDER BY key");
    for (const std::string& row : testing::ok(st->all([](db::Row& r) { return r.text(0); }))) out.push_back(row);
    return out;
  }
  // Each change notes the time; a test clears the note first to see it written again.
  void forget_change_note() { sql(store, "DELETE FROM settings WHERE key = 'settings_changed_at'"); }
  // Tells something about a command only when forget_change_note() ran just before it, as an older
  // note would still be there.
  bool change_noted() { return get_setting(store, "settings_changed_at").has_value(); }

  Recorder moves;

 private:
  bool check_invariants_ = true;
};

TEST_F(SpamTest, MarkTrainsJudgesAndListsEachOtherSender) {
  struct Case {
    const char* what;
    bool block;
    // Rows are written as "key=value", the same form sender_rows() returns.
    std::vector<std::string> rows_before;
    std::vector<std::string> rows_after;
    std::string verdict;
  };
  const std::string blocked = R"(99/2/[{"text":"You blocked this sender.","scam":false}]/1)";
  const std::string marked = R"(99/2/[{"text":"You marked this as spam.","scam":false}]/1)";
  const Case cases[] = {
      {"block: the lower-cased sender is blocked and no longer trusted", true, {"safe:sales@example.com=on"},
       {"block:sales@example.com=on"}, blocked},
      {"no block: a block already there stays", false, {"block:sales@example.com=on", "safe:sales@example.com=on"},
       {"block:sales@example.com=on"}, marked},
      {"no block, nothing listed: nothing is added", false, {}, {}, marked},
  };
  std::uint32_t uid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no sender rows. Messages and word counts are kept from case to case,
    // which is why the totals are compared with a reading taken just before the mark.
    sql(store, "DELETE FROM settings");
    for (const std::string& row : c.rows_before) {
      const auto eq = row.find('=');
      put_setting(store, row.substr(0, eq), row.substr(eq + 1));
    }
    // A new conversation for each case, as marking the same message again would train nothing. The
    // first case uses "t1" with uid 1.
    const std::string thread = "t" + std::to_string(++uid);
    put(inbox, uid, thread, "Sales@Example.COM", "Cheap pills", "Buy cheap pills today");
    const auto before = totals();
    // The recorder is shared by the cases, so calls from the previous one have to go before this
    // one's are counted.
    moves.calls.clear();

    auto done = spam::mark(s, moves.step(), {at(inbox, thread)}, c.block);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, (actions::BulkDone{1, std::nullopt}));
    EXPECT_EQ(verdicts(thread), std::vector<std::string>{c.verdict});
    EXPECT_EQ(sender_rows(), c.rows_after);
    // One message adds exactly one to the spam total and leaves the good total as it was.
    EXPECT_EQ(totals(), std::pair(before.first + 1, before.second));
    ASSERT_EQ(moves.calls.size(), 1u);
    EXPECT_EQ(moves.calls[0].to, "junk");
    // The step gets the conversation as the caller named it, still with the inbox as its folder.
    EXPECT_EQ(moves.calls[0].threads, std::vector<BulkThread>{at(inbox, thread)});
  }
  // Three cases trained one message each. "pills" stands in both the subject and the text, yet the
  // count is 3 and not 6: a word counts once per message.
  EXPECT_EQ(testing::word_counts(store, "pills"), (testing::WordCounts{3, 0}));
  EXPECT_EQ(testing::word_counts(store, "today"), (testing::WordCounts{3, 0}));
}

TEST_F(SpamTest, MarkSkipsTheUsersOwnMailButStillMovesIt) {
  // The alias is stored with a capital and the mail below uses lower case, while the account's own
  // address is varied the other way round. Both must be recognised as the user's.
  sql(store, "UPDATE accounts SET prefs_json = ?2 WHERE id = ?1", account,
      R"({"aliases": [{"name": "", "address": "Alias@Example.com"}]})");
  put(inbox, 1, "own", "ME@example.com", "Notes", "my own words");
  put(inbox, 2, "own", "alias@example.com", "Re: Notes", "more own words");
  auto done = spam::mark(s, moves.step(), {at(inbox, "own")}, true);
  ASSERT_TRUE(done) << done.error().message();
  // No verdict, no training and no block row, although block is true: otherwise users could end up
  // blocking themselves.
  EXPECT_EQ(verdicts("own"), (std::vector<std::string>{"-", "-"}));
  EXPECT_EQ(totals(), Counts(0, 0));
  EXPECT_EQ(sender_rows(), std::vector<std::string>{});
  ASSERT_EQ(moves.calls.size(), 1u);
  // Skipping applies to the judging only. The conversation as a whole still goes to Junk.
  EXPECT_EQ(moves.calls[0].threads, std::vector<BulkThread>{at(inbox, "own")});
}

TEST_F(SpamTest, MailWithoutASenderIsJudgedButListsNobody) {
  put(inbox, 1, "anon", "", "Winner", "you won a prize");
  ASSERT_TRUE(spam::mark(s, moves.step(), {at(inbox, "anon")}, true));
  // The reason follows the block flag and not a stored row, so it says "blocked" even though there
  // is no address to block.
  EXPECT_EQ(verdicts("anon"), std::vector<std::string>{R"(99/2/[{"text":"You blocked this sender.","scam":false}]/1)"});
  EXPECT_EQ(totals(), Counts(1, 0));
  // An empty sender must not leave a bare "block:" row behind.
  EXPECT_EQ(sender_rows(), std::vector<std::string>{});
  ASSERT_TRUE(spam::clear(s, gates, moves.step(), {at(inbox, "anon")}));
  EXPECT_EQ(verdicts("anon"), std::vector<std::string>{"0/0/[]/1"});
  // Clearing takes the message out of spam and counts it as good, so the totals go from 1 and 0 to
  // 0 and 1.
  EXPECT_EQ(totals(), Counts(0, 1));
  EXPECT_EQ(sender_rows(), std::vector<std::string>{});
}

TEST_F(SpamTest, MarkingAgainOrSwitchingNeverCountsTwice) {
  put(inbox, 1, "t", "spammer@example.net", "Prize", "claim your prize");
  // The second round repeats the same mark and must add nothing, so the word and the total both
  // stay at 1.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(spam::mark(s, moves.step(), {at(inbox, "t")}, false));
  EXPECT_EQ(testing::word_counts(store, "prize"), (testing::WordCounts{1, 0}));
  EXPECT_EQ(totals(), Counts(1, 0));
  // The first clear switches the message from spam to good, taking the old count back. The second
  // finds it already counted as good and changes nothing.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(spam::clear(s, gates, moves.step(), {at(inbox, "t")}));
  EXPECT_EQ(testing::word_counts(store, "prize"), (testing::WordCounts{0, 1}));
  EXPECT_EQ(totals(), Counts(0, 1));
}

TEST_F(SpamTest, ClearResetsTrustsAndMovesOnlyWhatIsInJunk) {
  struct Case {
    const char* what;
    bool in_junk;
    std::string from;
    std::vector<std::string> rows_after;
    actions::BulkDone answer;
  };
  // Every case starts with bob blocked. In the first two his own mail is cleared and the block
  // gives way to trust; in the third the mail is the user's, so bob's block has to survive.
  const Case cases[] = {
      {"an inbox conversation: trusted and reset, nothing moves", false, "Bob@Example.com",
       {"safe:bob@example.com=on"}, {0, std::nullopt}},
      {"a junk conversation: unblocked, trusted and back in the inbox", true, "Bob@Example.com",
       {"safe:bob@example.com=on"}, {1, std::nullopt}},
      {"the user's own mail: reset and trained good, no rows", true, "me@example.com",
       {"block:bob@example.com=on"}, {1, std::nullopt}},
  };
  std::uint32_t uid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sql(store, "DELETE FROM settings");
    put_setting(store, "block:bob@example.com", "on");
    const std::string thread = "c" + std::to_string(++uid);
    const std::int64_t folder = c.in_junk ? junk : inbox;
    put(folder, uid, thread, c.from, "Lunch", "lunch on friday");
    // Gives the clear something to undo. With block false the mark leaves the block row above in
    // place, and for the user's own mail it neither trains nor judges.
    ASSERT_TRUE(spam::mark(s, moves.step(), {at(folder, thread)}, false));
    // Read after the mark, so the difference below belongs to the clear alone.
    const auto before = totals();
    moves.calls.clear();

    auto done = spam::clear(s, gates, moves.step(), {at(folder, thread)});
    ASSERT_TRUE(done) << done.error().message();
    // For the inbox conversation the answer is 0: it counts what was moved, not what was reset.
    EXPECT_EQ(*done, c.answer);
    EXPECT_EQ(verdicts(thread), std::vector<std::string>{"0/0/[]/1"});
    EXPECT_EQ(sender_rows(), c.rows_after);
    // Spam the mark trained moves over to good; the user's own mail, never trained, adds to good.
    const std::int64_t was_spam = c.from == "me@example.com" ? 0 : 1;
    // Traced through the cases: 1 and 0 becomes 0 and 1, then 1 and 1 becomes 0 and 2. The user's
    // own mail starts at 0 and 2, since its mark trained nothing, and ends at 0 and 3.
    EXPECT_EQ(totals(), std::pair(before.first - was_spam, before.second + 1));
    if (c.in_junk) {
      ASSERT_EQ(moves.calls.size(), 1u);
      EXPECT_EQ(moves.calls[0].to, "inbox");
      EXPECT_EQ(moves.calls[0].threads, std::vector<BulkThread>{at(folder, thread)});
    } else {
      // With nothing in Junk the step isn't called at all, not even with an empty list.
      EXPECT_TRUE(moves.calls.empty());
    }
  }
}

TEST_F(SpamTest, FailuresBeforeTheMove) {
  put(inbox, 1, "t", "spammer@example.net", "Prize", "claim your prize");
  // An unknown account ends the mark before its conversation; the one before it is done.
  auto mark = spam::mark(s, moves.step(), {at(inbox, "t"), BulkThread{account + 7, "t", inbox}}, true);
  ASSERT_FALSE(mark);
  EXPECT_EQ(mark.error(), CoreError::not_found("account"));
  EXPECT_EQ(mark.error().message(), "Not found: account");
  // Conversations are handled in order, so the first sender's block was already stored when the
  // second one failed, and it is not taken back.
  EXPECT_EQ(sender_rows(), std::vector<std::string>{"block:spammer@example.net=on"});
  // Moving comes after all conversations have been judged, so an error among them means that none
  // is moved, not even the finished one.
  EXPECT_TRUE(moves.calls.empty());
  auto clear = spam::clear(s, gates, moves.step(), {BulkThread{account + 7, "t", inbox}});
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error(), CoreError::not_found("account"));

  // A move that fails is the answer; the verdicts stay and the snapshot is not refreshed.
  const spam::MoveThreads refused = [](const std::vector<BulkThread>&, std::string_view) -> Result<actions::BulkDone> {
    return fail(CoreError::network("Connection refused."));
  };
  auto moved = spam::mark(s, refused, {at(inbox, "t")}, false);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), CoreError::network("Connection refused."));
  // Neither this mark nor the one stopped by the unknown account got as far as writing the
  // snapshot.
  EXPECT_EQ(get_setting(store, "filter:words"), std::nullopt);

  // A failed snapshot never fails a mark or a clear: the settings table is read-only here.
  sql(store, "CREATE TRIGGER no_words BEFORE INSERT ON settings WHEN NEW.key = 'filter:words' "
             "BEGIN SELECT RAISE(ABORT, 'read-only'); END");
  EXPECT_TRUE(spam::mark(s, moves.step(), {at(inbox, "t")}, false));
  EXPECT_TRUE(spam::clear(s, gates, moves.step(), {at(inbox, "t")}));
  // ... but it is the failure of the list commands, whose row change stays.
  put_setting(store, "safe:bob@example.com", "on");
  auto unlisted = spam::unlist(s, "bob@example.com", "trusted");
  EXPECT_FALSE(unlisted);
  // The sender row is removed before the snapshot is written and is not restored when that fails,
  // so a caller who sees the error must expect the list to have changed.
  EXPECT_EQ(get_setting(store, "safe:bob@example.com"), std::nullopt);
  EXPECT_FALSE(spam::sort_sender(s, "bob@example.com", "promotions"));
  EXPECT_EQ(get_setting(store, "sort:bob@example.com"), "promotions");
  // Takes the trigger away again, so the checks in TearDown() see a store with its usual schema.
  sql(store, "DROP TRIGGER no_words");
}

TEST_F(SpamTest, SenderLists) {
  auto empty = spam::sender_lists(store);
  ASSERT_TRUE(empty);
  EXPECT_EQ(rd::write<Json>(*empty), Json::parse(R"({"blocked": [], "sorted": {}, "trusted": []})"));

  // The last three keys have no colon and must not show up in any list. amy is both blocked and
  // trusted and is expected in both, and zed is stored before amy to show that the answer is
  // sorted.
  for (const char* key : {"block:zed@example.com", "block:amy@example.com", "safe:cat@example.com",
                          "safe:amy@example.com", "blocking", "safe", "sort"})
    put_setting(store, key, "on");
  put_setting(store, "sort:news@example.com", "newsletters");
  put_setting(store, "sort:deals@example.com", "promotions");
  auto lists = spam::sender_lists(store);
  ASSERT_TRUE(lists);
  EXPECT_EQ(rd::write<Json>(*lists), Json::parse(R"({"blocked": ["amy@example.com", "zed@example.com"],
      "sorted": {"deals@example.com": "promotions", "news@example.com": "newsletters"},
      "trusted": ["amy@example.com", "cat@example.com"]})"));

  struct Case {
    const char* kind;
    const char* gone;  // the row the kind names
  };
  // The kind is the name of a list, not the prefix of its key: "trusted" removes a "safe:" row,
  // "blocked" a "block:" row and "sorted" a "sort:" row.
  for (const Case& c : {Case{"trusted", "safe:bob@example.com"}, Case{"blocked", "block:bob@example.com"},
                        Case{"sorted", "sort:bob@example.com"}}) {
    SCOPED_TRACE(c.kind);
    put_setting(store, c.gone, "on");
    forget_change_note();
    auto after = spam::unlist(s, "  Bob@Example.com ", c.kind);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(get_setting(store, c.gone), std::nullopt);
    // The answer is read after the removal. bob was added only for this turn, so the lists must
    // equal those taken before the loop.
    EXPECT_EQ(*after, *lists);
    EXPECT_TRUE(change_noted());
  }
  // Not listed: nothing to do, and no error.
  EXPECT_TRUE(spam::unlist(s, "nobody@example.com", "blocked"));

  // Kinds are matched exactly: key prefixes, another case and the empty string are all refused,
  // before any row or the change note is touched.
  for (const char* kind : {"safe", "block", "Trusted", ""}) {
    SCOPED_TRACE(kind);
    put_setting(store, "safe:bob@example.com", "on");
    forget_change_note();
    auto refused = spam::unlist(s, "bob@example.com", kind);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::bad_request());
    EXPECT_EQ(get_setting(store, "safe:bob@example.com"), "on");
    EXPECT_FALSE(change_noted());
  }
}

TEST_F(SpamTest, SortSenderRetabsAllTheSendersMail) {
  const std::int64_t other = add_account(store, "other@example.com");
  const std::int64_t other_inbox = add_folder(store, other, "INBOX", "inbox");
  put(inbox, 1, "a", "BOB@example.com", "One", "");
  put(other_inbox, 2, "b", "bob@example.com", "Two", "");
  put(inbox, 3, "c", "carol@example.com", "Three", "");
  // Stands for a message whose tab was chosen by hand. The uids differ across both accounts in
  // this test, so uid alone picks one row.
  sql(store, "UPDATE messages SET category = 'promotions', tab_chosen = 1 WHERE uid = 1");

  struct Refused {
    const char* address;
    const char* category;
  };
  // "people" and "notifications" are refused as targets, category names are case-sensitive, and a
  // blank address is refused even with a valid category.
  for (const Refused& c : {Refused{"bob@example.com", "people"}, Refused{"bob@example.com", "notifications"},
                           Refused{"bob@example.com", "General"}, Refused{"bob@example.com", ""},
                           Refused{"  ", "general"}}) {
    SCOPED_TRACE(std::string(c.address) + "/" + c.category);
    auto refused = spam::sort_sender(s, c.address, c.category);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::bad_request());
    EXPECT_EQ(sender_rows(), std::vector<std::string>{});
  }
  forget_change_note();
  // The tab at the end is trimmed like the space in front, and the stored key is lower-cased.
  auto sorted = spam::sort_sender(s, " Bob@Example.com\t", "general");
  ASSERT_TRUE(sorted) << sorted.error().message();
  EXPECT_EQ(sender_rows(), std::vector<std::string>{"sort:bob@example.com=general"});
  // Each piece is uid, category and tab_chosen run together. Message 1 gets the new category and
  // keeps its tab_chosen of 1, message 2 shows that the other account is covered, and carol's
  // message 3 is left alone.
  EXPECT_EQ(sql_value<std::string>(store, "SELECT group_concat(uid || category || COALESCE(tab_chosen, 0), ' ') FROM "
                                          "(SELECT uid, category, tab_chosen FROM messages ORDER BY uid)"),
            "1general1 2general0 3people0");
  EXPECT_TRUE(change_noted());
  // Sorting again replaces the earlier choice, also on mail that the first call already put under
  // another tab.
  ASSERT_TRUE(spam::sort_sender(s, "bob@example.com", "newsletters"));
  EXPECT_EQ(sql_value<std::string>(store, "SELECT group_concat(category, ' ') FROM "
                                          "(SELECT category FROM messages ORDER BY uid)"),
            "newsletters newsletters people");
}

TEST_F(SpamTest, TheWordSnapshotHoldsTheTotalsFirst) {
  put(inbox, 1, "s", "spammer@example.net", "Prize prize", "claim the prize now");
  put(inbox, 2, "g", "friend@example.org", "Lunch", "lunch at noon");
  ASSERT_TRUE(spam::mark(s, moves.step(), {at(inbox, "s")}, false));
  ASSERT_TRUE(spam::clear(s, gates, moves.step(), {at(inbox, "g")}));
  // The mark and the clear may have written the note already, so it is removed to test
  // filter_changed() by itself.
  forget_change_note();
  ASSERT_TRUE(spam::filter_changed(s));
  // A missing snapshot is read as JSON null, so the next line fails with a clear result instead of
  // a parse error.
  const Json words = Json::parse(get_setting(store, "filter:words").value_or("null"));
  ASSERT_TRUE(words.is_array());
  // One message was trained as spam and one as good, and their totals come before any word.
  EXPECT_EQ(words[0], (Json::array({std::string("\x01") + "total", 1, 1})));
  // Every learned word is there (fewer than the limit), each once, as [word, spam, good].
  std::map<std::string, Counts> seen;
  for (std::size_t i = 1; i < words.size(); ++i)
    seen[words[i][0].get<std::string>()] = {words[i][1].get<std::int64_t>(), words[i][2].get<std::int64_t>()};
  // The map would merge a repeated word into one entry, so equal sizes prove that no word is
  // listed twice.
  EXPECT_EQ(seen.size(), words.size() - 1);
  // One is subtracted because the totals have a row of their own in the same table.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(sql_value<std::int64_t>(store, "SELECT count(*) - 1 FROM spam_words")));
  EXPECT_EQ(seen["prize"], Counts(1, 0));
  EXPECT_EQ(seen["lunch"], Counts(0, 1));
  EXPECT_TRUE(change_noted());
}

TEST_F(SpamTest, TheUsersOwnAddresses) {
  sql(store, "UPDATE accounts SET prefs_json = ?2 WHERE id = ?1", account,
      R"({"aliases": [{"name": "", "address": "Me.Alias@Example.com"}]})");
  add_account(store, "Second@Example.org");
  // This account is never stored. Its address still has to be in the result, next to the two
  // stored accounts and the alias, all in lower case.
  Account given;
  given.email = "Given@Example.NET";
  EXPECT_EQ(newmail::my_addresses(store, given),
            (std::set<std::string>{"given@example.net", "me.alias@example.com", "me@example.com",
                                   "second@example.org"}));
  // An account list that cannot be read counts as empty: the given account's address remains.
  skip_invariants();  // the accounts table is gone for the rest of the test
  // Renaming the table makes reading the accounts fail, which takes away the alias and both stored
  // addresses.
  sql(store, "ALTER TABLE accounts RENAME TO accounts_gone");
  EXPECT_EQ(newmail::my_addresses(store, given), std::set<std::string>{"given@example.net"});
}

TEST_F(SpamTest, TheReport) {
  auto empty = spam::report(store);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(rd::write<Json>(*empty), Json::parse(R"({"mode": "trial", "would_move": [], "ai_problem": null,
      "examples": {"spam": 0, "good": 0, "needed": 20}})"));

  // The same risky message in two inboxes is one row; junk and safe mail are none.
  const std::int64_t other = add_account(store, "other@example.com");
  const std::int64_t other_inbox = add_folder(store, other, "INBOX", "inbox");
  put(inbox, 1, "r", "crook@example.net", "Your bank", "verify now");
  MessageRow copy;
  copy.folder_id = other_inbox;
  copy.uid = 1;
  // The same id that put() built for thread "r" and uid 1. It ties the two copies to one message,
  // so they share a verdict and must give one row.
  copy.rfc_id = "r.1@x";
  copy.from_addr = "crook@example.net";
  copy.subject = "Your bank";
  add_message(store, copy);
  put(junk, 2, "j", "crook@example.net", "Junk", "already junk");
  put(inbox, 3, "s", "friend@example.org", "Hi", "hello");
  // The second copy is left out of the selection on purpose: it gets its verdict through the
  // shared message key. The mail in Junk gets the same risky verdict, so only its folder can keep
  // it out of the report.
  sql(store, "INSERT INTO verdicts (message_key, score, risk, reasons_json) SELECT message_key, 85, 2, "
             "'[{\"text\": \"Looks like a bank.\", \"scam\": true}, {\"text\": \"New sender.\", \"scam\": false}]' "
             "FROM messages WHERE uid IN (1, 2) AND folder_id <> ?1 GROUP BY message_key",
      other_inbox);
  sql(store, "INSERT INTO verdicts (message_key, score, risk, reasons_json) SELECT message_key, 0, 0, '[]' "
             "FROM messages WHERE uid = 3");
  put_setting(store, "ai_last_problem", "The AI service didn't answer.");
  put_setting(store, "spam_mode", "move");
  ASSERT_TRUE(spam::mark(s, moves.step(), {at(inbox, "s")}, false));  // one spam example
  // The mark gave this message risk 2 and the recorder left it in the inbox. Setting the risk back
  // to 0 makes it safe mail again, while its training still counts as one spam example.
  sql(store, "UPDATE verdicts SET risk = 0 WHERE message_key = (SELECT message_key FROM messages WHERE uid = 3)");

  auto r = spam::report(store);
  ASSERT_TRUE(r) << r.error().message();
  const Json answer = rd::write<Json>(*r);
  EXPECT_EQ(answer["mode"], "move");
  EXPECT_EQ(answer["ai_problem"], "The AI service didn't answer.");
  // Comes from what was trained and not from the verdicts: two messages have a risky verdict here,
  // but just one was marked.
  EXPECT_EQ(answer["examples"], Json::parse(R"({"spam": 1, "good": 0, "needed": 20})"));
  ASSERT_EQ(answer["would_move"].size(), 1u) << answer.dump();
  const Json& row = answer["would_move"][0];
  EXPECT_EQ(row["from_address"], "crook@example.net");
  EXPECT_EQ(row["subject"], "Your bank");
  EXPECT_EQ(row["score"], 85);
  // Only the texts of the reasons are passed on, in their stored order and without the scam flags.
  EXPECT_EQ(row["reasons"], Json::parse(R"(["Looks like a bank.", "New sender."])"));
  // The row names a single message instead of the conversation "r" it was stored under.
  EXPECT_TRUE(row["thread_id"].get<std::string>().starts_with("msg:"));
}

TEST_F(SpamTest, ArgumentRecords) {
  // "block" may be left out; threads in both forms.
  auto mark = rd::from_text<SpamMarkArg>(R"({"threads": [[1, "t", 2], {"account_id": 3, "thread_id": "u",
                                                                         "folder_id": 4}]})");
  ASSERT_TRUE(mark);
  EXPECT_FALSE(mark->block);
  // The short form is read by position: account, thread, folder.
  EXPECT_EQ(mark->threads, (std::vector<BulkThread>{{1, "t", 2}, {3, "u", 4}}));
  // A number is not accepted for "block". The lines after it show that "threads" and "kind" must
  // be present and that "category" may not be null.
  EXPECT_FALSE(rd::from_text<SpamMarkArg>(R"({"threads": [], "block": 1})"));
  EXPECT_FALSE(rd::from_text<SpamClearArg>(R"({})"));
  EXPECT_FALSE(rd::from_text<UnlistArg>(R"({"address": "a@b"})"));
  EXPECT_FALSE(rd::from_text<SortSenderArg>(R"({"address": "a@b", "category": null})"));
}


// ---- the screener: decisions, the sender lists and one sender's conversations ----

class ScreenerTest : public SpamTest {
 protected:
  // One message; `held` puts it behind the screener.
  std::int64_t put_mail(std::int64_t folder, std::string thread, std::string from, std::int64_t date, bool held,
                        bool seen = false, std::string subject = "Hello") {
    MessageRow row;
    row.folder_id = folder;
    // Counts on across folders and accounts, so every message gets its own id, beginning with
    // "m101@x". Two calls never store copies of the same message.
    row.uid = ++uid_;
    row.rfc_id = "m" + std::to_string(uid_) + "@x";
    row.thread_id = std::move(thread);
    // Has to come before from is moved into from_addr on the next line.
    row.from_name = "Name " + from;
    row.from_addr = std::move(from);
    row.date = date;
    row.screened = held;
    row.seen = seen;
    row.subject = std::move(subject);
    // Returns the row id, which the tests need to build the "msg:" name of a held message.
    return add_message(store, row);
  }
  // Counts in all accounts and folders, so held mail outside an inbox is included.
  std::int64_t held_count() { return sql_value<std::int64_t>(store, "SELECT count(*) FROM messages WHERE screened = 1"); }
  // "address account threads unread last_date" of each row.
  static std::vector<std::string> brief(const std::vector<store::SenderRow>& rows) {
    // Name, subject and folder are left out to keep the expected rows short; a test that cares
    // about them compares a whole SenderRow.
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(r.address + " " + std::to_string(r.account_id) + " " + std::to_string(r.threads) + " " +
                    std::to_string(r.unread) + " " + std::to_string(r.last_date));
    return out;
  }
  std::uint32_t uid_ = 100;
};

TEST_F(ScreenerTest, LettingInStoresTheTrimmedAddressAndReleasesAnyCase) {
  put_mail(inbox, "t1", "NEW@sender.example", 10, true);
  put_mail(inbox, "t2", "other@sender.example", 11, true);
  forget_change_note();
  // The result repeats the decision: true for let in, false for blocked. It does not say whether
  // any mail was held.
  auto allowed = spam::screener_decide(s, moves.step(), "  New@Sender.Example ", true);
  ASSERT_TRUE(allowed) << allowed.error().message();
  EXPECT_TRUE(*allowed);
  EXPECT_EQ(get_setting(store, "screen_ok:new@sender.example"), "on");
  // The other address has the same domain, so this also shows that a decision covers one address
  // and not everyone at its domain.
  EXPECT_EQ(held_count(), 1) << "only the other sender stays held";
  EXPECT_TRUE(change_noted());
  EXPECT_TRUE(moves.calls.empty());
}

TEST_F(ScreenerTest, BlockingMarksEveryAccountsHeldMailBeforeReleasingIt) {
  const std::int64_t other = add_account(store, "two@example.com");
  const std::int64_t other_inbox = add_folder(store, other, "INBOX", "inbox");
  const std::int64_t a = put_mail(inbox, "t1", "Spam@Sender.Example", 10, true);
  const std::int64_t b = put_mail(other_inbox, "t9", "spam@sender.example", 11, true);
  // Same sender and same inbox, but not held: it must get no verdict and must not be moved.
  put_mail(inbox, "t3", "spam@sender.example", 12, false);

  auto blocked = spam::screener_decide(s, moves.step(), "spam@sender.example", false);
  ASSERT_TRUE(blocked) << blocked.error().message();
  EXPECT_FALSE(*blocked);
  // The held mail of both accounts goes out in a single move, not in one per account.
  ASSERT_EQ(moves.calls.size(), 1u);
  EXPECT_EQ(moves.calls[0].to, "junk");
  // Each entry is "msg:" and the row id, not the thread the mail was stored under. This way only
  // the held message is marked, and not the rest of its conversation.
  EXPECT_EQ(moves.calls[0].threads,
            (std::vector<BulkThread>{{account, "msg:" + std::to_string(a), inbox},
                                     {other, "msg:" + std::to_string(b), other_inbox}}));
  const std::string verdict = R"(99/2/[{"text":"You blocked this sender.","scam":false}]/1)";
  EXPECT_EQ(verdicts("t1"), std::vector<std::string>{verdict});
  EXPECT_EQ(verdicts("t9"), std::vector<std::string>{verdict});
  EXPECT_EQ(verdicts("t3"), std::vector<std::string>{"-"}) << "mail that was not held is not marked";
  EXPECT_EQ(get_setting(store, "block:spam@sender.example"), "on");
  EXPECT_EQ(held_count(), 0);
}

TEST_F(ScreenerTest, AFailedMarkLeavesTheMailHeld) {
  put_mail(inbox, "t1", "spam@sender.example", 10, true);
  const spam::MoveThreads failing = [](const std::vector<BulkThread>&, std::string_view) -> Result<actions::BulkDone> {
    return fail(CoreError::network("The server is not answering."));
  };
  auto blocked = spam::screener_decide(s, failing, "spam@sender.example", false);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), CoreError::network("The server is not answering."));
  // Releasing comes after a successful mark. In the other order, a failed move would leave the
  // blocked sender's mail visible in the inbox.
  EXPECT_EQ(held_count(), 1) << "suspected spam must not reach the inbox unmarked";
}

TEST_F(ScreenerTest, BlockingWithNothingHeldOnlyListsTheSender) {
  forget_change_note();
  auto blocked = spam::screener_decide(s, moves.step(), "Nobody@Sender.Example", false);
  ASSERT_TRUE(blocked) << blocked.error().message();
  EXPECT_FALSE(*blocked);
  // The block is stored even without any mail to mark, so the decision isn't lost, and the address
  // is lower-cased here as well.
  EXPECT_EQ(sender_rows(), std::vector<std::string>{"block:nobody@sender.example=on"});
  EXPECT_TRUE(change_noted());
  EXPECT_TRUE(moves.calls.empty());
}

TEST_F(ScreenerTest, AnEmptyAddressIsRefusedBeforeAnythingChanges) {
  // Held mail with an empty sender is what a blank address would match if it got past the check,
  // so the count below would show it.
  put_mail(inbox, "t1", "", 10, true);
  for (bool allow : {true, false}) {
    forget_change_note();
    auto refused = spam::screener_decide(s, moves.step(), "  \t ", allow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::bad_request());
    EXPECT_EQ(held_count(), 1);
    EXPECT_FALSE(change_noted());
    EXPECT_TRUE(sender_rows().empty());
  }
}

TEST_F(ScreenerTest, TheHeldSendersAreGroupedPerAccountAndInboxOnly) {
  const std::int64_t other = add_account(store, "two@example.com");
  const std::int64_t other_inbox = add_folder(store, other, "INBOX", "inbox");
  const std::int64_t archive = add_folder(store, account, "Archive", "archive");
  // These three rows are one sender in three spellings: two conversations, two unread messages and
  // a newest date of 30, hence "2 2 30". The other account's row stays separate though the address
  // is the same.
  put_mail(inbox, "t1", "Ann@X.example", 10, true);
  put_mail(inbox, "t2", "ann@x.example", 30, true, true);
  put_mail(inbox, "t2", "ANN@x.example", 20, true);
  put_mail(other_inbox, "t5", "ann@x.example", 25, true);
  put_mail(inbox, "t3", "bob@x.example", 40, false);
  // Held, and newer than everything else, but outside the inbox, so it would come first if folders
  // were not checked.
  put_mail(archive, "t4", "cy@x.example", 50, true);
  auto rows = store::sender_rows(store, store::SenderSet::Held);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(brief(*rows), (std::vector<std::string>{
                              "ann@x.example " + std::to_string(account) + " 2 2 30",
                              "ann@x.example " + std::to_string(other) + " 1 1 25",
                          }));
}

TEST_F(ScreenerTest, TheSendersOfAFolderLeaveOutHeldMutedAndSnoozed) {
  put_mail(inbox, "t1", "ann@x.example", 10, false);
  put_mail(inbox, "t2", "bob@x.example", 20, true);
  put_mail(inbox, "t3", "cy@x.example", 30, false);
  put_mail(inbox, "t4", "dee@x.example", 40, false);
  put_mail(junk, "t5", "eve@x.example", 50, false);
  // ann is the only sender left: bob is held, cy's conversation is muted, dee's is snoozed, and
  // eve's mail lies in another folder.
  sql(store, "INSERT INTO thread_marks (account_id, thread_id, muted) VALUES (?1, 't3', 1)", account);
  sql(store, "INSERT INTO thread_marks (account_id, thread_id, snooze_until) VALUES (?1, 't4', 99)", account);
  auto rows = store::sender_rows(store, store::SenderSet::InFolder, inbox);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(brief(*rows), std::vector<std::string>{"ann@x.example " + std::to_string(account) + " 1 1 10"});
  // The fields after the name are threads, unread, newest date, subject, account and folder. The
  // address and the subject belong to the one message that remains.
  const store::SenderRow want{"ann@x.example", "Name ann@x.example", 1, 1, 10, "Hello", account, inbox};
  EXPECT_EQ(rows->front(), want);
}

TEST_F(ScreenerTest, AtMost500SendersNewestFirst) {
  // One sender over the limit, each with a later date than the one before. Cutting after sorting
  // drops s0, the oldest, so the list runs from s500 down to s1.
  for (int i = 0; i < 501; ++i) put_mail(inbox, "t" + std::to_string(i), "s" + std::to_string(i) + "@x", i, true);
  auto rows = store::sender_rows(store, store::SenderSet::Held);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 500u);
  EXPECT_EQ(rows->front().address, "s500@x");
  EXPECT_EQ(rows->back().address, "s1@x");
}

TEST_F(ScreenerTest, OneSendersConversationsHeldOrNot) {
  put_mail(inbox, "t1", "Ann@X.example", 10, true, false, "Held one");
  put_mail(inbox, "t2", "ann@x.example", 20, false, false, "Shown one");
  put_mail(inbox, "t3", "ann@x.example", 30, true, false, "Held two");
  // Held mail of the same sender in Junk, and below it held mail of another sender in the inbox.
  // Neither may appear, as both folder and address have to match.
  put_mail(junk, "t4", "ann@x.example", 40, true);
  put_mail(inbox, "t5", "bob@x.example", 50, true);
  const auto subjects = [&](bool screened) {
    std::vector<std::string> out;
    for (const ThreadSummary& t : testing::ok(store::threads_from(store, inbox, "ANN@x.example", screened)))
      out.push_back(t.subject);
    return out;
  };
  // Newest first: date 30 before date 10. The flag splits the sender's mail in two, so no
  // conversation here is in both answers.
  EXPECT_EQ(subjects(true), (std::vector<std::string>{"Held two", "Held one"}));
  EXPECT_EQ(subjects(false), std::vector<std::string>{"Shown one"});
}

}  // namespace
}  // namespace velmio
