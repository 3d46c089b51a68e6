// Thread summaries, thread lists with their date windows, tabs and the unified inbox, on real
// stores; and the query plans of the list paths.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "classify/codes.h"
#include "store/store.h"
#include "store/insert.h"
#include "store/folders.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/search.h"
#include "store/summaries.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::kDay;
using testing::kT0;
using testing::mail;
using testing::MailSpec;
using testing::MailWorld;
using testing::ok;

// The wall clock in whole seconds. Tests of rules that the store measures from the present, such
// as the 30-day limit on needs-you mail, date their mail from this instead of the fixed kT0.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Reduces summaries to their thread ids in list order, so one comparison checks which threads are
// listed and in what order. In single-message mode the ids have the form "msg:" plus the row id.
std::vector<std::string> ids(const std::vector<ThreadSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.thread_id);
  return out;
}

using Ids = std::vector<std::string>;

// One account (ann) with the usual folders.
struct Mailbox : MailWorld {
  // Members are initialised in the order they are declared, so the account must stay above the
  // folders, which take its id.
  std::int64_t acct = account("ann@x.test");
  std::int64_t inbox = folder(acct, "INBOX", "inbox");
  std::int64_t sent = folder(acct, "Sent", "sent");
  std::int64_t archive = folder(acct, "Archive", "archive");
  std::int64_t trash = folder(acct, "Trash", "trash");
  std::int64_t drafts = folder(acct, "Drafts", "drafts");
  // The account id as text, for splicing into the SQL that the tests run directly.
  std::string n = std::to_string(acct);

  // The result has two layers: the call can fail, or succeed without finding the thread. Both
  // record a test failure with its own text, and an empty summary is returned so that the caller's
  // later checks run without dereferencing nothing.
  ThreadSummary summary(const std::string& thread) const {
    auto s = store::summary_of(store(), acct, thread);
    EXPECT_TRUE(s && *s) << (s ? "none" : s.error().message());
    return s && *s ? **s : ThreadSummary{};
  }
  // Lists the first page from offset 0 with the unread filter off. An error is recorded as a test
  // failure and gives an empty list, so a test that expects no threads still fails when the call
  // itself failed.
  Ids list(std::int64_t folder_id, std::optional<std::string> tab = std::nullopt, std::int64_t limit = 50,
           bool conversations = true) const {
    auto r = store::list_threads_filtered(store(), folder_id, limit, 0, conversations, tab, false);
    EXPECT_TRUE(r) << r.error().message();
    return r ? ids(*r) : Ids{};
  }
};

// ---- summaries ----

TEST(Summaries, CountsCopiesOnceAndRowsWithoutIdApart) {
  Mailbox m;
  m.put(m.acct, m.inbox, {{.uid = 1, .id = "a@m", .subject = "Hi", .from = "bob@x.test", .to = {"ann@x.test"}}});
  // The same mail again in the archive, this time unread. The two rows count as one message, yet
  // that message is unread because one of its copies is.
  m.put(m.acct, m.archive,
        {{.uid = 1, .id = "a@m", .subject = "Hi", .from = "bob@x.test", .to = {"ann@x.test"}, .seen = false}});
  auto s = m.summary("a@m");
  EXPECT_EQ(s.folder_id, m.inbox);
  EXPECT_EQ(s.message_count, 1);
  EXPECT_EQ(s.unread_count, 1);

  // Two rows without a Message-ID in one thread (the reply joined by subject) are two mails.
  m.put(m.acct, m.inbox,
        {{.uid = 2, .subject = "Hello", .from = "bob@x.test", .to = {"ann@x.test"}},
         {.uid = 3, .subject = "Re: Hello", .from = "ann@x.test", .to = {"bob@x.test"}, .date = kT0 + 10}});
  // A conversation whose first mail has no Message-ID is named after that mail's place: "noid:",
  // the folder id, then the uid, here 2. The reply with uid 3 joins it and takes the same name.
  const std::string t = "noid:" + std::to_string(m.inbox) + ":2";
  EXPECT_EQ(m.thread(m.inbox, 3), t);
  EXPECT_EQ(m.summary(t).message_count, 2);
}

