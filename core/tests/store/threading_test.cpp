// Message insert and threading, merges, and the one-time thread repairs, on real stores.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "store/store.h"
#include "store/insert.h"
#include "store/repairs.h"
#include "support/store_fixture.h"
#include "classify/spam.h"

namespace velmio {
namespace {

using testing::kDay;
using testing::kT0;
using testing::mail;
using testing::MailSpec;
using testing::MailWorld;

// Whole seconds since the epoch, rounded down; used to bracket a time that the store takes from
// the clock itself.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Threading outcomes: each case stores its mail in order (folder 0 = inbox, 1 = sent, 2 = archive
// of one account) and expects each message's thread.
TEST(Threading, EdgeCases) {
  struct Put {
    int folder;
    MailSpec spec;
  };
  // Names one stored message by folder and uid. A case lists just the messages whose thread
  // matters to it, so not every stored message appears.
  struct Expect {
    // An index into the case's three folders, not a database id.
    int folder;
    std::uint32_t uid;
    std::string thread;  // "{f}" is replaced by the folder id
  };
  struct Case {
    std::string name;
    std::vector<Put> puts;
    std::vector<Expect> expect;
  };
  const std::string a = "ann@x.test", b = "bob@x.test", c = "cy@x.test";
  // A thread can be named after a message not yet stored: "b@m" opens "a@m" from its reference,
  // and "a@m" later finds that thread waiting. When references name several threads, their order
  // does not decide: "r@m" lists "z1@m" first, yet all three messages end in "m1@m". Joining by
  // subject needs a reply prefix, a sender, matching people and a date inside the window, and the
  // cases step over each edge: 30 days after joins and 31 does not, one hour before joins and two
  // hours before does not.
  const Case cases[] = {
      {"reply stored before its parent opens the parent's thread, the parent joins it",
       {{0, {.uid = 1, .id = "b@m", .subject = "Re: Plan", .from = b, .to = {a}, .refs = {"a@m"}}},
        {0, {.uid = 2, .id = "a@m", .subject = "Plan", .from = a, .to = {b}}}},
       {{0, 1, "a@m"}, {0, 2, "a@m"}}},
      {"a copy in another folder joins the stored copy's thread",
       {{0, {.uid = 1, .id = "q@m", .subject = "Question", .from = b, .to = {a}, .in_reply_to = {"p@m"}}},
        {1, {.uid = 1, .id = "q@m", .subject = "Question", .from = b, .to = {a}, .in_reply_to = {"p@m"}}}},
       {{0, 1, "p@m"}, {1, 1, "p@m"}}},
      {"references naming two threads merge into the smaller id",
       {{0, {.uid = 1, .id = "m1@m", .subject = "One", .from = a, .to = {b}}},
        {0, {.uid = 2, .id = "z1@m", .subject = "Two", .from = c, .to = {b}}},
        {2, {.uid = 1, .id = "r@m", .subject = "Both", .from = b, .to = {a}, .refs = {"z1@m", "m1@m"}}}},
       {{0, 1, "m1@m"}, {0, 2, "m1@m"}, {2, 1, "m1@m"}}},
      {"subject reply exactly 30 days later joins",
       {{0, {.uid = 1, .id = "h1@m", .subject = "Hello", .from = a, .to = {b}}},
        {0, {.uid = 2, .id = "h2@m", .subject = "Re: Hello", .from = b, .to = {a}, .date = kT0 + 30 * kDay}}},
       {{0, 2, "h1@m"}}},
      {"subject reply 31 days later stays alone",
       {{0, {.uid = 1, .id = "h1@m", .subject = "Hello", .from = a, .to = {b}}},
        {0, {.uid = 2, .id = "h2@m", .subject = "Re: Hello", .from = b, .to = {a}, .date = kT0 + 31 * kDay}}},
       {{0, 2, "h2@m"}}},
      {"a clock an hour ahead still joins",
       {{0, {.uid = 1, .id = "h1@m", .subject = "Hello", .from = a, .to = {b}}},
        {0, {.uid = 2, .id = "h2@m", .subject = "RE: hello", .from = b, .to = {a}, .date = kT0 - 3600}}},
       {{0, 2, "h1@m"}}},
      {"a clock two hours ahead does not",
       {{0, {.uid = 1, .id = "h1@m", .subject = "Hello", .from = a, .to = {b}}},
        {1, {.uid = 3, .id = "h3@m", .subject = "re: Hello", .from = b, .to = {a}, .date = kT0 - 7200}}},
       {{1, 3, "h3@m"}}},
      {"stacked prefixes share the base subject; a forward alone is no reply",
       {{0, {.uid = 1, .id = "h1@m", .subject = "hello", .from = a, .to = {b}}},
        {0, {.uid = 2, .id = "h2@m", .subject = "Re: RE: Fwd:  Hello", .from = b, .to = {a}}},
        {0, {.uid = 3, .id = "h3@m", .subject = "Fwd: Hello", .from = b, .to = {a}}}},
       {{0, 2, "h1@m"}, {0, 3, "h3@m"}}},
      {"different senders outside each other's lists stay apart",
       {{0, {.uid = 1, .id = "h1@m", .subject = "Hello", .from = a, .to = {b}}},
        {0, {.uid = 2, .id = "h2@m", .subject = "Re: Hello", .from = c, .to = {b}}}},
       {{0, 2, "h2@m"}}},
      {"the same sender writing again to one of the same people joins (Cc counts, case ignored)",
       {{0, {.uid = 1, .id = "h1@m", .subject = "Hello", .from = a, .to = {b}}},
        {0, {.uid = 2, .id = "h2@m", .subject = "Re: Hello", .from = "ANN@x.test", .to = {c}, .cc = {"Bob@X.test"}}}},
       {{0, 2, "h1@m"}}},
      {"the newest matching candidate wins",
       {{0, {.uid = 1, .id = "o@m", .subject = "Hello", .from = a, .to = {b}, .date = kT0 - 5 * kDay}},
        {0, {.uid = 2, .id = "n@m", .subject = "Hello", .from = a, .to = {b}, .date = kT0 - kDay}},
        {0, {.uid = 3, .id = "r@m", .subject = "Re: Hello", .from = b, .to = {a}}}},
       {{0, 3, "n@m"}}},
      {"mail without any id gets its folder and uid; each copy is its own thread",
       {{0, {.uid = 5, .subject = "Notice", .from = a, .to = {b}}},
        {2, {.uid = 9, .subject = "Notice", .from = a, .to = {b}}}},
       {{0, 5, "noid:{0}:5"}, {2, 9, "noid:{2}:9"}}},
      {"mail without any id but with a reply subject joins by subject",
       {{0, {.uid = 1, .id = "h1@m", .subject = "Hello", .from = a, .to = {b}}},
        {0, {.uid = 2, .subject = "Re: Hello", .from = b, .to = {a}}}},
       {{0, 2, "h1@m"}}},
      {"no From: no subject join",
       {{0, {.uid = 1, .id = "h1@m", .subject = "Hello", .from = a, .to = {b}}},
        {0, {.uid = 2, .subject = "Re: Hello", .to = {a}}}},
       {{0, 2, "noid:{0}:2"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new world for each case lets the cases reuse uids and Message-IDs such as "h1@m" without
    // meeting each other's mail.
    MailWorld w;
    const auto acct = w.account(a);
    const std::int64_t folders[] = {w.folder(acct, "INBOX", "inbox"), w.folder(acct, "Sent", "sent"),
                                    w.folder(acct, "Archive", "archive")};
    // Each message is stored by its own call, so the order in `puts` is the order of arrival, on
    // which several cases depend.
    for (const auto& p : k.puts) w.put(acct, folders[p.folder], {p.spec});
    for (const auto& e : k.expect) {
      std::string want = e.thread;
      // Folder ids are known only at run time, so "noid:{2}:9" becomes "noid:", the id of the
      // archive folder, and ":9". The first occurrence of each mark is replaced, which is enough
      // as no expected thread repeats one.
      for (int i = 0; i < 3; ++i) {
        const std::string mark = std::string("{").append(std::to_string(i)).append("}");
        if (auto at = want.find(mark); at != std::string::npos) want.replace(at, mark.size(), std::to_string(folders[i]));
      }
      EXPECT_EQ(w.thread(folders[e.folder], e.uid), want) << "uid " << e.uid;
    }
  }
}

// Two different senders match only when each stands in the other's set. One and the same sender
// needs at least one shared recipient, so two empty sets do not match.
TEST(Threading, SamePeople) {
  using S = std::set<std::string>;
  struct Case {
    const char* name;
    const char* a;
    S set_a;
    const char* b;
    S set_b;
    bool same;
  };
  const Case cases[] = {
      {"wrote to each other", "a", {"b"}, "b", {"a"}, true},
      {"only one wrote to the other", "a", {"b"}, "b", {"c"}, false},
      {"same sender, shared recipient", "a", {"b", "c"}, "a", {"c"}, true},
      {"same sender, nobody shared", "a", {"b"}, "a", {"c"}, false},
      {"same sender, empty lists", "a", {}, "a", {}, false},
      {"strangers", "a", {"c"}, "b", {"c"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store::same_people(c.a, c.set_a, c.b, c.set_b), c.same);
  }
}

// The whole merge: messages, marks (larger flags, first non-null times, priority kept), follow-up
// runs (the merged thread's running run stops before the unique index could fail the batch),
// tags (a tag already on the survivor is not doubled).
TEST(Threading, MergeCarriesMarksRunsAndTags) {
  MailWorld w;
  const auto acct = w.account("ann@x.test");
  const auto inbox = w.folder(acct, "INBOX", "inbox");
  // Neither message refers to the other and the subjects differ, so they start as threads "a@m"
  // and "b@m". In a new store they get row ids 1 and 2, which the runs below use as message_id.
  w.put(acct, inbox,
        {{.uid = 1, .id = "a@m", .subject = "One", .from = "bob@x.test"},
         {.uid = 2, .id = "b@m", .subject = "Two", .from = "cy@x.test"}});
  const std::string n = std::to_string(acct);
  // The survivor "a@m" has no follow_at, while "b@m" below has a value in each marks column. That
  // lets the merge show both of its choices: keep its own value, or take the other's.
  w.exec("INSERT INTO thread_marks (account_id, thread_id, pinned, snooze_until, priority) VALUES (" + n +
         ", 'a@m', 0, 500, 'needs_you')");
  w.exec("INSERT INTO thread_marks (account_id, thread_id, pinned, muted, snooze_until, follow_at, priority) VALUES (" +
         n + ", 'b@m', 1, 1, 900, 700, 'good_to_know')");
  w.exec("INSERT INTO tags (id, name, colour) VALUES (1, 'Work', 'red'), (2, 'Home', 'blue')");
  // Tag 1 sits on both threads with different amounts, and tag 2 only on the one that goes away.
  w.exec("INSERT INTO thread_tags (account_id, thread_id, tag_id, amount, tagged_at) VALUES (" + n +
         ", 'a@m', 1, NULL, 1), (" + n + ", 'b@m', 1, 5.5, 2), (" + n + ", 'b@m', 2, NULL, 3)");
  // Both threads have a running run, but a thread may have only one. The finished run checks that
  // the merge moves it without changing its state.
  w.exec("INSERT INTO sequence_runs (account_id, thread_id, message_id, started_at, seen_upto, next_at, state) VALUES (" +
         n + ", 'a@m', 1, 1, 1, 100, 'running'), (" + n + ", 'b@m', 2, 1, 1, 200, 'running'), (" + n +
         ", 'b@m', 2, 1, 1, NULL, 'done')");

  // Naming both threads sets off the merge. "b@m" comes first in the references, yet "a@m"
  // survives because it is the smaller id.
  w.put(acct, inbox, {{.uid = 3, .id = "c@m", .subject = "Both", .from = "ann@x.test", .refs = {"b@m", "a@m"}}});

  EXPECT_EQ(w.count("SELECT COUNT(*) FROM messages WHERE thread_id = 'a@m'"), 3);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM thread_marks WHERE thread_id = 'b@m'"), 0);
  auto marks = w.store().db()->prepare(
      "SELECT pinned, muted, snooze_until, follow_at, priority FROM thread_marks WHERE thread_id = 'a@m'");
  ASSERT_TRUE(marks);
  auto row = marks->one([](db::Row& r) {
    return std::make_tuple(r.i64(0), r.i64(1), r.i64(2), r.i64(3), r.text(4));
  });
  ASSERT_TRUE(row) << row.error().message();
  // Pinned and muted come from "b@m", whose flags are larger. The snooze stays at the survivor's
  // 500 and not 900, follow_at takes 700 because the survivor had none, and the survivor's
  // priority is kept.
  EXPECT_EQ(*row, std::make_tuple(1, 1, 500, 700, std::string("needs_you")));
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM sequence_runs WHERE thread_id = 'a@m'"), 3);
  // Of the two running runs the survivor's goes on, recognised by its next_at of 100. The one from
  // "b@m" is stopped and loses its next_at, so it cannot come due again.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM sequence_runs WHERE state = 'running'"), 1);
  EXPECT_EQ(w.count("SELECT next_at FROM sequence_runs WHERE state = 'running'"), 100);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM sequence_runs WHERE message_id = 2 AND state = 'stopped' AND next_at IS NULL"), 1);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM thread_tags WHERE thread_id = 'b@m'"), 0);
  // Joining text with NULL gives NULL, and group_concat skips NULL, so a tag without an amount
  // would vanish from the result without the COALESCE.
  auto tags = w.store().db()->scalar<std::string>(
      "SELECT group_concat(tag_id || '=' || COALESCE(amount, '-')) FROM "
      "(SELECT * FROM thread_tags WHERE thread_id = 'a@m' ORDER BY tag_id)");
  ASSERT_TRUE(tags);
  // Tag 1 shows no amount: the survivor's row was kept and the 5.5 from "b@m" was not copied over
  // it.
  EXPECT_EQ(*tags, "1=-,2=-");
}

TEST(Threading, MergeDropsAnEmptyMarksRow) {
  MailWorld w;
  const auto acct = w.account("ann@x.test");
  const auto inbox = w.folder(acct, "INBOX", "inbox");
  w.put(acct, inbox, {{.uid = 1, .id = "a@m", .subject = "One"}, {.uid = 2, .id = "b@m", .subject = "Two"}});
  // Merges two threads that have no marks; the merge must not leave behind a marks row that says
  // nothing.
  w.put(acct, inbox, {{.uid = 3, .id = "c@m", .subject = "x", .refs = {"a@m", "b@m"}}});
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM thread_marks"), 0);
}

TEST(Threading, FailingBatchLeavesNothing) {
  MailWorld w;
  const auto acct = w.account("ann@x.test");
  const auto inbox = w.folder(acct, "INBOX", "inbox");
  w.put(acct, inbox, {{.uid = 1, .id = "a@m", .subject = "One"}, {.uid = 2, .id = "b@m", .subject = "Two"}});
  // Fails the third insert of the batch, when the first two rows and the merge have already been
  // made, so the checks see whether that earlier work is undone. A TEMP trigger belongs to the
  // connection that created it, so the insert has to run on that same connection.
  w.exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON messages WHEN NEW.uid = 12 BEGIN SELECT RAISE(ABORT, 'boom'); END");
  // "c@m" names both stored threads, so the batch merges them before it reaches the failing
  // message.
  const std::vector<IncomingMessage> batch{mail({.uid = 10, .id = "c@m", .refs = {"a@m", "b@m"}}),
                                           mail({.uid = 11, .id = "d@m"}), mail({.uid = 12, .id = "e@m"})};
  auto r = store::insert_new_mail(w.store(), acct, inbox, batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "db");
  EXPECT_NE(r.error().message().find("boom"), std::string::npos);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM messages"), 2);
  EXPECT_EQ(w.thread(inbox, 2), "b@m");  // the merge was rolled back too
  // Had last_uid risen while the rows were rolled back, it would stand above uids that were never
  // stored.
  EXPECT_EQ(w.count("SELECT last_uid FROM folders WHERE id = " + std::to_string(inbox)), 0);
  w.exec("DROP TRIGGER boom");
  // The same batch now goes in whole, and all three uids come back as new, which shows that the
  // failed attempt left none of them behind.
  auto again = store::insert_new_mail(w.store(), acct, inbox, batch);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, (std::vector<std::uint32_t>{10, 11, 12}));
}

// A hostile message naming 20,000 references still stores and threads: the ids are one bound
// value, never one variable each.
TEST(Threading, TwentyThousandReferences) {
  MailWorld w;
  const auto acct = w.account("ann@x.test");
  const auto inbox = w.folder(acct, "INBOX", "inbox");
  w.put(acct, inbox, {{.uid = 1, .id = "root@m", .subject = "Root"}});
  MailSpec hostile{.uid = 2, .id = "h@m", .subject = "Spam"};
  for (int i = 0; i < 20'000; ++i) hostile.refs.push_back("zz" + std::to_string(i) + "@m");
  // The one reference that is stored comes last, so the message joins "root@m" only if the whole
  // list is searched and not cut short.
  hostile.refs.push_back("root@m");
  auto r = store::insert_new_mail(w.store(), acct, inbox, std::vector<IncomingMessage>{mail(hostile)});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 1u);
  EXPECT_EQ(w.thread(inbox, 2), "root@m");
}

// Ids are matched byte for byte, also when they are not valid UTF-8 or look like JSON.
TEST(Threading, IdsMatchByteForByte) {
  MailWorld w;
  const auto acct = w.account("ann@x.test");
  const auto inbox = w.folder(acct, "INBOX", "inbox");
  // The byte 0xff never occurs in valid UTF-8, and the quote and brackets would end a JSON string
  // and array if the id were pasted into JSON unescaped.
  const std::string odd = std::string("a\xff\"],[b@m");
  // The second message names a parent that differs from `odd` in a single byte, 0xfe against 0xff.
  // If invalid bytes were replaced by one common character, the two ids would become equal and the
  // message would wrongly join the first thread.
  w.put(acct, inbox, {{.uid = 1, .id = odd, .subject = "One"}, {.uid = 2, .id = "x@m", .subject = "Two",
                                                                 .in_reply_to = {std::string("a\xfe\"],[b@m")}}});
  EXPECT_EQ(w.thread(inbox, 2), std::string("a\xfe\"],[b@m"));
  // With exactly the same bytes the reference does match, and the message joins the first thread.
  w.put(acct, inbox, {{.uid = 3, .id = "y@m", .subject = "Three", .refs = {odd}}});
  EXPECT_EQ(w.thread(inbox, 3), odd);
}

TEST(Insert, HoldsNewInboxMailAndRaisesLastUid) {
  MailWorld w;
  const auto acct = w.account("ann@x.test");
  const auto inbox = w.folder(acct, "INBOX", "inbox");
  const auto archive = w.folder(acct, "Archive", "archive");
  // The insert reads the clock itself, so its time is known only to lie between these two
  // readings. held_until must then fall between before + 120 and after + 120, two minutes after
  // the insert.
  const auto before = now_s();
  auto r = store::insert_new_mail(w.store(), acct, inbox, std::vector<IncomingMessage>{mail({.uid = 7, .id = "n@m"})});
  const auto after = now_s();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, std::vector<std::uint32_t>{7});
  const auto held = w.count("SELECT held_until FROM messages WHERE uid = 7");
  EXPECT_GE(held, before + 120);
  EXPECT_LE(held, after + 120);
  // Packs two columns into one number: rule_done is the tens digit and old_mail the units digit.
  // Here both are 0; in the table below 12 means rule_done 1 with old_mail 2, and 11 means both
  // are 1.
  EXPECT_EQ(w.count("SELECT rule_done * 10 + old_mail FROM messages WHERE uid = 7"), 0);

  struct Case {
    const char* name;
    std::int64_t folder;
    int how;  // 0 new mail, 1 found later, 2 first look
    std::int64_t rule_done_old_mail;
  };
  const Case cases[] = {
      {"new mail outside the inbox is not held", archive, 0, 0},
      {"first look is not held", inbox, 2, 12},
      {"found later is not held", inbox, 1, 11},
  };
  // Starts above uid 7, already stored, so each case inserts a new message: 21 goes to the
  // archive, 22 and 23 to the inbox.
  std::uint32_t uid = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<IncomingMessage> one{mail({.uid = ++uid})};
    // The three insert calls do not all return the same type, so each result is reduced to whether
    // it succeeded.
    bool ok = c.how == 0 ? store::insert_new_mail(w.store(), acct, c.folder, one).has_value()
              : c.how == 1 ? store::insert_found_messages(w.store(), acct, c.folder, one).has_value()
                           : store::insert_first_look(w.store(), acct, c.folder, one).has_value();
    ASSERT_TRUE(ok);
    const std::string where = " FROM messages WHERE folder_id = " + std::to_string(c.folder) + " AND uid = " +
                              std::to_string(uid);
    EXPECT_EQ(w.count("SELECT held_until IS NULL" + where), 1);
    EXPECT_EQ(w.count("SELECT rule_done * 10 + old_mail" + where), c.rule_done_old_mail);
  }

