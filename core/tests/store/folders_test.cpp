// Folders and sync status: role order, counts with the inbox filter, replacing the folder list,
// per-folder sync state, the uid validity reset, sync outcomes and the download-state report.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "support/store_fixture.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/flags.h"
#include "store/folders.h"
#include "store/follow.h"
#include "store/insert.h"
#include "store/messages.h"
#include "store/rules.h"

namespace velmio {
namespace {

// Messages finished by the rules, each under its own key.
std::vector<store::Judged> judged(std::initializer_list<std::int64_t> ids) {
  // The id makes the key differ from message to message: id 12 gets "#12".
  std::vector<store::Judged> out;
  for (std::int64_t id : ids) out.push_back(store::Judged{id, "#" + std::to_string(id)});
  return out;
}

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MailSpec;
using testing::MailWorld;
using testing::MessageRow;
using testing::ok;
using testing::open_store;
using testing::sql;
using testing::sql_value;

using StoreFolders = testing::StoreTest;

// Returns the first folder with the role, as a pointer into the caller's list, so that list has to
// be a variable that outlives the pointer. A missing role is recorded with ADD_FAILURE because the
// fatal gtest macros need a function that returns void.
const Folder* by_role(const std::vector<Folder>& folders, std::string_view role) {
  for (const Folder& f : folders)
    if (f.role == role) return &f;
  ADD_FAILURE() << "no folder " << role;
  return nullptr;
}

TEST_F(StoreFolders, ListsInRoleOrderThenByNameIgnoringAsciiCase) {
  const std::int64_t a = add_account(store);
  // The folders are added in nearly the reverse of the expected order, so the order of insertion
  // can't pass by chance. In plain byte order "Beta" would come before "alpha", because capitals
  // have smaller codes; the expected list has alpha first.
  for (auto [path, role] : std::initializer_list<std::pair<const char*, const char*>>{{"zeta", "custom"},
                                                                                     {"Beta", "folder"},
                                                                                     {"Trash", "trash"},
                                                                                     {"alpha", "folder"},
                                                                                     {"Junk", "junk"},
                                                                                     {"Archive", "archive"},
                                                                                     {"Drafts", "drafts"},
                                                                                     {"Sent", "sent"},
                                                                                     {"INBOX", "inbox"}})
    add_folder(store, a, path, role);
  // Another account's inbox, which must not show up in the first account's list.
  add_folder(store, add_account(store, "b@example.com"), "Other", "inbox");
  std::vector<std::string> names;
  for (const Folder& f : ok(store::list_folders(store, a))) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Sent", "Drafts", "Archive", "Junk", "Trash", "alpha", "Beta",
                                             "zeta"}));
}