TEST(Summaries, BestFolderAndVisibility) {
  // Each case stores one message per role, then checks which folder the conversation is seen from
  // and how many messages count from there. Messages in trash or junk do not count when another
  // folder is the one it is seen from.
  struct Case {
    const char* name;
    std::vector<std::string> roles;  // one message per role, oldest first
    std::string best;
    std::int64_t count;
  };
  const Case cases[] = {
      {"inbox beats trash; trash rows do not count", {"trash", "inbox"}, "inbox", 1},
      {"inbox beats a newer archive copy", {"inbox", "archive"}, "inbox", 2},
      {"all in trash: seen from trash, all count", {"trash", "trash"}, "trash", 2},
      {"sent and trash: seen from sent", {"sent", "trash"}, "sent", 1},
      {"junk only when nothing else", {"junk", "archive"}, "archive", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailWorld w;
    const auto acct = w.account("ann@x.test");
    std::map<std::string, std::int64_t> folders;
    std::uint32_t uid = 0;
    for (const auto& role : c.roles) {
      // A role listed twice uses one folder, so the case with two trash entries puts two messages
      // in the same folder instead of creating a second one.
      if (!folders.count(role)) folders[role] = w.folder(acct, role, role);
      ++uid;
      // Each message has its own id (m1, m2) and a later date than the one before, so these are
      // distinct mails and not copies: inbox plus archive counts 2. They form one conversation
      // because all refer to root@m, which names the thread without being stored itself.
      w.put(acct, folders[role],
            {{.uid = uid, .id = std::string("m").append(std::to_string(uid)), .subject = "S", .from = "bob@x.test",
              .date = kT0 + uid, .refs = {"root@m"}}});
    }
    auto s = store::summary_of(w.store(), acct, "root@m");
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->folder_id, folders[c.best]);
    EXPECT_EQ((*s)->message_count, c.count);
  }

  // A draft row in the inbox counts only when the inbox is the folder it is seen from.
  Mailbox m;
  m.put(m.acct, m.inbox, {{.uid = 1, .id = "a@m", .subject = "S", .from = "bob@x.test"}});
  m.put(m.acct, m.archive, {{.uid = 1, .id = "b@m", .subject = "S", .from = "bob@x.test", .refs = {"a@m"}}});
  // Marks a@m as a draft and leaves b@m in the archive alone. Seen from the inbox both count,
  // which gives 2.
  m.exec("UPDATE messages SET is_draft = 1 WHERE folder_id = " + std::to_string(m.inbox));
  EXPECT_EQ(m.summary("a@m").message_count, 2);
  // A summary with just the account, thread and folder filled in, to ask for the conversation as
  // seen from the archive instead of from its best folder.
  ThreadSummary from_archive;
  from_archive.account_id = m.acct;
  from_archive.thread_id = "a@m";
  from_archive.folder_id = m.archive;
  auto within = store::thread_summary_within(m.store(), from_archive, {m.inbox, m.archive});
  ASSERT_TRUE(within && *within);
  // Of the two messages b@m counts; a@m is a draft lying in the inbox, and the conversation is now
  // seen from the archive.
  EXPECT_EQ((*within)->message_count, 1);
  // An empty folder list is a valid question with no summary as its answer, not an error. The same
  // goes for a list of folders that hold nothing of the conversation, as with the trash below.
  auto none = store::thread_summary_within(m.store(), from_archive, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto elsewhere = store::thread_summary_within(m.store(), from_archive, {m.trash});
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(*elsewhere);
}

TEST(Summaries, PeopleSubjectAndNewestValues) {
  Mailbox m;
  // The rows are not in date order: uid 2 is the newest at kT0 + 50 and uid 3 lies between at kT0
  // + 20. Taking the last row stored instead of the latest date would give "Plan" as the subject,
  // not "Plan B".
  m.put(m.acct, m.inbox,
        {{.uid = 1, .id = "a@m", .subject = "Plan", .from = "bob@x.test", .to = {"ann@x.test"}, .date = kT0},
         {.uid = 2, .id = "b@m", .subject = "Re: Plan B", .from = "ANN@x.test", .date = kT0 + 50, .refs = {"a@m"}},
         {.uid = 3, .id = "c@m", .subject = "Re: Plan", .from = "bob@x.test", .date = kT0 + 20, .refs = {"a@m"}}});
  // A newer message in Trash does not count from the inbox and must not give the subject.
  m.put(m.acct, m.trash, {{.uid = 1, .id = "d@m", .subject = "Trashed", .date = kT0 + 90, .refs = {"a@m"}}});
  // Gives each row a snippet that names it: uid 2 in the inbox gets "snip 2" followed by the
  // inbox's id, so the check shows exactly which row the snippet came from.
  m.exec("UPDATE messages SET snippet = 'snip ' || uid || folder_id");
  m.exec("UPDATE messages SET from_name = 'Bob' WHERE uid = 3");
  // uid 1 matches two rows, the first inbox mail and the newer one in Trash. If Trash counted
  // here, its "old line" at kT0 + 90 would win over the "new line" expected below.
  m.exec("UPDATE messages SET priority_why = 'Asks you', ai_line = 'old line' WHERE uid = 1");
  m.exec("UPDATE messages SET ai_line = 'new line' WHERE uid = 3");

  auto s = m.summary("a@m");
  // The subject is that of uid 2 without its reply prefix.
  EXPECT_EQ(s.subject, "Plan B");
  EXPECT_EQ(s.snippet, "snip 2" + std::to_string(m.inbox));
  EXPECT_EQ(s.last_date, kT0 + 50);
  std::vector<std::string> people = s.participants;
  std::sort(people.begin(), people.end());
  EXPECT_EQ(people, (Ids{"Bob", "bob@x.test", "me"}));
  // The newest mail is the account's own, so the lead is the other person and not simply the
  // latest sender.
  EXPECT_EQ(s.lead_address, "bob@x.test");
  EXPECT_EQ(s.why, "Asks you");
  // Each of these values comes from the newest counted message that has one. uid 2 is newer but
  // has no line, so the line comes from uid 3, and the reason above comes from uid 1.
  EXPECT_EQ(s.ai_line, "new line");

  // Equal dates: the larger id gives the subject. The account writing everything leads itself.
  m.put(m.acct, m.inbox,
        {{.uid = 10, .id = "x@m", .subject = "First", .from = "ann@x.test", .date = kT0},
         {.uid = 11, .id = "y@m", .subject = "Second", .from = "Ann@x.test", .date = kT0, .refs = {"x@m"}}});
  auto t = m.summary("x@m");
  EXPECT_EQ(t.subject, "Second");
  EXPECT_EQ(t.participants, Ids{"me"});
  EXPECT_EQ(t.lead_address, "ann@x.test");
}

TEST(Summaries, RiskAndCode) {
  Mailbox m;
  m.put(m.acct, m.inbox,
        {{.uid = 1, .id = "a@m", .subject = "Your code is 482913", .from = "no@x.test"},
         {.uid = 2, .id = "b@m", .subject = "Other", .from = "no@x.test"}});
  // Without a row in verdicts the risk is 0. The code is not part of the summary at this point;
  // add_code fills it in afterwards from the summary it is given.
  auto clean = m.summary("a@m");
  EXPECT_EQ(clean.risk, 0);
  codes::add_code(clean);
  EXPECT_EQ(clean.code, "482913");
  // Verdicts hang on the message key and not on the row id. Selecting the key from the stored
  // message avoids rebuilding it in the test.
  m.exec("INSERT INTO verdicts (message_key, score, risk, reasons_json) SELECT message_key, 50, 1, '[]' "
         "FROM messages WHERE uid = 1");
  // The reference to a@m puts this mail in the first conversation, which then holds one message
  // with risk 1 and one with risk 2.
  m.put(m.acct, m.inbox, {{.uid = 3, .id = "c@m", .subject = "Re: x", .from = "no@x.test", .refs = {"a@m"}}});
  m.exec("INSERT INTO verdicts (message_key, score, risk, reasons_json) SELECT message_key, 90, 2, '[]' "
         "FROM messages WHERE uid = 3");
  auto risky = m.summary("a@m");
  // The conversation shows the higher of its two risks, and with that risk add_code leaves the
  // code unset.
  EXPECT_EQ(risky.risk, 2);
  codes::add_code(risky);
  EXPECT_FALSE(risky.code);
}

TEST(Summaries, NeedsYouRules) {
  // The age limit is counted from the present, so the mail has to be dated from the real clock.
  const std::int64_t now = now_s();
  struct Case {
    const char* name;
    std::string setup;  // SQL; {n} account id, {in} inbox, {sent} sent folder
    bool needs_you;
  };
  const Case cases[] = {
      {"a recent needs-you message in the inbox", "", true},
      {"the user replied after it", "sent_after", false},
      {"older than 30 days", "old", false},
      {"good_to_know chosen after it", "gtk_after", false},
      {"good_to_know chosen before a newer one", "gtk_before", true},
      {"good_to_know without a date", "gtk_null", false},
      {"the user's own needs_you group", "mark_needs_you_plain", true},
      {"brought back from a snooze", "returned_plain", true},
      {"a follow-up is due", "follow_plain", true},
      {"a needs-you message outside the inbox", "archive", false},
      {"no needs-you message at all", "plain", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox m;
    const std::string s = c.setup;
    // The setup words are keywords that the steps below test for. Those containing "plain" leave
    // the message without a needs_you priority, so in these cases the thread's mark, or its
    // absence, decides alone.
    const bool plain = s.find("plain") != std::string::npos;
    // 31 days is just past the 30-day limit; the other cases use mail one day old, well inside it.
    const std::int64_t date = s == "old" ? now - 31 * kDay : now - kDay;
    m.put(m.acct, s == "archive" ? m.archive : m.inbox,
          {{.uid = 1, .id = "a@m", .subject = "Ask", .from = "bob@x.test", .date = date}});
    // This runs before the reply is stored, so in the "sent_after" case the received mail alone
    // has the priority and the reply does not.
    if (!plain) m.exec("UPDATE messages SET priority = 'needs_you'");
    if (s == "sent_after") {
      // A reply in Sent 60 seconds after the question settles it, although the question keeps its
      // needs_you priority.
      m.put(m.acct, m.sent, {{.uid = 1, .id = "r@m", .subject = "Re: Ask", .date = date + 60, .refs = {"a@m"}}});
    }
    // Adds a marks row for the conversation with the given columns. Both arguments are pasted in
    // as SQL, so text values must bring their own quotes.
    const auto mark = [&](const std::string& cols, const std::string& values) {
      m.exec("INSERT INTO thread_marks (account_id, thread_id, " + cols + ") VALUES (" + m.n + ", 'a@m', " + values +
             ")");
    };
    // priority_upto is the date up to which the user's choice holds. Set to the message's own date
    // it covers the message; one second less, as in the next case, leaves the message newer than
    // the choice and it needs the user again.
    if (s == "gtk_after") mark("priority, priority_upto", "'good_to_know', " + std::to_string(date));
    if (s == "gtk_before") mark("priority, priority_upto", "'good_to_know', " + std::to_string(date - 1));
    // With no date the choice has no end and covers the conversation's mail whatever its age.
    if (s == "gtk_null") mark("priority", "'good_to_know'");
    if (s == "mark_needs_you_plain") mark("priority", "'needs_you'");
    // The value 5 lies seconds after the epoch. That it still counts shows that being set is what
    // matters, not how long ago the return was.
    if (s == "returned_plain") mark("returned_at", "5");
    if (s == "follow_plain") mark("follow_due", "1");
    EXPECT_EQ(m.summary("a@m").needs_you, c.needs_you);
  }
}

TEST(Summaries, FillKeepsKeyOrder) {
  Mailbox m;
  m.put(m.acct, m.inbox,
        {{.uid = 1, .id = "t1@m", .subject = "1", .date = kT0 + 1},
         {.uid = 2, .id = "t2@m", .subject = "2", .date = kT0 + 2},
         {.uid = 3, .id = "t3@m", .subject = "3", .date = kT0 + 3}});
  // An empty key list gives an empty result and no error, so a caller can pass on an empty page
  // unchecked.
  auto empty = store::fill_summaries(m.store(), m.inbox, true, std::vector<ThreadKey>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The order t3, t1, t2 follows neither rising nor falling dates, so it can come from nothing but
  // the keys. A key without a thread is left out and leaves no gap or empty entry.
  const std::vector<ThreadKey> keys{std::string("t3@m"), std::string("t1@m"), std::string("gone@m"),
                                    std::string("t2@m")};
  auto r = store::fill_summaries(m.store(), m.inbox, true, keys);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ids(*r), (Ids{"t3@m", "t1@m", "t2@m"}));

  const auto id2 = m.message_id(m.inbox, 2);
  // In single-message mode the key is a message's row id instead of a thread id, and the summary
  // returned for it is named "msg:" plus that id.
  const std::vector<ThreadKey> singles{id2};
  auto one = store::fill_summaries(m.store(), m.inbox, false, singles);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].thread_id, "msg:" + std::to_string(id2));
  EXPECT_EQ((*one)[0].subject, "2");
}

// ---- new mail held for the rules ----