  // Every uid already stored: nothing stored, yet the last uid still rises (not for found mail).
  w.exec("UPDATE folders SET last_uid = 0");
  // Uid 7 came in as new mail and 22 in the first-look case, both in the inbox, so this batch
  // holds nothing new.
  const std::vector<IncomingMessage> again{mail({.uid = 7, .id = "n@m"}), mail({.uid = 22})};
  auto found = store::insert_found_messages(w.store(), acct, inbox, again);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 0u);
  EXPECT_EQ(w.count("SELECT last_uid FROM folders WHERE id = " + std::to_string(inbox)), 0);
  // The list of new uids is empty, yet last_uid goes to 22, the highest uid of the batch. The
  // inbox also holds 23, so the value is taken from the batch and not from the stored rows.
  auto repeat = store::insert_new_mail(w.store(), acct, inbox, again);
  ASSERT_TRUE(repeat);
  EXPECT_TRUE(repeat->empty());
  EXPECT_EQ(w.count("SELECT last_uid FROM folders WHERE id = " + std::to_string(inbox)), 22);
  // A first look raises last_uid as well, unlike mail found later.
  auto first = store::insert_first_look(w.store(), acct, inbox, std::vector<IncomingMessage>{mail({.uid = 40})});
  ASSERT_TRUE(first);
  EXPECT_EQ(w.count("SELECT last_uid FROM folders WHERE id = " + std::to_string(inbox)), 40);