TEST_F(StoreFolders, UnreadAppliesTheInboxFilterOnlyInTheInbox) {
  // In Unix seconds this lies in the year 2096, so a hold set to it can't run out during the test.
  // A held_until of 1 is the opposite, a hold that passed long ago.
  constexpr std::int64_t kFuture = 4'000'000'000;
  struct Case {
    const char* name;
    MessageRow row;
    const char* mark;  // SQL for thread_marks of the row's thread "t1", or null
    std::int64_t inbox_unread;
  };
  // A message waiting for the rules is hidden only while its hold time lies ahead; with the time
  // passed or not set, it counts. A snooze hides the thread as long as snooze_until has a value,
  // even one in the past. A mark that only pins hides nothing.
  const Case cases[] = {
      {"plain unseen", {}, nullptr, 1},
      {"seen", {.seen = true}, nullptr, 0},
      {"screened", {.screened = true}, nullptr, 0},
      {"held for the rules", {.rule_done = false, .held_until = kFuture}, nullptr, 0},
      {"hold passed, rules not run", {.rule_done = false, .held_until = 1}, nullptr, 1},
      {"rules not run, no hold time", {.rule_done = false}, nullptr, 1},
      {"muted", {}, "INSERT INTO thread_marks (account_id, thread_id, muted) VALUES (?1, 't1', 1)", 0},
      {"snoozed in the past", {}, "INSERT INTO thread_marks (account_id, thread_id, snooze_until) VALUES (?1, 't1', 1)", 0},
      {"pinned only", {}, "INSERT INTO thread_marks (account_id, thread_id, pinned) VALUES (?1, 't1', 1)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = open_store();  // each case on an empty store, checked when it is done
    const std::int64_t a = add_account(store);
    const std::int64_t inbox = add_folder(store, a, "INBOX", "inbox");
    const std::int64_t archive = add_folder(store, a, "Archive", "archive");
    MessageRow row = c.row;
    // The same row goes into both folders, so the role is the only difference. The archive is the
    // control: there nothing but the seen state may change the unread number.
    row.folder_id = inbox;
    add_message(store, row);
    row.folder_id = archive;
    add_message(store, row);
    if (c.mark) sql(store, c.mark, a);
    // Each folder holds a single message, so counting by conversation and by mail must give the
    // same result.
    for (bool per_thread : {true, false}) {
      SCOPED_TRACE(per_thread);
      auto folders = ok(store::list_folders_counted(store, a, per_thread));
      EXPECT_EQ(by_role(folders, "inbox")->unread, c.inbox_unread);
      EXPECT_EQ(by_role(folders, "archive")->unread, c.row.seen ? 0 : 1);
      EXPECT_EQ(by_role(folders, "inbox")->total, 1);
    }
    // Checked inside the loop because the next case replaces the store.
    testing::expect_invariants(store);
  }
}

TEST_F(StoreFolders, UnreadCountsConversationsOrMails) {
  const std::int64_t a = add_account(store);
  const std::int64_t inbox = add_folder(store, a, "INBOX", "inbox");
  const std::int64_t archive = add_folder(store, a, "Archive", "archive");
  add_folder(store, a, "Empty", "folder");
  // Three mails in one thread: 1 unread when conversations are counted, 3 when mails are.
  for (std::uint32_t uid : {1u, 2u, 3u}) add_message(store, {.folder_id = inbox, .uid = uid, .thread_id = "t"});
  // Two copies of one mail (same Message-ID) and two mails without one, in separate threads.
  // Threading never splits copies of one mail; the rows are written here to show the counts hold
  // when they are split all the same.
  skip_invariants();
  add_message(store, {.folder_id = archive, .uid = 1, .rfc_id = "m@x", .thread_id = "a"});
  add_message(store, {.folder_id = archive, .uid = 2, .rfc_id = "m@x", .thread_id = "b"});
  add_message(store, {.folder_id = archive, .uid = 3, .thread_id = "c"});
  add_message(store, {.folder_id = archive, .uid = 4, .thread_id = "d"});

  auto per_thread = ok(store::list_folders_counted(store, a, true));
  EXPECT_EQ(by_role(per_thread, "inbox")->unread, 1);
  // The archive's four rows sit in four threads, so there are 4 unread conversations. By mail the
  // two copies of m@x count once, which leaves 3. The total counts stored rows and stays 4.
  EXPECT_EQ(by_role(per_thread, "archive")->unread, 4);
  auto per_mail = ok(store::list_folders_counted(store, a, false));
  EXPECT_EQ(by_role(per_mail, "inbox")->unread, 3);
  EXPECT_EQ(by_role(per_mail, "archive")->unread, 3);
  EXPECT_EQ(by_role(per_mail, "archive")->total, 4);
  // A folder without messages is still listed, with zeros.
  EXPECT_EQ(by_role(per_mail, "folder")->total, 0);
  EXPECT_EQ(by_role(per_mail, "folder")->unread, 0);
}

// The folder list's counts taken the long way, from every message of every folder: the oracle the
// stored counts are held to.
using Counts = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;  // folder, total, unread

Counts counted_from_the_mail(const Store& store, std::int64_t account_id, bool per_thread) {
  // A column name can't be bound as a parameter, so it is joined into the text. It is one of these
  // two constants and never comes from input.
  const std::string key = per_thread ? "m.thread_id" : "m.message_key";
  auto conn = store.db();
  // The CASE gives the key for a message that counts as unread and NULL for the others.
  // COUNT(DISTINCT ...) skips NULL, so each conversation or mail counts once if at least one of
  // its rows qualifies. The screened, held, muted and snoozed conditions apply only to the inbox
  // role. The LEFT JOIN keeps folders without messages, which come out as 0 and 0.
  auto st = conn->prepare(
      "SELECT f.id, COUNT(m.id), COUNT(DISTINCT CASE WHEN m.seen = 0 AND (f.role != 'inbox' OR (m.screened = 0 "
      "AND m.id NOT IN (SELECT h.id FROM messages h WHERE h.rule_done = 0 "
      "AND h.held_until > CAST(strftime('%s', 'now') AS INTEGER)) "
      "AND NOT EXISTS (SELECT 1 FROM thread_marks t WHERE t.account_id = f.account_id "
      "AND t.thread_id = m.thread_id AND (t.muted = 1 OR t.snooze_until IS NOT NULL)))) THEN " +
      key + " END) FROM folders f LEFT JOIN messages m ON m.folder_id = f.id WHERE f.account_id = ?1 "
      "GROUP BY f.id ORDER BY f.id");
  if (!st) {
    ADD_FAILURE() << st.error().message();
    return {};
  }
  st->bind(1, account_id);
  return ok(st->all([](db::Row& r) { return std::tuple{r.i64(0), r.i64(1), r.i64(2)}; }));
}

// The list comes in role order and the oracle's rows by folder id. Sorting the tuples, whose first
// part is the id, lets the two be compared directly.
Counts counted_from_the_list(const Store& store, std::int64_t account_id, bool per_thread) {
  Counts out;
  for (const Folder& f : ok(store::list_folders_counted(store, account_id, per_thread)))
    out.emplace_back(f.id, f.total, f.unread);
  std::sort(out.begin(), out.end());
  return out;
}

// Mail arrives, is read, held, screened, threaded together, muted, moved and moved back, removed
// and its folders renamed or dropped; after every step the stored counts give what counting the
// mail gives, per conversation and per mail, and the store keeps its rules.
TEST(StoreFolderCounts, StoredCountsFollowEveryChangeOfTheMail) {
  constexpr std::int64_t kFuture = 4'000'000'000;
  MailWorld w;
  const std::int64_t a = w.account("ann@x.test");
  const std::int64_t inbox = w.folder(a, "INBOX", "inbox");
  const std::int64_t archive = w.folder(a, "Archive", "archive");
  const std::int64_t junk = w.folder(a, "Junk", "junk");
  const std::int64_t b = w.account("bob@x.test");
  const std::int64_t b_inbox = w.folder(b, "INBOX", "inbox");
  // Makes the description of one mail. The refs name the Message-IDs it answers, and they are what
  // ties mails into a conversation in the steps below.
  const auto letter = [](std::uint32_t uid, const char* id, const char* from, bool seen,
                         std::vector<std::string> refs = {}) {
    return MailSpec{.uid = uid, .id = id, .subject = "Plan", .from = from, .to = {"ann@x.test"}, .refs = refs,
                    .seen = seen};
  };
  // The store function to test is passed in as "how", so new mail and a first look share the same
  // code. A failed ASSERT leaves only this lambda, not the whole test; the step loop goes on.
  const auto insert = [&](auto how, std::int64_t account, std::int64_t folder, const std::vector<MailSpec>& specs) {
    std::vector<IncomingMessage> ms;
    for (const auto& spec : specs) ms.push_back(testing::mail(spec));
    auto done = how(w.store(), account, folder, ms);
    ASSERT_TRUE(done) << done.error().message();
  };
  // Looks the id up when a step runs. Ids can't be taken in advance, because the messages are
  // created by earlier steps and a moved mail gets a new row.
  const auto id_of = [&](std::int64_t folder, std::uint32_t uid) { return w.message_id(folder, uid); };
  const auto seen = [&](std::int64_t folder, std::uint32_t uid, bool value) {
    ASSERT_TRUE(store::set_message_seen(w.store(), id_of(folder, uid), value));
  };
  const auto gone = [&](std::int64_t folder, std::uint32_t uid) {
    ASSERT_TRUE(store::delete_message(w.store(), id_of(folder, uid)));
  };
  const auto run = [&](const std::string& text) { w.exec(text); };
  // Replaces the folder list of the first account only.
  const auto folders_now = [&](std::vector<store::ServerFolder> list) {
    ASSERT_TRUE(store::replace_folders(w.store(), a, list));
  };

  // The change is stored as a function and runs later, in the loop. Building the table therefore
  // touches nothing in the store.
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps form one history on one store and depend on their order: each finds the uids,
  // threads and roles that earlier steps left. A step put in or taken out changes what the later
  // ones act on.
  const Step steps[] = {
      {"new mail, held for the rules",
       [&] {
         // Uid 2 answers uid 1, so they share a conversation, while 3 and 4 stand alone. Uid 4
         // arrives already read.
         insert(store::insert_new_mail, a, inbox,
                {letter(1, "a@m", "cy@x.test", false), letter(2, "b@m", "dee@x.test", false, {"a@m"}),
                 letter(3, "c@m", "eve@x.test", false), letter(4, "d@m", "eve@x.test", true)});
         // The same Message-ID in the other account: counts that mixed accounts would show up
         // here.
         insert(store::insert_new_mail, b, b_inbox, {letter(1, "a@m", "cy@x.test", false)});
       }},
      {"a first look at the archive", [&] {
         // The archive gets its own copy of a@m, so one mail now lies in two folders and has to be
         // counted in each.
         insert(store::insert_first_look, a, archive,
                {letter(1, "a@m", "cy@x.test", false), letter(2, "e@m", "fay@x.test", false),
                 letter(3, "f@m", "fay@x.test", true)});
       }},
      {"the rules ran on one", [&] { ASSERT_TRUE(store::mark_rules_done(w.store(), judged({id_of(inbox, 1)}))); }},
      {"a hold passed before the rules ran",
       [&] { run("UPDATE messages SET held_until = 1 WHERE id = " + std::to_string(id_of(inbox, 3))); }},
      {"held again", [&] {
         // The hold is set ahead again while the rules still haven't run, so the mail has to drop
         // out of the inbox's unread number a second time.
         run("UPDATE messages SET held_until = " + std::to_string(kFuture) + " WHERE id = " +
             std::to_string(id_of(inbox, 3)));
       }},
      {"the rules ran on the rest", [&] {
         ASSERT_TRUE(store::mark_rules_done(w.store(), judged({id_of(inbox, 2), id_of(inbox, 3), id_of(inbox, 4)})));
       }},
      {"read on the server",
       [&] { ASSERT_TRUE(store::apply_flags(w.store(), archive, std::vector{RemoteFlags{.uid = 2, .seen = true}}, false)); }},
      {"read here", [&] { seen(inbox, 2, true); }},
      {"unread again", [&] { seen(inbox, 2, false); }},
      {"flagged only", [&] { ASSERT_TRUE(store::set_message_flagged(w.store(), id_of(inbox, 2), true)); }},
      {"screened", [&] { run("UPDATE messages SET screened = 1 WHERE from_addr = 'eve@x.test'"); }},
      {"the screener lets the sender in", [&] { ASSERT_TRUE(store::clear_screened_for(w.store(), "EVE@x.test")); }},
      {"a reply joins two conversations",
       [&] { w.put(a, inbox, {letter(5, "g@m", "gus@x.test", false, {"c@m", "a@m"})}); }},
      {"muted", [&] {
         // The thread is read when the step runs, after the reply before it has joined the
         // conversations of a@m and c@m. The mark therefore covers uids 1, 2, 3 and 5 of the inbox
         // together.
         run("INSERT INTO thread_marks (account_id, thread_id, muted) VALUES (" + std::to_string(a) + ", '" +
             w.thread(inbox, 1) + "', 1)");
       }},
      {"snoozed instead", [&] {
         // Lifts the mute and sets the snooze in one statement, so the conversation stays hidden
         // throughout and only the reason changes.
         run("UPDATE thread_marks SET muted = 0, snooze_until = " + std::to_string(kFuture));
       }},
      {"back from snooze", [&] { run("UPDATE thread_marks SET snooze_until = NULL"); }},
      {"moved to the archive", [&] {
         // A move is a removal in one folder and an arrival in the other under a new uid: c@m
         // leaves the inbox as 3 and appears in the archive as 4.
         gone(inbox, 3);
         w.put(a, archive, {letter(4, "c@m", "eve@x.test", false)});
       }},
      {"the move undone", [&] {
         // The mail comes back as uid 6, not 3, and the later steps refer to it by that number.
         gone(archive, 4);
         w.put(a, inbox, {letter(6, "c@m", "eve@x.test", false)});
       }},
      {"a second copy in the same folder, screened", [&] {
         // Two rows of c@m now lie in the inbox, 6 open and 7 screened. The mail still counts as
         // unread through uid 6. Once the next step marks 6 as read, the screened copy alone must
         // not keep it in the count.
         w.put(a, inbox, {letter(7, "c@m", "eve@x.test", false)});
         run("UPDATE messages SET screened = 1 WHERE id = " + std::to_string(id_of(inbox, 7)));
       }},
      {"the first copy read", [&] { seen(inbox, 6, true); }},
      {"the key's parts rewritten",
       [&] { run("UPDATE messages SET subject = 'Plan B', date = date + 1 WHERE id = " + std::to_string(id_of(inbox, 7))); }},
      {"a row moved between folders",
       [&] { run("UPDATE messages SET folder_id = " + std::to_string(junk) + " WHERE id = " + std::to_string(id_of(inbox, 5))); }},
      {"the roles change places",
       [&] { folders_now({{"INBOX", "INBOX", "archive"}, {"Archive", "Archive", "inbox"}, {"Junk", "Junk", "junk"}}); }},
      {"and change back",
       [&] { folders_now({{"INBOX", "INBOX", "inbox"}, {"Archive", "Archive", "archive"}, {"Junk", "Junk", "junk"}}); }},
      {"gone from the server", [&] {
         // At this point the inbox holds 1, 2, 4, 6 and 7: uid 3 was deleted and 5 went to Junk.
         // With 1, 4 and 6 still on the server, 2 and 7 are removed.
         ASSERT_TRUE(store::remove_gone(w.store(), inbox, std::set<std::uint32_t>{1, 4, 6}, 100));
       }},
      {"the archive's uid validity changed", [&] { ASSERT_TRUE(store::reset_folder(w.store(), archive, 9)); }},
      {"a folder dropped from the list",
       [&] { folders_now({{"INBOX", "INBOX", "inbox"}, {"Archive", "Archive", "archive"}}); }},
      {"the other account removed", [&] { ASSERT_TRUE(store::delete_account(w.store(), b)); }},
  };
  // Both ways of counting are compared for both accounts after each single step, so a count that
  // drifts is reported under the name of the step that caused it.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    for (bool per_thread : {true, false}) {
      SCOPED_TRACE(per_thread ? "per conversation" : "per mail");
      for (std::int64_t account : {a, b})
        EXPECT_EQ(counted_from_the_list(w.store(), account, per_thread), counted_from_the_mail(w.store(), account, per_thread));
    }
    testing::expect_invariants(w.store());
  }
}