TEST(Lists, HeldNewMailIsHiddenUntilTheRulesRan) {
  Mailbox m;
  // Stores the mail as new mail, which is held back until the rules have run over it. The put
  // helper used elsewhere gives mail that is listed straight away.
  auto r = store::insert_new_mail(
      m.store(), m.acct, m.inbox,
      std::vector<IncomingMessage>{mail({.uid = 1, .id = "n@m", .subject = "New", .seen = false})});
  ASSERT_TRUE(r);
  EXPECT_EQ(m.list(m.inbox), Ids{});
  EXPECT_EQ(m.list(m.inbox, std::nullopt, 50, false), Ids{});
  // The mail is unseen, so it would be counted if the hold were ignored. The tab has its entry
  // with 0 and is not missing from the map.
  auto counts = store::tab_counts(m.store(), m.inbox, true);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->at("general"), 0);
  // Naming the held conversation directly does not get round the hold: it is treated like a key
  // that has no thread.
  auto filled = store::fill_summaries(m.store(), m.inbox, true, std::vector<ThreadKey>{std::string("n@m")});
  ASSERT_TRUE(filled);
  EXPECT_TRUE(filled->empty());

  // Once the rules are done, the same row shows in the list and in the count with nothing else
  // changed.
  m.exec("UPDATE messages SET rule_done = 1");
  EXPECT_EQ(m.list(m.inbox), Ids{"n@m"});
  EXPECT_EQ(store::tab_counts(m.store(), m.inbox, true)->at("general"), 1);
  // An expired hold shows too, even with the rules not done.
  m.exec("UPDATE messages SET rule_done = 0, held_until = 1");
  // The hold ended at second 1 of the epoch, long past. This keeps mail from staying hidden for
  // good when the rules never finish.
  EXPECT_EQ(m.list(m.inbox), Ids{"n@m"});
}

// ---- paging windows ----

// Records the window bound to each page statement the store runs.
class WindowLog {
 public:
  // Asks SQLite to report each statement as it starts on the store's connection. It is handed this
  // object's address, so the log must stay where it was built for as long as the trace is on.
  explicit WindowLog(const Store& store) : store_(store) {
    auto conn = store_.db();
    sqlite3_trace_v2(conn->raw(), SQLITE_TRACE_STMT, &WindowLog::on_statement, this);
  }
  // Turns the trace off before the object goes away. Otherwise the next statement on the
  // connection would call back into a log that no longer exists.
  ~WindowLog() {
    auto conn = store_.db();
    sqlite3_trace_v2(conn->raw(), 0, nullptr, nullptr);
  }
  // One entry per page statement: the window start, or none for the statement without a window.
  std::vector<std::optional<std::int64_t>> windows;

 private:
  // SQLite calls a plain function, so the log arrives as the untyped context pointer given at
  // registration. For this kind of event the third argument is the statement.
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* log = static_cast<WindowLog*>(self);
    // The expanded text has the bound values written in, which is what makes the window's date
    // readable. The string belongs to the caller and has to be released with sqlite3_free; it is
    // null when SQLite could not build it.
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql == nullptr) return 0;
    const std::string text(sql);
    sqlite3_free(sql);
    // Page statements are recognised by their ORDER BY text. If the store's SQL changes that
    // wording, the log stays empty and the window tests fail, so both must change together.
    if (text.find("ORDER BY 2 DESC, 3 DESC") == std::string::npos) return 0;
    std::optional<std::int64_t> window;
    // The date column goes by one of two aliases depending on the statement. stoll stops at the
    // first character that is not part of the number, so the rest of the SQL does no harm; with
    // neither text present the entry stays empty and means "no window".
    for (std::string_view column : {"w.date >= ", "m.date >= "}) {
      const auto at = text.find(column);
      if (at != std::string::npos) window = std::stoll(text.substr(at + column.size()));
    }
    log->windows.push_back(window);
    return 0;
  }
  // Held by reference, so the log has to be destroyed before the store. The tests get this by
  // declaring the log after the store.
  const Store& store_;
};