  // An empty batch succeeds and leaves last_uid at 40; it must not fall back to 0.
  auto empty = store::insert_new_mail(w.store(), acct, inbox, std::vector<IncomingMessage>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(w.count("SELECT last_uid FROM folders WHERE id = " + std::to_string(inbox)), 40);
}

TEST(Insert, StoresColumns) {
  MailWorld w;
  const auto acct = w.account("ann@x.test");
  const auto inbox = w.folder(acct, "INBOX", "inbox");
  // The subject has a reply prefix, a double space and capital letters outside ASCII, and is
  // stored with the base subject "été plans". Lowering ASCII letters alone would leave the É as it
  // is.
  IncomingMessage plain = mail({.uid = 1, .id = "p@m", .subject = "Re:  ÉTÉ Plans", .from = "bob@x.test",
                                .to = {"ann@x.test"}});
  // Without an internal date the date from the headers is used, so 12345 is what gets stored.
  plain.internal_date.reset();
  plain.headers.date = 12345;
  plain.size = 999;
  plain.flagged = true;
  IncomingMessage listed = mail({.uid = 2, .subject = "Sale"});
  // This message sets no header date to fall back on either, and its date is stored as 0.
  listed.internal_date.reset();
  listed.is_draft = true;
  // Given signals are stored as they are and set signals_done. The first message has none, so it
  // keeps the defaults "general" and "none" with signals_done 0.
  listed.signals = spam::Signals{"mass", "https://u.test/x", true, "pass", true};
  ASSERT_TRUE(store::insert_found_messages(w.store(), acct, inbox, std::vector<IncomingMessage>{plain, listed}));
  // Each row becomes one string, so a single comparison covers all the columns. The unsubscribe
  // link can be NULL and needs the COALESCE, because one NULL would make the whole string NULL.
  auto st = w.store().db()->prepare(
      "SELECT base_subject || '|' || category || '|' || COALESCE(unsubscribe, '-') || '|' || unsubscribe_one_click || "
      "'|' || auth || '|' || provider_spam || '|' || signals_done || '|' || date || '|' || size || '|' || flagged || "
      "'|' || is_draft || '|' || to_json || '|' || (rfc_id IS NULL) FROM messages ORDER BY uid");
  ASSERT_TRUE(st);
  auto rows = st->all([](db::Row& r) { return r.text(0); });
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], "été plans|general|-|0|none|0|0|12345|999|1|0|[{\"name\":\"\",\"address\":\"ann@x.test\"}]|0");
  EXPECT_EQ((*rows)[1], "sale|mass|https://u.test/x|1|pass|1|1|0|0|0|1|[]|1");
}