TEST_F(StoreFolders, ReplacingTheListKeepsKnownFoldersAndDropsTheRest) {
  const std::int64_t a = add_account(store);
  // The fields are path, name and role. The path identifies a folder from one list to the next;
  // the name and role may change.
  const std::vector<store::ServerFolder> first{{"INBOX", "Inbox", "inbox"}, {"Old", "Old", "folder"}};
  auto stored = ok(store::replace_folders(store, a, first));
  ASSERT_EQ(stored.size(), 2u);
  const std::int64_t inbox = stored[0].id;
  const std::int64_t old = stored[1].id;
  add_message(store, {.folder_id = old, .uid = 1});
  add_message(store, {.folder_id = inbox, .uid = 5});
  // The uid validity 77 and the last uid 5 are set here so that the check further down can tell a
  // folder that was kept from one deleted and created again.
  ASSERT_TRUE(store::mark_folder_synced(store, inbox, 77));
  sql(store, "UPDATE folders SET last_uid = 5 WHERE id = ?1", inbox);

  // An empty list changes nothing and hands back the stored folders.
  EXPECT_EQ(ok(store::replace_folders(store, a, {})), stored);

  // This list adds Sent, leaves out Old and has INBOX twice with different names and roles.
  const std::vector<store::ServerFolder> second{
      {"Sent", "Sent", "sent"}, {"INBOX", "Posteingang", "folder"}, {"INBOX", "Inbox", "inbox"}};
  auto now = ok(store::replace_folders(store, a, second));
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], (store::StoredFolder{inbox, "INBOX", "inbox"}));  // the last occurrence wins
  EXPECT_EQ(now[1].path, "Sent");
  EXPECT_EQ(ok(store::folder_state(store, inbox)), (store::FolderState{77, 5}));
  // An unknown folder isn't an error here: the call succeeds with an empty optional. Old's message
  // went with its folder, so only the inbox's mail is left to count.
  EXPECT_FALSE(ok(store::folder_role_and_path(store, old)));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM messages"), 1);
}