TEST(Lists, DateWindowsWidenFromTheFolderNewestMail) {
  // A year-old folder: 3 threads in the last 14 days of its mail, 3 more within 90 days, 3 older.
  Mailbox m;
  // The folder's mail ends a year before kT0. Windows counted from kT0 instead of from the
  // folder's newest mail would find nothing here.
  const std::int64_t newest = kT0 - 365 * kDay;
  const std::int64_t ages[] = {0, 5, 13, 20, 50, 89, 100, 200, 300};
  std::uint32_t uid = 0;
  for (std::int64_t age : ages) {
    ++uid;
    m.put(m.acct, m.archive, {{.uid = uid, .id = "t" + std::to_string(age), .date = newest - age * kDay}});
  }
  using W = std::vector<std::optional<std::int64_t>>;
  // Ages 0, 5 and 13 fall within 14 days, 20, 50 and 89 within 90 days, and 100, 200 and 300
  // outside both, so each step adds exactly three threads.
  const std::int64_t w14 = newest - 14 * kDay, w90 = newest - 90 * kDay;
  struct Case {
    const char* name;
    std::int64_t limit;
    W windows;
    std::size_t rows;
  };
  // The windows are tried in turn until the page is full. For a limit of 6 the first gives 3 rows,
  // too few, and the second gives 6, so the search stops there. For 8 the second still falls short
  // and a last statement runs without a window.
  const Case cases[] = {
      {"the first window fills the page", 3, {w14}, 3},
      {"widens to 90 days", 6, {w14, w90}, 6},
      {"widens to all mail", 8, {w14, w90, std::nullopt}, 8},
      {"a page larger than the folder", 50, {w14, w90, std::nullopt}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case records the statements of that one call.
    WindowLog log(m.store());
    const auto got = m.list(m.archive, std::nullopt, c.limit);
    EXPECT_EQ(log.windows, c.windows);
    ASSERT_EQ(got.size(), c.rows);
    EXPECT_EQ(got.front(), "t0");
  }
  {
    SCOPED_TRACE("single-message mode uses the same windows");
    WindowLog log(m.store());
    auto r = store::list_threads_filtered(m.store(), m.archive, 6, 0, false, std::nullopt, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(log.windows, (W{w14, w90}));
    EXPECT_EQ(r->size(), 6u);
  }
  {
    SCOPED_TRACE("an empty folder runs no windowed statement");
    WindowLog log(m.store());
    EXPECT_EQ(m.list(m.trash), Ids{});
    // With no mail there is no newest date to count back from, so one statement runs without a
    // window and none is tried before it.
    EXPECT_EQ(log.windows, W{std::nullopt});
  }
}

TEST(Lists, NeedsYouTabUsesOneWindowAndNeverWidens) {
  const std::int64_t now = now_s();
  struct Case {
    const char* name;
    std::int64_t newest;
    Ids threads;  // b@m is old but marked; a@m needs the user only within 30 days
  };
  // The window starts at the earlier of two dates: 31 days before now, or 14 days before the
  // newest mail. For mail one day old these are 31 and 15 days back, so 31 wins; for mail 100 days
  // old they are 31 and 114, so 114 wins.
  const Case cases[] = {
      {"recent mail: 31 days back from now is earlier", now - kDay, {"a@m", "b@m"}},
      {"old mail: 14 days back from the newest is earlier", now - 100 * kDay, {"b@m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox m;
    m.put(m.acct, m.inbox, {{.uid = 1, .id = "a@m", .date = c.newest}, {.uid = 2, .id = "b@m", .date = now - 400 * kDay}});
    // Both mails have the priority, but it expires after 30 days. The one 400 days old is listed
    // because of the mark set next, and a@m drops out of the second case for its age.
    m.exec("UPDATE messages SET priority = 'needs_you'");
    m.exec("INSERT INTO thread_marks (account_id, thread_id, priority) VALUES (" + m.n + ", 'b@m', 'needs_you')");
    WindowLog log(m.store());
    // The store reads the clock itself, somewhere between these two readings. The window is
    // therefore checked against a range and not one exact second, which could fail when a second
    // ticks over during the call.
    const auto before = now_s();
    const auto got = m.list(m.inbox, "needs_you", 50);
    const auto after = now_s();
    // At most two threads come back for a page of 50, and still no second statement runs. A thread
    // outside the window could appear here through its mark alone, and marked threads are found
    // without widening.
    ASSERT_EQ(log.windows.size(), 1u);
    ASSERT_TRUE(log.windows[0]);
    const std::int64_t w = *log.windows[0];
    const std::int64_t by_newest = c.newest - 14 * kDay;
    EXPECT_GE(w, std::min(by_newest, before - 31 * kDay));
    EXPECT_LE(w, std::min(by_newest, after - 31 * kDay));
    // The marked old thread is a candidate whatever its date.
    EXPECT_EQ(got, c.threads);
  }
}

TEST(Lists, OrderMarksAndFolderFilters) {
  Mailbox m;
  m.put(m.acct, m.inbox,
        {{.uid = 1, .id = "old@m", .date = kT0 - 100 * kDay},
         {.uid = 2, .id = "new@m", .date = kT0},
         {.uid = 3, .id = "back@m", .date = kT0 - 50 * kDay},
         {.uid = 4, .id = "muted@m", .date = kT0 - 1},
         {.uid = 5, .id = "snoozed@m", .date = kT0 - 2},
         {.uid = 6, .id = "screened@m", .date = kT0 - 3}});
  // muted2@m answers muted@m, so the muted conversation also has a message in the archive. That
  // lets the archive list show it while the inbox leaves it out.
  m.put(m.acct, m.archive,
        {{.uid = 1, .id = "due@m", .date = kT0 - 300 * kDay}, {.uid = 2, .id = "muted2@m", .date = kT0 - 4, .refs = {"muted@m"}}});
  m.exec("UPDATE messages SET screened = 1 WHERE rfc_id = 'screened@m'");
  const auto mark = [&](const std::string& thread, const std::string& cols, const std::string& values) {
    m.exec("INSERT INTO thread_marks (account_id, thread_id, " + cols + ") VALUES (" + m.n + ", '" + thread + "', " +
           values + ")");
  };
  mark("old@m", "pinned", "1");
  // The return time is ten seconds after the newest mail, which puts a thread 50 days old ahead of
  // new@m.
  mark("back@m", "returned_at", std::to_string(kT0 + 10));
  mark("due@m", "follow_due", "1");
  mark("muted@m", "muted", "1");
  mark("snoozed@m", "snooze_until", std::to_string(kT0 + kDay));

  // Pinned first whatever its date; a thread back from snooze sorts by its return time; a due
  // follow-up shows in the inbox without inbox mail; muted, snoozed and screened-only threads stay out.
  EXPECT_EQ(m.list(m.inbox), (Ids{"old@m", "back@m", "new@m", "due@m"}));
  // Elsewhere muted and snoozed threads are listed.
  EXPECT_EQ(m.list(m.archive), (Ids{"muted@m", "due@m"}));

  // Paging keeps the same order.
  auto second = store::list_threads_filtered(m.store(), m.inbox, 2, 2, true, std::nullopt, false);
  ASSERT_TRUE(second);
  // Offset 2 skips the pinned and the returned thread of the four listed above.
  EXPECT_EQ(ids(*second), (Ids{"new@m", "due@m"}));

  // Unread only.
  m.exec("UPDATE messages SET seen = 0 WHERE rfc_id = 'new@m'");
  auto unread = store::list_threads_filtered(m.store(), m.inbox, 50, 0, true, std::nullopt, true);
  ASSERT_TRUE(unread);
  // The pinned, returned and due threads are read, and none of their marks gets them past the
  // unread filter.
  EXPECT_EQ(ids(*unread), Ids{"new@m"});

  // An id without a folder is reported as an error, so it cannot be mistaken for an empty folder.
  auto missing = store::list_threads_filtered(m.store(), 9999, 50, 0, true, std::nullopt, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "not_found");
  EXPECT_EQ(missing.error().message(), "Not found: folder");
}

// Pages of every size, put together, give the whole list once: each window is the top of the one
// total order, so old marked threads (a due follow-up, a needs-you verdict, an old return) and
// threads of equal date keep one place across pages.
TEST(Lists, PagesAgreeWithOneOrder) {
  Mailbox m;
  const auto mark = [&](const std::string& thread, const std::string& cols, const std::string& values) {
    m.exec("INSERT INTO thread_marks (account_id, thread_id, " + cols + ") VALUES (" + m.n + ", '" + thread + "', " +
           values + ")");
  };
  std::uint32_t uid = 0;
  // Both folders get the same set of mails, with ids starting "a" or "i" so that no conversation
  // spans the two.
  for (std::int64_t folder : {m.archive, m.inbox}) {
    const std::string f = folder == m.inbox ? "i" : "a";
    const auto put = [&](const std::string& id, std::int64_t date) {
      m.put(m.acct, folder, {{.uid = ++uid, .id = f + id, .date = date}});
    };
    for (int i = 1; i <= 4; ++i) put("r" + std::to_string(i) + "@m", kT0 - i * kDay);
    put("tie1@m", kT0 - 5 * kDay);
    put("tie2@m", kT0 - 5 * kDay);
    // These are 30, 40 and 50 days old: outside the 14-day window but inside the 90-day one, so
    // larger pages have to widen to reach them.
    for (int i = 1; i <= 3; ++i) put("o" + std::to_string(i) + "@m", kT0 - (20 + 10 * i) * kDay);
    put("x@m", kT0 - 60 * kDay);
    put("y@m", kT0 - 200 * kDay);
    put("z@m", kT0 - 300 * kDay);
    put("p@m", kT0 - 400 * kDay);
    put("b@m", kT0 - 500 * kDay);
    mark(f + "x@m", "follow_due", "1");
    mark(f + "y@m", "priority", "'needs_you'");
    // Returned 250 days ago though the mail is 300 days old. Like b@m, returned half a day ago
    // with mail 500 days old, it must be ranked by its return and found even where its mail lies
    // outside the window.
    mark(f + "z@m", "returned_at", std::to_string(kT0 - 250 * kDay));
    mark(f + "p@m", "pinned", "1");
    mark(f + "b@m", "returned_at", std::to_string(kT0 - kDay / 2));
  }
  for (std::int64_t folder : {m.archive, m.inbox}) {
    for (bool conversations : {true, false}) {
      // Each folder holds 14 threads: 4 recent, 2 tied, 3 older and 5 marked or old. The inbox as
      // conversations has 17, since the archive's ax@m (follow-up due) and its returned az@m and
      // ab@m show there as well.
      const Ids whole = m.list(folder, std::nullopt, 1000, conversations);
      // The inbox also shows the archive's threads brought back or due a follow-up.
      ASSERT_EQ(whole.size(), folder == m.inbox && conversations ? 17u : 14u);
      // No thread may appear twice in the whole list, or the comparison with the joined pages
      // could hide a repeat.
      ASSERT_EQ(std::set<std::string>(whole.begin(), whole.end()).size(), whole.size());
      for (std::int64_t size : {1, 2, 3, 4, 5, 7, 13}) {
        SCOPED_TRACE((folder == m.inbox ? "inbox" : "archive") + std::string(conversations ? "" : " single") +
                     ", pages of " + std::to_string(size));
        Ids joined;
        // The loop normally ends at the first empty page. The bound of 40 lies well above the 17
        // rows and stops it if a page past the end should still return something.
        for (std::int64_t offset = 0; offset < 40; offset += size) {
          auto page = store::list_threads_filtered(m.store(), folder, size, offset, conversations, std::nullopt, false);
          ASSERT_TRUE(page) << page.error().message();
          if (page->empty()) break;
          for (const auto& id : ids(*page)) joined.push_back(id);
        }
        EXPECT_EQ(joined, whole);
      }
    }
  }
  // The order itself: pinned first, then by date or return time, ties by key.
  const Ids want{"ap@m", "ab@m", "ar1@m", "ar2@m", "ar3@m", "ar4@m", "atie2@m", "atie1@m", "ao1@m", "ao2@m",
                 "ao3@m", "ax@m", "ay@m", "az@m"};
  // ap@m leads by its pin despite being 400 days old, and ab@m follows by its return half a day
  // ago. Of the tied pair the larger key, atie2@m, comes first. az@m stands at 250 days, after
  // ay@m at 200.
  EXPECT_EQ(m.list(m.archive, std::nullopt, 1000), want);
}

TEST(Lists, DraftsFolderHidesServerCopiesOfLocalDrafts) {
  Mailbox m;
  m.put(m.acct, m.drafts,
        {{.uid = 1, .id = "local@m", .date = kT0}, {.uid = 2, .id = "other@m", .date = kT0 - 1},
         {.uid = 3, .id = "sent@m", .date = kT0 - 2}});
  m.exec("UPDATE messages SET is_draft = 1");
  // Ties the server's copy to a draft kept locally by its Message-ID, so that one draft is not
  // listed twice.
  m.exec("INSERT INTO drafts (account_id, mode, server_rfc_id) VALUES (" + m.n + ", 'new', 'local@m')");
  // The copy of a draft already sent, waiting for its removal on the server, is no draft either.
  m.exec("INSERT INTO draft_leftovers (account_id, rfc_id) VALUES (" + m.n + ", 'sent@m')");
  // local@m is hidden by the local draft and sent@m by its leftover entry, which leaves the one
  // mail known to neither table. Single-message mode below applies the same rule.
  EXPECT_EQ(m.list(m.drafts), Ids{"other@m"});
  EXPECT_EQ(m.list(m.drafts, std::nullopt, 50, false).size(), 1u);
}

TEST(Lists, SingleMessageModeGroupsCopies) {
  Mailbox m;
  m.put(m.acct, m.inbox,
        {{.uid = 1, .id = "a@m", .date = kT0},
         {.uid = 2, .id = "a@m", .date = kT0, .seen = false},
         {.uid = 3, .id = "b@m", .date = kT0 - 10, .refs = {"a@m"}},
         {.uid = 4, .date = kT0 - 20},
         {.uid = 5, .date = kT0 - 30}});
  // Asks for the page's keys alone, before summaries are made from them. The five rows give four
  // keys, because uid 1 and uid 2 are copies of one mail.
  auto keys = store::page_keys(m.store(), m.inbox, 50, 0, false, std::nullopt, false);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 4u);
  // The pair of copies is represented by the row of uid 2. The list below must name that same row,
  // or opening the entry would lead to another copy.
  EXPECT_EQ((*keys)[0].key, ThreadKey(m.message_id(m.inbox, 2)));
  // The reply b@m has an entry of its own although it belongs to a@m's conversation. The two mails
  // without a Message-ID are not taken for copies of each other.
  const auto listed = m.list(m.inbox, std::nullopt, 50, false);
  EXPECT_EQ(listed, (Ids{"msg:" + std::to_string(m.message_id(m.inbox, 2)),
                         "msg:" + std::to_string(m.message_id(m.inbox, 3)),
                         "msg:" + std::to_string(m.message_id(m.inbox, 4)),
                         "msg:" + std::to_string(m.message_id(m.inbox, 5))}));
  // Counts group by Message-ID as well: two unseen copies of one mail count once.
  m.exec("UPDATE messages SET seen = 0, category = 'general'");
  auto counts = store::tab_counts(m.store(), m.inbox, false);
  ASSERT_TRUE(counts);
  // Single mails: a@m once for its two copies, b@m, and the two without an id. As conversations
  // a@m and b@m become one, which gives the 3 below.
  EXPECT_EQ(counts->at("general"), 4);
  EXPECT_EQ(store::tab_counts(m.store(), m.inbox, true)->at("general"), 3);
}

// One mail is one message key (Message-ID, sender, subject, date): copies of a mail in several
// folders count once everywhere, and distinct mails that share a Message-ID (a forged or careless
// id) each count and each can be reached, in the conversation, the folder counts, the single-mail
// list and tab counts, and search.
TEST(Lists, OneMailIsOneMessageKey) {
  // The expected numbers are kept apart by place because they may rightly differ: a mail copied to
  // the archive is unread in both folders but is one mail in the conversation.
  struct Want {
    std::int64_t in_conversation;  // summary and reader records of `thread`
    std::int64_t unread_in_conversation;
    std::int64_t inbox_unread;  // the folder list's per-mail count
    std::int64_t archive_unread;
    std::int64_t single_mails;  // the inbox list of single mails, and its tab counts
    std::int64_t found;         // single mails found by the word "offer"
  };
  struct Case {
    const char* name;
    std::vector<MailSpec> inbox, archive;
    std::string thread;
    Want want;
  };
  // Fifty mails that share an id but differ in subject and date. Grouping by Message-ID alone
  // would fold them into one.
  std::vector<MailSpec> shared_id;
  for (std::uint32_t i = 1; i <= 50; ++i) {
    shared_id.push_back({.uid = i, .id = "same@m", .subject = "Offer " + std::to_string(i), .from = "shop@x.test",
                         .date = kT0 - i, .seen = false});
  }
  // Sixteen ordinary mails beside them bring the inbox to 66. Their subject lacks the searched
  // word, so 50 are found and not 66.
  for (std::uint32_t i = 1; i <= 16; ++i) {
    shared_id.push_back({.uid = 100 + i, .id = "n" + std::to_string(i) + "@m", .subject = "Note",
                         .from = "bob@x.test", .date = kT0 - 100 - i, .seen = false});
  }
  const MailSpec copy{.uid = 1, .id = "c@m", .subject = "Offer", .from = "bob@x.test", .seen = false};
  // The numbers follow the field order of Want. In the last case the inbox holds two mails and the
  // archive a copy of the first: two in the conversation and the inbox, one in the archive, and
  // two found.
  const std::vector<Case> cases = {
      {"fifty distinct mails with one Message-ID", shared_id, {}, "same@m", {50, 50, 66, 0, 66, 50}},
      {"one mail copied into two folders", {copy}, {copy}, "c@m", {1, 1, 1, 1, 1, 1}},
      {"same id, sender and subject, another date",
       {copy, {.uid = 2, .id = "c@m", .subject = "Offer", .from = "bob@x.test", .date = kT0 + 60, .seen = false}},
       {copy},
       "c@m",
       {2, 2, 2, 1, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox m;
    m.put(m.acct, m.inbox, c.inbox);
    if (!c.archive.empty()) m.put(m.acct, m.archive, c.archive);

    const ThreadSummary s = m.summary(c.thread);
    EXPECT_EQ(s.message_count, c.want.in_conversation);
    EXPECT_EQ(s.unread_count, c.want.unread_in_conversation);
    // The reader's records must agree with the summary's count, or a conversation would announce
    // messages that cannot be opened.
    const auto records = ok(store::get_thread(m.store(), m.acct, c.thread, m.inbox));
    EXPECT_EQ(static_cast<std::int64_t>(records.size()), c.want.in_conversation);

    std::map<std::int64_t, std::int64_t> unread;
    for (const Folder& f : ok(store::list_folders_counted(m.store(), m.acct, false))) unread[f.id] = f.unread;
    EXPECT_EQ(unread[m.inbox], c.want.inbox_unread);
    EXPECT_EQ(unread[m.archive], c.want.archive_unread);

    // The limit of 200 is above the largest case of 66, so a short result means lost mail and not
    // a full page.
    EXPECT_EQ(static_cast<std::int64_t>(m.list(m.inbox, std::nullopt, 200, false).size()), c.want.single_mails);
    std::int64_t tabbed = 0;
    // A mail has one category, so these three tabs together count it once. Adding "rest" or
    // "good_to_know" would count mails again, since those cut the same mail another way.
    for (const char* tab : {"general", "newsletters", "promotions"}) {
      tabbed += ok(store::tab_counts(m.store(), m.inbox, false)).at(tab);
    }
    EXPECT_EQ(tabbed, c.want.single_mails);

    SearchFilters offer;
    offer.words = {"offer"};
    const auto found = ok(store::search_threads(m.store(), offer, {}, 200, false));
    EXPECT_EQ(static_cast<std::int64_t>(found.threads.size()), c.want.found);
    // The count is worked out by a separate call, which has to group mails just as the search
    // itself does.
    EXPECT_EQ(ok(store::count_threads(m.store(), offer, {}, false)), c.want.found);
  }
}

// ---- tabs ----

TEST(Tabs, ConditionsCountsAndSetters) {
  Mailbox m;
  const std::int64_t now = now_s();
  // The mails are one second apart with r@m the newest, which fixes the order within each tab. All
  // are unseen, because the tab counts cover unread mail.
  m.put(m.acct, m.inbox,
        {{.uid = 1, .id = "g@m", .date = now - 5, .seen = false},
         {.uid = 2, .id = "n@m", .date = now - 4, .seen = false},
         {.uid = 3, .id = "p@m", .date = now - 3, .seen = false},
         {.uid = 4, .id = "y@m", .date = now - 2, .seen = false},
         {.uid = 5, .id = "r@m", .date = now - 1, .seen = false}});
  // p@m, y@m and r@m all become promotions. The priority and the return mark set next then move
  // them between tabs without touching the category.
  m.exec("UPDATE messages SET category = CASE rfc_id WHEN 'g@m' THEN 'general' WHEN 'n@m' THEN 'newsletters' "
         "ELSE 'promotions' END");
  m.exec("UPDATE messages SET priority = 'needs_you' WHERE rfc_id = 'y@m'");
  m.exec("INSERT INTO thread_marks (account_id, thread_id, returned_at) VALUES (" + m.n + ", 'r@m', " +
         std::to_string(now - 1) + ")");

  struct Case {
    std::string tab;
    Ids threads;
  };
  // needs_you takes the returned and the prioritised thread. What is left is split in two: general
  // mail goes to good_to_know, and newsletters and promotions go to rest.
  const Case cases[] = {
      {"general", {"r@m", "g@m"}},      // a returned thread is general whatever its mail
      {"newsletters", {"n@m"}},
      {"promotions", {"y@m", "p@m"}},   // any other tab name
      {"needs_you", {"r@m", "y@m"}},
      {"good_to_know", {"g@m"}},
      {"rest", {"p@m", "n@m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    EXPECT_EQ(m.list(m.inbox, c.tab), c.threads);
  }
  // The returned promotions thread is counted under promotions, and a thread that needs the user
  // only under its category tab.
  auto counts = store::tab_counts(m.store(), m.inbox, true);
  ASSERT_TRUE(counts);
  // promotions counts p@m, y@m and r@m; rest counts n@m and p@m. There is no entry for needs_you
  // in the map.
  const std::map<std::string, std::int64_t> want{
      {"general", 1}, {"good_to_know", 1}, {"newsletters", 1}, {"promotions", 3}, {"rest", 2}};
  EXPECT_EQ(*counts, want);

  m.exec("UPDATE messages SET seen = 1");
  // Tabs without unread mail keep their entry at 0, so the whole map can be compared.
  const std::map<std::string, std::int64_t> zero{
      {"general", 0}, {"good_to_know", 0}, {"newsletters", 0}, {"promotions", 0}, {"rest", 0}};
  EXPECT_EQ(*store::tab_counts(m.store(), m.inbox, true), zero);

  // Setters: a chosen tab survives sorting but not a sender-wide choice.
  const auto id = m.message_id(m.inbox, 3);
  // The address is stored with a capital while the sender-wide call below uses small letters, so
  // the match must ignore case.
  m.exec("UPDATE messages SET from_addr = 'Shop@x.test' WHERE id = " + std::to_string(id));
  ASSERT_TRUE(store::choose_tab(m.store(), id, "general"));
  // The call succeeds without moving the mail: a tab the user chose is kept. The next sort, on uid
  // 2 whose tab nobody chose, does take effect.
  ASSERT_TRUE(store::sort_into_tab(m.store(), id, "promotions"));
  EXPECT_EQ(m.count("SELECT category = 'general' AND tab_chosen = 1 FROM messages WHERE id = " + std::to_string(id)), 1);
  ASSERT_TRUE(store::sort_into_tab(m.store(), m.message_id(m.inbox, 2), "general"));
  EXPECT_EQ(m.count("SELECT category = 'general' FROM messages WHERE uid = 2"), 1);
  // Setting the tab for a sender replaces the earlier choice of "general" on this mail, and the
  // mail still counts as chosen afterwards.
  ASSERT_TRUE(store::set_sender_category(m.store(), "shop@x.test", "newsletters"));
  EXPECT_EQ(m.count("SELECT category = 'newsletters' AND tab_chosen = 1 FROM messages WHERE id = " + std::to_string(id)),
            1);
  // Choosing a tab for a message that does not exist succeeds and changes nothing.
  ASSERT_TRUE(store::choose_tab(m.store(), 123456, "general"));
}

// ---- the unified inbox ----

TEST(Lists, UnifiedInboxAcrossAccounts) {
  MailWorld w;
  const auto a1 = w.account("ann@x.test");
  const auto a2 = w.account("ann@y.test");
  const auto in1 = w.folder(a1, "INBOX", "inbox");
  const auto in2 = w.folder(a2, "INBOX", "inbox");
  w.put(a1, in1, {{.uid = 1, .id = "one-same@m", .date = kT0}, {.uid = 2, .id = "one-old@m", .date = kT0 - 100}});
  w.put(a2, in2, {{.uid = 1, .id = "two-same@m", .date = kT0}, {.uid = 2, .id = "two-new@m", .date = kT0 + 100}});
  w.exec("INSERT INTO thread_marks (account_id, thread_id, pinned) VALUES (" + std::to_string(a2) + ", 'two-old', 0)");

  // The folders are given in the opposite order of their accounts, so a merge that kept the
  // caller's order for ties would put two-same@m first.
  const std::vector<std::int64_t> reversed{in2, in1};
  auto all = store::list_across(w.store(), reversed, 50, 0, true, std::nullopt, false);
  ASSERT_TRUE(all) << all.error().message();
  // Equal pinned state and date: the lower account id first, whatever the folder order.
  EXPECT_EQ(ids(*all), (Ids{"two-new@m", "one-same@m", "two-same@m", "one-old@m"}));
  // Each merged row keeps the folder and account it came from, which is needed to open it.
  EXPECT_EQ((*all)[1].folder_id, in1);
  EXPECT_EQ((*all)[2].account_id, a2);

  // The offset counts rows of the merged list, not rows of each folder. Skipping one in each inbox
  // would drop one-same@m as well.
  auto page = store::list_across(w.store(), reversed, 2, 1, true, std::nullopt, false);
  ASSERT_TRUE(page);
  EXPECT_EQ(ids(*page), (Ids{"one-same@m", "two-same@m"}));

  // Even for a page of one row both inboxes have to be compared: the newest mail is in the second
  // account.
  auto singles = store::list_across(w.store(), reversed, 1, 0, false, std::nullopt, false);
  ASSERT_TRUE(singles);
  ASSERT_EQ(singles->size(), 1u);
  EXPECT_EQ((*singles)[0].thread_id, "msg:" + std::to_string(w.message_id(in2, 2)));

  // The unified inbox by role: accounts that left it are not asked.
  w.exec("UPDATE accounts SET prefs_json = '{\"in_all_inbox\":false}' WHERE id = " + std::to_string(a2));
  // The role picks the folders, and the second account's preference takes its inbox out. That
  // leaves the first account's two threads.
  auto unified = store::list_all_filtered(w.store(), "inbox", 50, 0, true, std::nullopt, false);
  ASSERT_TRUE(unified) << unified.error().message();
  EXPECT_EQ(ids(*unified), (Ids{"one-same@m", "one-old@m"}));

  auto none = store::list_across(w.store(), std::vector<std::int64_t>{}, 50, 0, true, std::nullopt, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // One unknown folder fails the whole call, even though in1 could be listed. A partial list would
  // look complete.
  auto bad = store::list_across(w.store(), std::vector<std::int64_t>{in1, 9999}, 50, 0, true, std::nullopt, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "db");
}

TEST(Lists, UnifiedInboxWidensOnlyFoldersThatCanReachThePage) {
  // Three inboxes: a busy one, one whose mail is all half a year older, and a quiet one with one
  // recent thread, one within 90 days and a pinned old one.
  MailWorld w;
  const auto busy_acct = w.account("busy@x.test"), old_acct = w.account("old@x.test"),
             quiet_acct = w.account("quiet@x.test");
  const auto busy = w.folder(busy_acct, "INBOX", "inbox"), old = w.folder(old_acct, "INBOX", "inbox"),
             quiet = w.folder(quiet_acct, "INBOX", "inbox");
  std::uint32_t uid = 0;
  const auto put = [&](std::int64_t acct, std::int64_t folder, const std::string& id, std::int64_t date) {
    w.put(acct, folder, {{.uid = ++uid, .id = id, .date = date}});
  };
  // b0 to b7 are 0 to 7 days old and fit the first window; b-old at 40 days needs the second. The
  // three mails of the old inbox are 200 to 202 days old.
  for (int i = 0; i < 8; ++i) put(busy_acct, busy, "b" + std::to_string(i), kT0 - i * kDay);
  put(busy_acct, busy, "b-old", kT0 - 40 * kDay);
  for (int i = 0; i < 3; ++i) put(old_acct, old, "o" + std::to_string(i), kT0 - (200 + i) * kDay);
  put(quiet_acct, quiet, "q-new", kT0);
  put(quiet_acct, quiet, "q-mid", kT0 - 30 * kDay);
  put(quiet_acct, quiet, "q-pin", kT0 - 300 * kDay);
  w.exec("INSERT INTO thread_marks (account_id, thread_id, pinned) VALUES (" + std::to_string(quiet_acct) +
         ", 'q-pin', 1)");

  const std::vector<std::int64_t> inboxes{busy, old, quiet};
  // The merged order worked out by hand. b0 and q-new have the same date, and the busy account,
  // created first, has the lower id.
  const Ids whole{"q-pin", "b0", "q-new", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "q-mid", "b-old", "o0", "o1", "o2"};
  for (bool conversations : {true, false}) {
    SCOPED_TRACE(conversations ? "conversations" : "single messages");
    auto all = store::list_across(w.store(), inboxes, 1000, 0, conversations, std::nullopt, false);
    ASSERT_TRUE(all) << all.error().message();
    // Single messages are named by row id, so these names fit conversations alone. The other mode
    // is checked by its length and by its pages agreeing with its own whole list.
    if (conversations) {
      EXPECT_EQ(ids(*all), whole);
    }
    ASSERT_EQ(all->size(), whole.size());
    // Every page size and start agrees with the whole merged list, however far each folder widened.
    for (std::int64_t size : {1, 2, 3, 4, 6, 11, 12, 13}) {
      SCOPED_TRACE("pages of " + std::to_string(size));
      std::vector<std::string> joined, want;
      for (const auto& s : *all) want.push_back(s.thread_id);
      // The offsets run past the 15 rows, so pages beyond the end are asked for too and must add
      // nothing.
      for (std::int64_t offset = 0; offset < 20; offset += size) {
        auto page = store::list_across(w.store(), inboxes, size, offset, conversations, std::nullopt, false);
        ASSERT_TRUE(page) << page.error().message();
        for (const auto& id : ids(*page)) joined.push_back(id);
      }
      EXPECT_EQ(joined, want);
    }
  }

  // A page the recent mail fills reads each folder through its first window only. Past it, a
  // folder widens only while its left-out mail could still rank on the page: the old folder's
  // window already reaches back past the page's last row, so it is never widened.
  using W = std::vector<std::optional<std::int64_t>>;
  // A folder's first window counts from its own newest mail. The old inbox's newest is 200 days
  // back, which puts its start at 214 days.
  const std::int64_t w14 = kT0 - 14 * kDay, w90 = kT0 - 90 * kDay, old14 = kT0 - 214 * kDay;
  struct Case {
    const char* name;
    std::int64_t limit;
    W windows;
  };
  // Eleven rows need q-mid: the first windows give ten rows up to b7, and the next would be o0 at
  // 200 days, so busy and quiet widen in case they hold something newer. Thirteen rows end at o0
  // itself, beyond the 90-day windows, so those two are read without one.
  const Case cases[] = {
      {"filled by recent mail", 5, {w14, old14, w14}},
      {"past the recent mail", 11, {w14, old14, w14, w90, w90}},
      {"past every window", 13, {w14, old14, w14, w90, w90, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowLog log(w.store());
    auto page = store::list_across(w.store(), inboxes, c.limit, 0, true, std::nullopt, false);
    ASSERT_TRUE(page) << page.error().message();
    // Reading fewer windows must not change the rows: each page is the head of the full list.
    EXPECT_EQ(ids(*page), Ids(whole.begin(), whole.begin() + c.limit));
    EXPECT_EQ(log.windows, c.windows);
  }
}

// ---- cursors ----

store::PageCursor cursor_of(const ThreadSummary& row) {
  // A cursor holds what ranks a row: pin, sort date, account, folder and thread. A listed row
  // without a sort date records a failure, since the 0 used in its place would point to the wrong
  // spot.
  EXPECT_TRUE(row.sort_date.has_value()) << row.thread_id;
  return {row.pinned, row.sort_date.value_or(0), row.account_id, row.folder_id, row.thread_id};
}

// Names a row by folder and thread together. A conversation with mail in ann's inbox and archive
// has a row in each, and ann and bob both have threads called t0@m, so the thread id alone would
// confuse them.
std::vector<std::string> placed(const std::vector<ThreadSummary>& rows) {
  std::vector<std::string> out;
  for (const auto& s : rows) out.push_back(std::to_string(s.folder_id) + "/" + s.thread_id);
  return out;
}

// Two accounts, three folders (the first account's inbox and archive share conversations), rows
// of equal date inside and across folders and accounts, pinned and returned threads, unread
// rows, every tab, and mail older than both windows.
struct CursorWorld : MailWorld {
  std::int64_t ann = account("ann@x.test"), bob = account("bob@x.test");
  std::int64_t ann_in = folder(ann, "INBOX", "inbox"), bob_in = folder(bob, "INBOX", "inbox"),
               ann_arch = folder(ann, "Archive", "archive");
  std::vector<std::int64_t> folders{ann_in, bob_in, ann_arch};

  CursorWorld() {
    std::uint32_t uid = 0;
    // Repeated ages make ties inside a folder, and using the same list for each folder makes ties
    // across them. The ages 95 to 400 lie outside the 90-day window.
    const std::int64_t ages[] = {0, 0, 3, 10, 10, 20, 40, 40, 95, 200, 200, 400};
    for (std::int64_t f : folders) {
      const std::int64_t acct = f == bob_in ? bob : ann;
      for (std::size_t i = 0; i < std::size(ages); ++i) {
        const std::string id = (f == ann_arch ? "r" : "t") + std::to_string(i) + "@m";
        // Numbers 0, 3, 6 and 9 are unread in each folder, so the unread filter leaves rows in
        // every part of the age range.
        MailSpec spec{.uid = ++uid, .id = id, .date = kT0 - ages[i] * kDay, .seen = i % 3 != 0};
        // Every other archived mail answers the inbox's mail of its number: one conversation in two folders.
        if (f == ann_arch && i % 2 == 0) spec.refs = {"t" + std::to_string(i) + "@m"};
        put(acct, f, {spec});
      }
    }
    // Spreads the categories over the rows by row id, so that each category tab draws from all the
    // folders.
    exec("UPDATE messages SET category = CASE id % 3 WHEN 0 THEN 'general' WHEN 1 THEN 'newsletters' "
         "ELSE 'promotions' END");
    const auto mark = [&](std::int64_t acct, const std::string& thread, const std::string& col, std::int64_t v) {
      exec("INSERT INTO thread_marks (account_id, thread_id, " + col + ") VALUES (" + std::to_string(acct) + ", '" +
           thread + "', " + std::to_string(v) + ")");
    };
    mark(ann, "t3@m", "pinned", 1);
    mark(ann, "t9@m", "pinned", 1);
    mark(bob, "t10@m", "pinned", 1);
    // The mail is 400 days old but ranks at 2 days. r5@m below returned exactly 10 days ago, which
    // ties it with the mails of that age.
    mark(bob, "t11@m", "returned_at", kT0 - 2 * kDay);
    mark(ann, "r5@m", "returned_at", kT0 - 10 * kDay);
  }
};

// Paging by the last row's cursor gives exactly the pages paging by offset gives, for the merged
// inboxes and for each folder alone, whatever the page size, mode, tab or unread filter.
TEST(Cursors, PagesMatchTheOffsetPages) {
  CursorWorld w;
  const std::optional<std::string> tabs[] = {std::nullopt, "general", "newsletters", "promotions", "rest", "needs_you"};
  struct Source {
    const char* name;
    // One signature for the merged list and the single folders, so the same loop can test both.
    // The arguments are limit, offset, conversations, tab, unread filter and cursor.
    std::function<Result<std::vector<ThreadSummary>>(std::int64_t, std::int64_t, bool, const std::optional<std::string>&,
                                                     bool, const std::optional<store::PageCursor>&)>
        page;
  };
  const Source sources[] = {
      {"merged", [&](auto limit, auto offset, bool conv, const auto& tab, bool unread, const auto& after) {
         return store::list_across(w.store(), w.folders, limit, offset, conv, tab, unread, after);
       }},
      {"archive", [&](auto limit, auto offset, bool conv, const auto& tab, bool unread, const auto& after) {
         return store::list_threads_filtered(w.store(), w.ann_arch, limit, offset, conv, tab, unread, after);
       }},
      {"bob's inbox", [&](auto limit, auto offset, bool conv, const auto& tab, bool unread, const auto& after) {
         return store::list_threads_filtered(w.store(), w.bob_in, limit, offset, conv, tab, unread, after);
       }},
  };
  for (const auto& source : sources) {
    for (bool conversations : {true, false}) {
      for (const auto& tab : tabs) {
        for (bool unread : {false, true}) {
          // The whole list in one page, without a cursor, is the reference for the joined pages.
          const auto whole = source.page(1000, 0, conversations, tab, unread, std::nullopt);
          ASSERT_TRUE(whole) << whole.error().message();
          for (std::int64_t size : {1, 3, 8}) {
            SCOPED_TRACE(std::string(source.name) + (conversations ? "" : ", single mails") + ", tab " +
                         tab.value_or("-") + (unread ? ", unread" : "") + ", pages of " + std::to_string(size));
            // Empty for the first page, which starts at the top of the list.
            std::optional<store::PageCursor> after;
            std::vector<std::string> joined;
            // The loop has no bound of its own and ends at the first empty page. The offset grows
            // for one call, while the other stays at offset 0 and moves by its cursor.
            for (std::int64_t offset = 0;; offset += size) {
              const auto by_offset = source.page(size, offset, conversations, tab, unread, std::nullopt);
              const auto by_cursor = source.page(size, 0, conversations, tab, unread, after);
              ASSERT_TRUE(by_offset && by_cursor);
              ASSERT_EQ(placed(*by_cursor), placed(*by_offset)) << "at " << offset;
              if (by_cursor->empty()) break;
              for (const auto& row : placed(*by_cursor)) joined.push_back(row);
              // The cursor comes from the last row received, not from a position, so the next page
              // starts right after that row.
              after = cursor_of(by_cursor->back());
            }
            // Agreement page by page would also hold if both ways stopped early. Comparing with
            // the whole list rules that out.
            EXPECT_EQ(joined, placed(*whole));
          }
        }
      }
    }
  }
  // Offset counts on from the cursor.
  const auto whole = ok(store::list_across(w.store(), w.folders, 1000, 0, true, std::nullopt, false));
  ASSERT_GT(whole.size(), 9u);
  const auto skipped = ok(store::list_across(w.store(), w.folders, 3, 2, true, std::nullopt, false, cursor_of(whole[3])));
  // The cursor stands on row 3, so the next row is 4. The offset of 2 skips rows 4 and 5, and the
  // page of three holds rows 6, 7 and 8.
  EXPECT_EQ(placed(skipped), placed({whole.begin() + 6, whole.begin() + 9}));
}

// Past an unpinned cursor, a folder's windows count back from the cursor's date, not from its
// newest mail; past a pinned one, from the newest mail as before.
TEST(Cursors, WindowsCountBackFromTheCursor) {
  CursorWorld w;
  const auto whole = ok(store::list_threads_filtered(w.store(), w.bob_in, 1000, 0, true, std::nullopt, false));
  // Finds a listed thread and turns it into a cursor, so the cases use the sort dates the store
  // itself reports.
  const auto at = [&](const std::string& id) {
    const auto it = std::find_if(whole.begin(), whole.end(), [&](const auto& r) { return r.thread_id == id; });
    EXPECT_NE(it, whole.end()) << id;
    return cursor_of(*it);
  };
  using W = std::vector<std::optional<std::int64_t>>;
  struct Case {
    const char* name;
    store::PageCursor after;
    W windows;
  };
  // After t7@m the tied t6@m is still to come, so the window of 40 + 14 days fills the page of
  // one. After t9@m nothing is left: t10@m is pinned at the top and t11@m ranks by its return. The
  // search therefore widens to 200 + 90 days and then to all mail.
  const Case cases[] = {
      {"pinned", at("t10@m"), {kT0 - 14 * kDay}},
      {"40 days old", at("t7@m"), {kT0 - 54 * kDay}},
      {"200 days old", at("t9@m"), {kT0 - 214 * kDay, kT0 - 290 * kDay, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowLog log(w.store());
    // A page of one row is full with the first match, so a second statement shows that the window
    // before it found nothing.
    ASSERT_TRUE(store::list_threads_filtered(w.store(), w.bob_in, 1, 0, true, std::nullopt, false, c.after));
    EXPECT_EQ(log.windows, c.windows);
  }
}

// A row that changes between two pages never makes the next page pass over a row: the cursor
// keeps the place the row had. (Offset paging passes one over when a row above it leaves or drops.)
TEST(Cursors, ARowChangedBetweenPagesHidesNoOther) {
  struct Case {
    const char* name;
    bool last;           // the first page's last row changes, or its first
    std::string change;  // %R that row: account and thread
  };
  const Case cases[] = {
      {"last row unpinned", true, "UPDATE thread_marks SET pinned = 0 WHERE %R"},
      {"last row deleted", true, "DELETE FROM messages WHERE %R"},
      {"last row got new mail", true, "UPDATE messages SET date = date + 100 * 86400 WHERE %R"},
      {"first row deleted", false, "DELETE FROM messages WHERE %R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CursorWorld w;
    const auto before = ok(store::list_across(w.store(), w.folders, 1000, 0, true, std::nullopt, false));
    const auto first = ok(store::list_across(w.store(), w.folders, 3, 0, true, std::nullopt, false));
    ASSERT_EQ(first.size(), 3u);
    // The first page is exactly the three pinned threads. The unpin case depends on this, as its
    // UPDATE would otherwise change nothing.
    ASSERT_TRUE(first.back().pinned);
    const auto& changed = c.last ? first.back() : first.front();
    std::string sql = c.change;
    // Both account and thread are needed, because ann and bob have threads of the same name. The
    // condition fits thread_marks as well as messages, as both tables have these columns.
    sql.replace(sql.find("%R"), 2,
                "account_id = " + std::to_string(changed.account_id) + " AND thread_id = '" + changed.thread_id + "'");
    w.exec(sql);
    std::vector<std::string> rest;
    // Built from the row as it was read before the change. The store must use the stored place and
    // not look the row up again, since it may be gone or ranked elsewhere.
    std::optional<store::PageCursor> after = cursor_of(first.back());
    for (;;) {
      const auto page = ok(store::list_across(w.store(), w.folders, 4, 0, true, std::nullopt, false, after));
      if (page.empty()) break;
      for (const auto& row : placed(page)) rest.push_back(row);
      after = cursor_of(page.back());
    }
    // Every row listed after the first page before the change is still listed after it.
    for (std::size_t i = 3; i < before.size(); ++i) {
      const auto row = std::to_string(before[i].folder_id) + "/" + before[i].thread_id;
      // Checks that the row is present, not its exact position: a changed row may rightly turn up
      // again, as the unpinned thread does once it ranks by its date.
      EXPECT_NE(std::find(rest.begin(), rest.end(), row), rest.end()) << row;
    }
  }
}

// ---- query plans ----

std::string plan_of(const Store& store, const std::string& sql) {
  // Asks SQLite how it would run a statement, without running it, so the parameters can stay
  // unbound. SQL that does not compile records a failure together with its text.
  auto conn = store.db();
  auto st = conn->prepare_uncached("EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(st) << (st ? "" : st.error().message()) << "\n" << sql;
  if (!st) return {};
  std::string plan;
  // Column 3 is the readable description of each step. Ending each with a line break lets the
  // caller match the end of a step.
  auto read = st->each([&](db::Row& r) { plan += r.text(3) + "\n"; });
  EXPECT_TRUE(read);
  return plan;
}

// The list paths reach messages through their indexes, never by reading the whole table.
TEST(Plans, ListPathsUseTheirIndexes) {
  Mailbox m;
  // The summary query for a page of two conversations, put together from the store's own SQL
  // pieces, so a change to those pieces is checked here too.
  const std::string summary_page =
      store::summary_sql("m.thread_id",
                         "m.account_id = (SELECT account_id FROM folders WHERE id = ?1) AND m.thread_id IN (?, ?) AND " +
                             store::visibility_sql("?1"),
                         "GROUP BY m.thread_id");
  struct Case {
    const char* name;
    std::string sql;
    std::string must_use;
  };
  // The flags after the role are conversations, tab, unread filter, window and cursor. Where the
  // index is named, another one would not do; "INDEX" accepts whichever index the planner picks.
  const Case cases[] = {
      {"windowed inbox page", store::page_keys_sql_from("inbox", true, std::nullopt, false, true),
       "messages_folder_date"},
      {"windowed page on a tab", store::page_keys_sql_from("inbox", true, std::string("general"), true, true),
       "messages_folder_date"},
      {"unwindowed archive page", store::page_keys_sql_from("archive", true, std::nullopt, false, false), "INDEX"},
      {"single-message page", store::page_keys_sql_from("inbox", false, std::nullopt, false, true), "INDEX"},
      {"windowed inbox page after a cursor", store::page_keys_sql_from("inbox", true, std::nullopt, false, true, true),
       "messages_folder_date"},
      {"unwindowed page after a cursor", store::page_keys_sql_from("archive", true, std::nullopt, false, false, true),
       "INDEX"},
      {"single-message page after a cursor", store::page_keys_sql_from("inbox", false, std::nullopt, false, true, true),
       "INDEX"},
      {"page summaries", summary_page, "INDEX"},
      // Not the account's date index, which walks every message of the account in date order.
      {"a conversation opened", store::thread_sql(), "messages_thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = plan_of(m.store(), c.sql);
    // Set VELMIO_SHOW_PLANS to print the plans, also for cases that pass.
    if (std::getenv("VELMIO_SHOW_PLANS") != nullptr) std::printf("%s\n%s\n", c.name, plan.c_str());
    EXPECT_NE(plan.find(c.must_use), std::string::npos) << plan;
    // A full pass over messages reads "SCAN m" (or its other aliases) without an index.
    for (std::string_view table : {"SCAN m\n", "SCAN w\n", "SCAN x\n", "SCAN messages\n"}) {
      // The line break in the pattern matters: a scan through an index reads "SCAN m USING ..."
      // and is allowed, while a bare "SCAN m" at the end of a line reads the whole table.
      EXPECT_EQ(plan.find(table), std::string::npos) << plan;
    }
  }
}

}  // namespace
}  // namespace velmio