// ---- repairs ----

// Rows as an older version stored them: no base subject, threads chosen by older rules.
void legacy(MailWorld& w, std::int64_t acct, std::int64_t folder, std::uint32_t uid, const std::string& rfc_id,
            const std::string& thread, const std::string& subject, const std::string& from, const std::string& to,
            std::int64_t date) {
  // base_subject is left out and stays NULL, which is what fill_base_subjects looks for. The
  // arguments become part of the SQL text, so they must not contain a single quote.
  w.exec("INSERT INTO messages (account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr, "
         "to_json, cc_json, date, seen, flagged, size) VALUES (" +
         std::to_string(acct) + ", " + std::to_string(folder) + ", " + std::to_string(uid) + ", '" + rfc_id + "', '" +
         thread + "', '" + subject + "', '', '" + from + "', '[{\"name\":\"\",\"address\":\"" + to + "\"}]', '[]', " +
         std::to_string(date) + ", 1, 0, 0)");
}

// Opens or creates the file and runs the thread repairs as part of Store::init, so a repair that
// fails comes back as a failed opening. The connection is moved into the store, which closes it
// when the store goes away.
Result<Store> open_file(const std::filesystem::path& path) {
  auto conn = db::Connection::open(path.string(), db::OpenMode::ReadWriteCreate);
  if (!conn) return fail(conn.error());
  return Store::init(std::move(*conn), store::thread_repairs());
}