TEST_F(StoreFolders, PerFolderStateAndUnknownFolders) {
  const std::int64_t a = add_account(store);
  const std::int64_t f = add_folder(store, a, "INBOX", "inbox");
  EXPECT_EQ(ok(store::folder_server_state(store, f)), store::FolderServerState{});
  // The largest value that fits SQLite's signed 64-bit integer. The modseq is unsigned in the
  // code, so the test goes to the very end of what the column can hold.
  const std::uint64_t big_modseq = (std::uint64_t{1} << 63) - 1;
  ASSERT_TRUE(store::save_folder_server_state(store, f, big_modseq, 4'294'967'295u, 12));
  EXPECT_EQ(ok(store::folder_server_state(store, f)), (store::FolderServerState{big_modseq, 4'294'967'295u, 12}));
  // Works for a whole account, not for one folder, and leaves the folder without a modseq.
  ASSERT_TRUE(store::forget_change_counters(store, a));
  EXPECT_FALSE(ok(store::folder_server_state(store, f)).modseq);
  // Without a time argument the store stamps the sync itself, which the test can only check as
  // greater than 0. The second call passes a time and expects exactly that value.
  ASSERT_TRUE(store::mark_folder_synced(store, f, 4'294'967'295u));
  EXPECT_EQ(ok(store::folder_uid_validity(store, f)), 4'294'967'295u);
  EXPECT_GT(sql_value<std::int64_t>(store, "SELECT last_synced_at FROM folders"), 0);
  ASSERT_TRUE(store::mark_folder_synced(store, f, 4'294'967'295u, 1'900'000'000));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT last_synced_at FROM folders"), 1'900'000'000)
      << "the caller's clock";
  ASSERT_TRUE(store::note_folder_problem(store, f, std::string("")));
  EXPECT_TRUE(ok(store::folder_has_problem(store, f)));  // an empty text is still a problem
  // Only nullopt clears the problem; a text, even an empty one, sets it.
  ASSERT_TRUE(store::note_folder_problem(store, f, std::nullopt));
  EXPECT_FALSE(ok(store::folder_has_problem(store, f)));
  // A folder whose flags were never checked reads as 0, not as an error.
  EXPECT_EQ(ok(store::flags_checked_at(store, f)), 0);
  ASSERT_TRUE(store::note_flags_checked(store, f));
  EXPECT_GT(ok(store::flags_checked_at(store, f)), 0);
  EXPECT_EQ(ok(store::folder_role(store, f)), "inbox");
  EXPECT_EQ(ok(store::folder_role_and_path(store, f)), (std::pair<std::string, std::string>{"inbox", "INBOX"}));

  // The store holds just one folder, so this id belongs to none.
  const std::int64_t none = f + 100;
  EXPECT_FALSE(ok(store::folder_role_and_path(store, none)));
  // These six queries have no value that could mean "no such folder", so they answer with a Db
  // error. folder_role_and_path above differs and returns an empty optional.
  const std::vector<CoreError::Kind> unknown{
      store::folder_role(store, none).error().kind(),         store::folder_state(store, none).error().kind(),
      store::folder_uid_validity(store, none).error().kind(), store::folder_server_state(store, none).error().kind(),
      store::folder_has_problem(store, none).error().kind(),  store::flags_checked_at(store, none).error().kind()};
  for (CoreError::Kind k : unknown) EXPECT_EQ(k, CoreError::Kind::Db);
  EXPECT_TRUE(store::note_folder_problem(store, none, std::string("x")));  // updates of unknown ids are no error
}

TEST_F(StoreFolders, UidValidityResetIsOneStepAndKeepsTheFoldersIdentity) {
  const std::int64_t a = add_account(store);
  const std::int64_t f = add_folder(store, a, "INBOX", "inbox", "Inbox");
  const std::int64_t other = add_folder(store, a, "Other", "folder");
  for (std::uint32_t uid = 1; uid <= 10; ++uid) add_message(store, {.folder_id = f, .uid = uid});
  add_message(store, {.folder_id = other, .uid = 1});
  // Each of these columns gets a value of its own, so the checks below can tell what a reset
  // clears (validity, last uid, modseq, uid_next, server_total) from what it keeps (sync time,
  // problem, time of the flags check).
  sql(store,
      "UPDATE folders SET uid_validity = 1, last_uid = 10, modseq = 5, uid_next = 11, server_total = 10, "
      "last_synced_at = 123, last_error = 'slow', flags_checked_at = 456 WHERE id = ?1",
      f);

  // A failure in the middle leaves everything as it was.
  sql(store, "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON main.folders BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(store::reset_folder(store, f, 2));
  EXPECT_EQ(ok(store::saved_count(store, f)), 10u);
  sql(store, "DROP TRIGGER temp.refuse");

  // The result is the number of messages removed. The other folder's message isn't touched.
  EXPECT_EQ(ok(store::reset_folder(store, f, 2)), 10);
  EXPECT_EQ(ok(store::folder_state(store, f)), (store::FolderState{2, 0}));
  EXPECT_EQ(ok(store::folder_server_state(store, f)), store::FolderServerState{});
  EXPECT_EQ(ok(store::folder_role_and_path(store, f)), (std::pair<std::string, std::string>{"inbox", "INBOX"}));
  EXPECT_EQ(sql_value<std::string>(store, "SELECT name FROM folders WHERE id = ?1", f), "Inbox");
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT last_synced_at FROM folders WHERE id = ?1", f), 123);
  EXPECT_TRUE(ok(store::folder_has_problem(store, f)));
  EXPECT_EQ(ok(store::flags_checked_at(store, f)), 456);
  EXPECT_EQ(ok(store::saved_count(store, other)), 1u);
  // The folder is already empty, so 0 messages go. Passing nullopt leaves the uid validity unset;
  // it doesn't keep the old 2.
  EXPECT_EQ(ok(store::reset_folder(store, f, std::nullopt)), 0);
  EXPECT_FALSE(ok(store::folder_state(store, f)).uid_validity);
}

TEST_F(StoreFolders, SyncStatusUpserts) {
  using Row = std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::string>>;
  const std::int64_t a = add_account(store);
  // Reads the row afresh on each call, so the checks see what the last note wrote. The optionals
  // keep a NULL apart from 0 or an empty text.
  auto status = [&] {
    auto conn = store.db();
    auto st = conn->prepare("SELECT last_try, last_ok, last_error FROM sync_status WHERE account_id = ?1");
    st->bind(1, a);
    return ok(st->one([](db::Row& r) { return Row{r.opt_i64(0), r.opt_i64(1), r.opt_text(2)}; }));
  };
  // The first note for an account creates its row. A result doesn't fill in last_try, which only
  // note_sync_try sets, so both times are still empty here.
  ASSERT_TRUE(store::note_sync_result(store, a, std::string("Login failed")));
  EXPECT_EQ(status(), (Row{std::nullopt, std::nullopt, "Login failed"}));
  ASSERT_TRUE(store::note_sync_try(store, a));
  // A result without an error text means success: it sets last_ok and clears the earlier error.
  ASSERT_TRUE(store::note_sync_result(store, a, std::nullopt));
  auto [tried, good, error] = status();
  EXPECT_TRUE(tried && good);
  EXPECT_FALSE(error);
  // A small fixed value in place of the real time, so that a later write to last_ok couldn't go
  // unnoticed.
  sql(store, "UPDATE sync_status SET last_ok = 5");
  ASSERT_TRUE(store::note_sync_result(store, a, std::string("Timed out")));
  EXPECT_EQ(std::get<1>(status()), 5);  // a failure keeps the last success
  EXPECT_EQ(std::get<2>(status()), "Timed out");
}

TEST_F(StoreFolders, UnifiedInboxFoldersReadPrefsForgivingly) {
  const std::int64_t a = add_account(store, "a@example.com");
  const std::int64_t b = add_account(store, "b@example.com");
  const std::int64_t c = add_account(store, "c@example.com");
  // Preferences that can't be parsed don't shut an account out: its inbox stays in the unified
  // list. Only the explicit false of the second account does that.
  sql(store, "UPDATE accounts SET prefs_json = 'broken' WHERE id = ?1", a);
  sql(store, "UPDATE accounts SET prefs_json = '{\"in_all_inbox\":false}' WHERE id = ?1", b);
  const std::int64_t fa = add_folder(store, a, "INBOX", "inbox");
  add_folder(store, b, "INBOX", "inbox");
  const std::int64_t fc = add_folder(store, c, "INBOX", "inbox");
  add_folder(store, c, "Sent", "sent");
  // The Sent folder is left out by its role and the second account by its preference.
  // inbox_folder_ids doesn't look at the preference and returns all three inboxes.
  EXPECT_EQ(ok(store::all_inbox_folders(store, "inbox")), (std::vector<std::int64_t>{fa, fc}));
  EXPECT_EQ(ok(store::inbox_folder_ids(store)).size(), 3u);
}

TEST_F(StoreFolders, MailHealthReport) {
  const std::int64_t a1 = add_account(store, "a1@example.com");
  const std::int64_t a2 = add_account(store, "a2@example.com");
  const std::int64_t a3 = add_account(store, "a3@example.com");
  // The setting lists account ids, and in a fresh store the three accounts have 1, 2 and 3. The
  // report gives a3, then a1, and puts a2, which the setting doesn't name, at the end.
  testing::put_setting(store, "inbox_order", "3,1");
  const std::int64_t inbox = add_folder(store, a1, "INBOX", "inbox", "Inbox");
  const std::int64_t empty = add_folder(store, a1, "Empty", "folder");
  constexpr std::int64_t kSince = 1'000;
  constexpr std::uint32_t kLimit = 5'000;
  // Sits right on both limits, with a date equal to kSince and a size equal to kLimit, and has two
  // tries behind it. It must still count as a body to come, so both limits are inclusive.
  const MessageRow wanted{.folder_id = inbox, .date = kSince, .size = kLimit, .body_tries = 2};
  add_message(store, wanted);
  // Each of the next rows starts from a new copy of the wanted one and breaks a single condition,
  // so a miscount points to one rule. The third try is the one that ends the waiting.
  MessageRow r = wanted;
  r.uid = 2, r.date = kSince - 1;
  add_message(store, r);  // too old
  r = wanted;
  r.uid = 3, r.size = kLimit + 1;
  add_message(store, r);  // too big
  r = wanted;
  r.uid = 4, r.body_tries = 3;
  add_message(store, r);  // tried enough
  r = wanted;
  r.uid = 5;
  const std::int64_t with_body = add_message(store, r);
  // The saved body is empty, yet the message no longer counts as waiting: what matters is that a
  // body was stored, not what is in it.
  ASSERT_TRUE(store::save_body(store, with_body, Body{}, BodyDerived{}));
  ASSERT_TRUE(store::note_folder_problem(store, inbox, std::string("Folder is gone")));
  // The server's total is stored as reported and not worked out from the saved mail, so 9 and 5
  // stand side by side in the report.
  sql(store, "UPDATE folders SET server_total = 9, last_synced_at = 70 WHERE id = ?1", inbox);
  sql(store, "INSERT INTO sync_status (account_id, last_try, last_ok, last_error) VALUES (?1, 10, 9, 'Offline')", a2);

  // Compared in the written form the command answers.
  const Json report = rd::write<Json>(ok(store::mail_health(store, kLimit, kSince)));
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0]["account_id"], a3);
  EXPECT_EQ(report[1]["account_id"], a1);
  EXPECT_EQ(report[2]["account_id"], a2);
  // Five messages are saved, but only the wanted one still waits for its body. This account has no
  // sync_status row, so its times and problem are null; the same goes for the values that the
  // empty folder never received.
  const Json want_a1 = {
      {"account_id", a1},
      {"email", "a1@example.com"},
      {"last_try", nullptr},
      {"last_ok", nullptr},
      {"problem", nullptr},
      {"folders",
       {{{"id", inbox},
         {"name", "Inbox"},
         {"role", "inbox"},
         {"server_total", 9},
         {"saved", 5},
         {"last_synced_at", 70},
         {"problem", "Folder is gone"},
         {"bodies_to_come", 1}},
        {{"id", empty},
         {"name", "Empty"},
         {"role", "folder"},
         {"server_total", nullptr},
         {"saved", 0},
         {"last_synced_at", nullptr},
         {"problem", nullptr},
         {"bodies_to_come", 0}}}}};
  EXPECT_EQ(report[1], want_a1);
  EXPECT_EQ(report[2]["last_try"], 10);
  EXPECT_EQ(report[2]["problem"], "Offline");
  // An account without folders gets an empty array, not null, so a reader can loop over it without
  // a check.
  EXPECT_EQ(report[0]["folders"], Json::array());
  // Keys come out in byte order.
  EXPECT_EQ(report[2].dump(),
            R"({"account_id":)" + std::to_string(a2) +
                R"(,"email":"a2@example.com","folders":[],"last_ok":9,"last_try":10,"problem":"Offline"})");
}

}  // namespace
}  // namespace velmio