TEST(Repairs, JoinOnlySplitRepliesToTheOldestEarlierPartner) {
  MailWorld w;
  const auto acct = w.account("ann@x.test");
  const auto inbox = w.folder(acct, "INBOX", "inbox");
  w.exec("DELETE FROM repairs");  // as a database from before the repairs
  const std::string a = "ann@x.test", b = "bob@x.test", c = "cy@x.test";
  // Two earlier conversations with the same subject between ann and bob; the oldest wins.
  legacy(w, acct, inbox, 1, "t1@m", "t1@m", "Budget", a, b, kT0 - 10 * kDay);
  legacy(w, acct, inbox, 2, "t2@m", "t2@m", "Budget", a, b, kT0 - 2 * kDay);
  // A reply whose root (gone@m) is not stored: a candidate.
  legacy(w, acct, inbox, 3, "r@m", "gone@m", " RE: Budget", b, a, kT0);
  // A reply whose root is stored: no candidate, stays.
  legacy(w, acct, inbox, 4, "s@m", "t2@m", "Re: Budget", b, a, kT0 + 60);
  // A later reply by a third person: no partner shares people with it.
  legacy(w, acct, inbox, 5, "x@m", "gone2@m", "Re: Budget", c, "dan@x.test", kT0 + 120);
  // A partner only 20 minutes after the reply is not considered.
  legacy(w, acct, inbox, 6, "e@m", "gone3@m", "Re: Lunch", b, a, kT0);
  legacy(w, acct, inbox, 7, "l@m", "l@m", "Lunch", a, b, kT0 + 1200);
  // An empty subject is never a candidate.
  legacy(w, acct, inbox, 8, "n@m", "gone4@m", "", b, a, kT0);

  auto conn = w.store().db();
  // Must run before the join, which compares base subjects: the rows above were stored without
  // any.
  ASSERT_TRUE(store::fill_base_subjects(*conn));
  EXPECT_EQ(*conn->scalar<std::int64_t>("SELECT COUNT(*) FROM messages WHERE base_subject IS NULL"), 0);
  // The stored subject is " RE: Budget"; the leading space, the prefix and the capitals are gone.
  EXPECT_EQ(*conn->scalar<std::string>("SELECT base_subject FROM messages WHERE uid = 3"), "budget");
  // An empty subject gets an empty base subject and not NULL, so the row counts as filled.
  EXPECT_EQ(*conn->scalar<std::string>("SELECT base_subject FROM messages WHERE uid = 8"), "");
  auto joined = store::join_split_replies(*conn);
  ASSERT_TRUE(joined) << joined.error().message();

  // Joining message 3 with its partner merges their threads into the smaller id, so message 1
  // moves to "gone@m" and the reply stays where it is. Message 2 is nearer in time but is passed
  // over, because the repair takes the oldest partner, while threading of new mail takes the
  // newest.
  const std::map<std::uint32_t, std::string> want{{1, "gone@m"}, {2, "t2@m"},      {3, "gone@m"},  {4, "t2@m"},
                                                  {5, "gone2@m"}, {6, "gone3@m"}, {7, "l@m"},     {8, "gone4@m"}};
  for (const auto& [uid, thread] : want) {
    auto got = conn->scalar<std::string>("SELECT thread_id FROM messages WHERE uid = ?1", uid);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, thread) << "uid " << uid;
  }
  // Each repair records its own name, even when it is called directly and not through opening the
  // store.
  EXPECT_EQ(*conn->scalar<std::int64_t>("SELECT COUNT(*) FROM repairs WHERE name IN ('fill_base_subjects', "
                                        "'join_split_replies')"),
            2);
}

// An inbox with a message and a reply of it that sits in a thread of its own (its parent's id
// was not matched when it came): the split a repair joins.
const std::string kMessageRows =
    "INSERT INTO messages (account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr, "
    "to_json, cc_json, date, seen, flagged, size) VALUES ";
// The account and folder get id 1 in a new file, which the message rows rely on. This string is
// built from kMessageRows, so it must stay below it: constants in one file are initialised in the
// order they are written.
const std::string kSplitReply =
    "INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username) VALUES "
    "('ann@x.test', '', 'h', 993, 'tls', 'u');"
    "INSERT INTO folders (account_id, path, name, role) VALUES (1, 'INBOX', 'INBOX', 'inbox');" +
    kMessageRows +
    "(1, 1, 1, 'a@m', 'a@m', 'Plan', '', 'ann@x.test', '[{\"name\":\"\",\"address\":\"bob@x.test\"}]', '[]', 100, "
    "1, 0, 0), "
    "(1, 1, 2, 'b@m', 'gone@m', 'Re: Plan', '', 'bob@x.test', '[{\"name\":\"\",\"address\":\"ann@x.test\"}]', "
    "'[]', 200, 1, 0, 0);";

// A new store file at `path` holding kSplitReply, then `more` run on it.
void write_split_reply(const std::filesystem::path& path, const std::string& more) {
  // The first opening creates the tables and records both repairs while there is no mail. The
  // split reply added afterwards is therefore left alone until `more` deletes a record.
  auto first = open_file(path);
  // ASSERT leaves only this function, not the test that called it, which is why callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->db()->exec(kSplitReply + more));
}

// A repair that fails keeps the store from opening, leaves nothing half-done, and runs again at
// the next opening; once recorded it never runs again.
TEST(Repairs, FailingRepairBlocksOpeningAndRunsAgain) {
  const testing::TempDir dir("velmio-repairs");
  const auto path = dir / "mail.db";
  // The trigger fires only for updates that set thread_id, so filling the base subjects still
  // succeeds and the join is the repair that fails.
  ASSERT_NO_FATAL_FAILURE(write_split_reply(
      path,
      "DELETE FROM repairs;"
      "CREATE TRIGGER no_moves BEFORE UPDATE OF thread_id ON messages BEGIN SELECT RAISE(ABORT, 'no moves'); END;"));
  auto blocked = open_file(path);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find("no moves"), std::string::npos);
  {
    // Opens the file without Store::init, because open_file would try the repairs again. The block
    // closes this connection before the next opening.
    auto conn = db::Connection::open(path.string(), db::OpenMode::ReadWrite);
    ASSERT_TRUE(conn);
    // The finished repair keeps its record although a later one failed, so the next opening has
    // only the join left to do.
    EXPECT_EQ(*conn->scalar<std::string>("SELECT group_concat(name) FROM repairs"), "fill_base_subjects");
    EXPECT_EQ(*conn->scalar<std::string>("SELECT thread_id FROM messages WHERE uid = 2"), "gone@m");
    ASSERT_TRUE(conn->exec("DROP TRIGGER no_moves"));
  }
  {
    auto opened = open_file(path);
    ASSERT_TRUE(opened) << opened.error().message();
    auto conn = opened->db();
    EXPECT_EQ(*conn->scalar<std::string>("SELECT thread_id FROM messages WHERE uid = 1"), "a@m");
    // The reply moves from "gone@m" to "a@m", the smaller of the two ids and also the thread of
    // its stored parent.
    EXPECT_EQ(*conn->scalar<std::string>("SELECT thread_id FROM messages WHERE uid = 2"), "a@m");
    // A new split reply: the third opening must leave it alone (both repairs are recorded).
    ASSERT_TRUE(conn->exec(
        kMessageRows +
        "(1, 1, 3, 'c@m', 'gone2@m', 'Re: Plan', '', 'bob@x.test', '[{\"name\":\"\",\"address\":\"ann@x.test\"}]', "
        "'[]', 300, 1, 0, 0)"));
  }
  {
    auto again = open_file(path);
    ASSERT_TRUE(again) << again.error().message();
    auto conn = again->db();
    EXPECT_EQ(*conn->scalar<std::string>("SELECT thread_id FROM messages WHERE uid = 3"), "gone2@m");
    // The one row without a base subject is message 3, inserted by hand after the repairs had run.
    // It shows that the filling was not repeated either.
    EXPECT_EQ(*conn->scalar<std::int64_t>("SELECT COUNT(*) FROM messages WHERE base_subject IS NULL"), 1);
  }
}

// The joins and their record are one step: a run stopped between them (here the record fails,
// as a crash there would leave it) keeps no join, and the run that completes joins each split
// reply once; later openings join nothing more.
TEST(Repairs, JoinAndItsRecordCommitTogether) {
  const testing::TempDir dir("velmio-repairs-once");
  const auto path = dir / "mail.db";
  // Only the join's record is deleted, so fill_base_subjects counts as done and will not run; the
  // base subjects are set by hand for that reason. The trigger lets the joins happen and fails the
  // insert of their record.
  ASSERT_NO_FATAL_FAILURE(write_split_reply(
      path,
      "DELETE FROM repairs WHERE name = 'join_split_replies';"
      "UPDATE messages SET base_subject = 'plan';"
      "CREATE TRIGGER stop_before_record BEFORE INSERT ON repairs WHEN new.name = 'join_split_replies' "
      "BEGIN SELECT RAISE(ABORT, 'stopped before the record'); END;"));
  // Reads the file over a connection of its own, without running repairs, and gives a string such
  // as "1=a@m 2=gone@m". The inner query sorts by uid so that the string has a fixed order. EXPECT
  // is used because ASSERT cannot stand in a lambda that returns a value.
  const auto threads = [&] {
    auto conn = db::Connection::open(path.string(), db::OpenMode::ReadWrite);
    EXPECT_TRUE(conn);
    return *conn->scalar<std::string>("SELECT group_concat(uid || '=' || thread_id, ' ') FROM "
                                      "(SELECT uid, thread_id FROM messages ORDER BY uid)");
  };
  auto stopped = open_file(path);
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().message().find("stopped before the record"), std::string::npos);
  EXPECT_EQ(threads(), "1=a@m 2=gone@m");  // nothing joined without its record
  {
    // Removes the trigger through a plain connection, so the next opening is the first run that
    // can complete.
    auto conn = db::Connection::open(path.string(), db::OpenMode::ReadWrite);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("DROP TRIGGER stop_before_record"));
  }
  {
    auto opened = open_file(path);
    ASSERT_TRUE(opened) << opened.error().message();
    auto conn = opened->db();
    EXPECT_EQ(*conn->scalar<std::int64_t>("SELECT COUNT(*) FROM repairs WHERE name = 'join_split_replies'"), 1);
    // A later split reply of the same people: the recorded repair must not take it.
    ASSERT_TRUE(conn->exec(kMessageRows +
                           "(1, 1, 3, 'c@m', 'gone2@m', 'Re: Plan', '', 'bob@x.test', "
                           "'[{\"name\":\"\",\"address\":\"ann@x.test\"}]', '[]', 300, 1, 0, 0);"
                           "UPDATE messages SET base_subject = 'plan';"));
  }
  // Message 3 has the right base subject and the same people as message 1, so the join would take
  // it if it ran; the record alone keeps it apart.
  EXPECT_EQ(threads(), "1=a@m 2=a@m 3=gone2@m");
  // The store is a temporary and closes at the end of this statement, before threads() reads the
  // file again.
  ASSERT_TRUE(open_file(path));
  EXPECT_EQ(threads(), "1=a@m 2=a@m 3=gone2@m");
}

}  // namespace
}  // namespace velmio
