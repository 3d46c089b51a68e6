// Opening a conversation and finding message copies, against an in-memory store: one record per
// Message-ID, the visibility rule per viewed folder, "msg:" keys and their account check, the
// copies of a thread or of one mail, and when a message offers an unsubscribe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "store/messages.h"
#include "store/spam.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::sql;

// Holds two accounts in one store: `account` owns a folder for each of six roles, while `other`
// has only an inbox and serves to show that nothing crosses between accounts. Tests add mail with
// put and read threads back with shown.
class ThreadWorld : public testing::StoreTest {
 protected:
  // Each folder gets its role as its path too, which is why later checks expect a path such as
  // "drafts". The framework builds a new fixture for each test, so the uid counter and the
  // remembered dates start over.
  void SetUp() override {
    account = add_account(store, "me@example.com");
    other = add_account(store, "other@example.com");
    for (const char* role : {"inbox", "archive", "trash", "junk", "drafts", "sent"}) {
      folders[role] = add_folder(store, account, role, role);
    }
    other_inbox = add_folder(store, other, "INBOX", "inbox");
  }
  // Stores one message and returns its row id. The uid counter runs across all folders, so no two
  // messages of a test share a uid or, unless they are copies, a date.
  std::int64_t put(const std::string& role, std::string thread, std::optional<std::string> rfc, bool body,
                   bool draft = false, std::string subject = "Plans") {
    MessageRow row;
    row.folder_id = folders.at(role);
    row.uid = ++uid;
    // From here on only row.rfc_id may be read, since rfc has been moved from; the date below is
    // looked up through the row for that reason.
    row.rfc_id = std::move(rfc);
    row.thread_id = std::move(thread);
    row.subject = std::move(subject);
    // Copies of one mail carry its one date; each other mail is a second newer than the last.
    row.date = row.rfc_id ? dates.try_emplace(*row.rfc_id, 1'767'225'600 + uid).first->second : 1'767'225'600 + uid;
    const auto id = add_message(store, row);
    // The draft mark is set apart from the folder, so a test can place a draft in the inbox as
    // well as in the drafts folder.
    if (draft) sql(store, "UPDATE messages SET is_draft = 1 WHERE id = ?1", id);
    if (body) sql(store, "INSERT INTO bodies (message_id, text, attachments_json) VALUES (?1, 'hi', '[]')", id);
    return id;
  }
  // Gives the ids in the order get_thread returns them, so comparisons check order as well as
  // membership. A null folder stands for opening the thread without a viewed folder.
  std::vector<std::int64_t> shown(std::int64_t account_id, std::string_view key, std::optional<std::int64_t> folder) {
    std::vector<std::int64_t> ids;
    for (const auto& d : ok(store::get_thread(store, account_id, key, folder))) ids.push_back(d.id);
    return ids;
  }

  std::int64_t account = 0;
  std::int64_t other = 0;
  std::int64_t other_inbox = 0;
  std::map<std::string, std::int64_t> folders;
  // try_emplace keeps the first date: "r1" put at uid 1 gets 1'767'225'601, and a copy of it put
  // at uid 5 gets 1'767'225'601 again, not 1'767'225'605.
  std::map<std::string, std::int64_t> dates;  // by Message-ID
  // Raised before use, so the first message of a test has uid 1; SmallLookups counts on this for
  // its uid and its date limit.
  std::uint32_t uid = 0;
};

TEST_F(ThreadWorld, OneRecordPerMessageIdAndTheVisibilityRulePerFolder) {
  const auto older = put("inbox", "t", "r1", false);
  // Of the two "r1" copies this one has a body, so it stands for both in every view, even in the
  // inbox where only the other copy lies.
  const auto newer_with_body = put("archive", "t", "r1", true);
  // Two messages without a Message-ID are never taken for copies of each other, so both stay in
  // the list.
  const auto plain_a = put("inbox", "t", std::nullopt, false);
  const auto plain_b = put("inbox", "t", std::nullopt, false);
  const auto binned = put("trash", "t", "r5", true);
  const auto in_drafts = put("drafts", "t", "r6", false, true);
  const auto draft_in_inbox = put("inbox", "t", "r7", false, true);
  (void)older;

  const std::vector<std::int64_t> base = {newer_with_body, plain_a, plain_b};
  // The extra id goes last because the hidden messages are put after the base ones and are
  // therefore newer.
  const auto plus = [&](std::int64_t id) {
    auto v = base;
    v.push_back(id);
    return v;
  };
  struct Case {
    const char* viewed;
    std::vector<std::int64_t> want;
  };
  // Mail in trash or drafts, and a draft lying elsewhere, appears only when its own folder is
  // viewed. The archive holds no such message, so viewing it gives the same list as no folder.
  const std::vector<Case> cases = {
      {nullptr, base},
      {"inbox", plus(draft_in_inbox)},
      {"archive", base},
      {"trash", plus(binned)},
      {"drafts", plus(in_drafts)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.viewed ? c.viewed : "no folder");
    const std::optional<std::int64_t> folder =
        c.viewed ? std::optional<std::int64_t>(folders.at(c.viewed)) : std::nullopt;
    EXPECT_EQ(shown(account, "t", folder), c.want);
  }

  // The newer copy stands in the older one's place only while the older has no body.
  const auto first = put("inbox", "u", "r9", true);
  put("archive", "u", "r9", true);
  EXPECT_EQ(shown(account, "u", folders.at("inbox")), std::vector<std::int64_t>{first});
}

TEST_F(ThreadWorld, MessageKeysNameOneMessageOfTheAccount) {
  // Eleven fillers use up ids 1 to 11, so the next message gets id 12 and the keys below can be
  // written as literals. The assertion stops the test if that numbering ever changes.
  for (int i = 0; i < 11; ++i) put("inbox", "filler", std::nullopt, false);
  // It lies in the trash, yet "msg:12" shows it without a viewed folder: a message key is not
  // subject to the folder rule.
  const auto twelve = put("trash", "t", std::nullopt, true);
  ASSERT_EQ(twelve, 12);
  const auto foreign = [&] {
    MessageRow row;
    row.folder_id = other_inbox;
    row.uid = 99;
    return add_message(store, row);
  }();

  struct Case {
    std::string key;
    std::vector<std::int64_t> want;
  };
  // One leading plus is accepted as part of the number. Trailing letters, a space, a second sign
  // or no digits at all make the key name nothing, which gives an empty list and not an error.
  for (const auto& c : std::vector<Case>{{"msg:12", {12}}, {"msg:+12", {12}}, {"msg:12x", {}}, {"msg:", {}},
                                         {"msg: 12", {}}, {"msg:+-12", {}}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(shown(account, c.key, std::nullopt), c.want);
  }
  // A well-formed number fails with the same text whether the message does not exist or belongs to
  // the other account, so the answer does not tell the two apart.
  for (const std::string& key : std::vector<std::string>{"msg:999", "msg:" + std::to_string(foreign)}) {
    SCOPED_TRACE(key);
    auto r = store::get_thread(store, account, key, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Not found: message");
    auto enc = store::thread_encrypted(store, account, key);
    ASSERT_FALSE(enc);
    EXPECT_EQ(enc.error().message(), "Not found: message");
  }
  auto missing = store::message_detail(store, 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Not found: message");
  EXPECT_FALSE(store::message_location(store, 999));
  EXPECT_FALSE(store::key_and_thread(store, folders.at("inbox"), 4000));
  // Unlike the lookups above, a missing message is a success without a value here.
  EXPECT_EQ(ok(store::message_thread(store, 999)), std::nullopt);
}

TEST_F(ThreadWorld, CopiesOfAThreadAndOfOneMail) {
  const auto a = put("inbox", "t", "r1", false);
  const auto b = put("archive", "t", "r1", false);
  const auto binned = put("trash", "t", "r2", false);
  const auto drafted = put("drafts", "t", "r3", false, true);
  const auto junked = put("junk", "t", "r1", false);
  // It shares the Message-ID of `a` but not its subject, and must stay out of the copies of `a`:
  // the Message-ID alone does not make a copy.
  const auto other_subject = put("archive", "elsewhere", "r1", false, false, "Other");
  const auto elsewhere = put("archive", "elsewhere", "r1", false);  // same mail, other thread
  // Threading never puts copies of one mail in two threads; the lookup must find them even so.
  skip_invariants();
  const auto no_id = put("inbox", "t", std::nullopt, false);
  // This row repeats thread, Message-ID, subject and date in the other account. It is missing from
  // both lists below, so the lookups must filter by account.
  sql(store,
      "INSERT INTO messages (account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr, to_json, "
      "cc_json, date, seen, flagged, size) VALUES (?1, ?2, 1, 'r1', 't', 'Plans', 'Ann', 'ann@example.com', '[]', "
      "'[]', 1767225601, 0, 0, 1)",
      other, other_inbox);
  (void)other_subject;

  const auto ids = [&](std::string_view key) {
    std::vector<std::int64_t> out;
    for (const auto& c : ok(store::thread_copies(store, account, key))) out.push_back(c.id);
    return out;
  };
  // Oldest first: the junked copy carries the date of the mail it copies.
  EXPECT_EQ(ids("t"), (std::vector<std::int64_t>{a, b, junked, binned, drafted, no_id}));
  // A message key finds copies by the mail and not by the thread, so `elsewhere` is included,
  // while `binned` and `drafted` are other mails and drop out. The four share one date and come in
  // id order.
  EXPECT_EQ(ids("msg:" + std::to_string(a)), (std::vector<std::int64_t>{a, b, junked, elsewhere}));
  EXPECT_EQ(ids("msg:" + std::to_string(no_id)), std::vector<std::int64_t>{no_id});

  const auto copies = ok(store::thread_copies(store, account, "msg:" + std::to_string(drafted)));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].role, "drafts");
  EXPECT_TRUE(copies[0].is_draft);
  EXPECT_EQ(copies[0].path, "drafts");
}

// The first case meets every condition, and each refused case changes just one thing from it, so a
// failure points at the condition that broke.
TEST_F(ThreadWorld, UnsubscribeNeedsAllFiveConditions) {
  struct Case {
    const char* name;
    std::string role;
    std::optional<std::string> link;
    bool screened;
    // Null means that no verdict is saved at all; 0 is a saved verdict that found nothing wrong.
    // Both allow unsubscribing.
    std::optional<std::int64_t> risk;
    std::string from;
    bool want;
  };
  const std::vector<Case> cases = {
      {"list mail in the inbox", "inbox", "https://x.test/u", false, std::nullopt, "news@x.test", true},
      {"clean verdict", "archive", "https://x.test/u", false, 0, "news@x.test", true},
      {"no way out", "inbox", std::nullopt, false, std::nullopt, "news@x.test", false},
      {"held by the screener", "inbox", "https://x.test/u", true, std::nullopt, "news@x.test", false},
      {"warning verdict", "inbox", "https://x.test/u", false, 1, "news@x.test", false},
      {"spam verdict", "inbox", "https://x.test/u", false, 2, "news@x.test", false},
      {"junk", "junk", "https://x.test/u", false, std::nullopt, "news@x.test", false},
      {"trash", "trash", "https://x.test/u", false, std::nullopt, "news@x.test", false},
      {"sent", "sent", "https://x.test/u", false, std::nullopt, "news@x.test", false},
      {"drafts", "drafts", "https://x.test/u", false, std::nullopt, "news@x.test", false},
      {"from one of my accounts", "inbox", "https://x.test/u", false, std::nullopt, "Other@Example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRow row;
    row.folder_id = folders.at(c.role);
    row.uid = ++uid;
    row.from_addr = c.from;
    row.unsubscribe = c.link;
    row.screened = c.screened;
    row.date = 1'767'225'600 + uid;
    const auto id = add_message(store, row);
    if (c.risk) {
      // Verdicts are saved under the message key and not the row id, so the key is read back from
      // the stored row first.
      const auto key = testing::sql_value<std::string>(store, "SELECT message_key FROM messages WHERE id = ?1", id);
      ASSERT_TRUE(store::save_verdict(store, key, 50, *c.risk, {{"A link shows one place", false}}));
    }
    const auto d = ok(store::message_detail(store, id));
    EXPECT_EQ(d.can_unsubscribe, c.want);
    EXPECT_EQ(d.risk, c.risk.value_or(0));
    // A saved verdict brings its one warning line even at risk 0, while no verdict gives risk 0
    // and no warnings.
    EXPECT_EQ(d.warnings.size(), c.risk ? 1u : 0u);
  }
}

TEST_F(ThreadWorld, DetailReadsBodyRecipientsAndDamagedJson) {
  const auto id = put("inbox", "t", "r1", true);
  // cc_json is not JSON on purpose: a damaged column must read as empty and leave the other
  // fields, here the recipient in to_json, intact.
  sql(store,
      "UPDATE messages SET to_json = '[{\"name\":\"Bo\",\"address\":\"bo@x.test\"}]', cc_json = 'not json', "
      "due_at = 77 WHERE id = ?1",
      id);
  // The same holds for the body: its text must still come through when the pgp column cannot be
  // parsed.
  sql(store, "UPDATE bodies SET pgp_json = '{broken' WHERE message_id = ?1", id);
  const auto d = ok(store::message_detail(store, id));
  EXPECT_EQ(d.to, (std::vector<Addr>{{"Bo", "bo@x.test"}}));
  EXPECT_TRUE(d.cc.empty());
  ASSERT_TRUE(d.body);
  EXPECT_EQ(d.body->text, "hi");
  EXPECT_FALSE(d.body->pgp);
  EXPECT_EQ(d.due_at, 77);
  EXPECT_EQ(d.rfc_id, "r1");
  EXPECT_EQ(d.thread_id, "t");
}

TEST_F(ThreadWorld, SmallLookups) {
  const auto a = put("inbox", "t", "r1", false);
  put("archive", "t", "r1", false);
  const auto b = put("inbox", "t", "r2", false);
  put("inbox", "t", "r3", true);
  // No WHERE is needed, since "r3" is the only message here put with a body.
  sql(store, "UPDATE bodies SET pgp_json = '{\"encrypted\":true}'");
  // The dates end in 601 for both "r1" copies, 603 for "r2" and 604 for "r3". The limit of 603 is
  // inclusive, so "r2" counts, "r3" does not, and "r1" is listed once.
  EXPECT_EQ(ok(store::thread_rfc_ids(store, account, "t", 1'767'225'600 + 3)), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(ok(store::message_with_rfc(store, account, "r2")), b);
  EXPECT_EQ(ok(store::message_with_rfc(store, other, "r2")), std::nullopt);
  // One encrypted message is enough for the whole thread, while a message key asks about that
  // message alone. A thread id unknown to the account answers false, where an unknown message key
  // is an error.
  EXPECT_TRUE(ok(store::thread_encrypted(store, account, "t")));
  EXPECT_FALSE(ok(store::thread_encrypted(store, account, "msg:" + std::to_string(a))));
  EXPECT_FALSE(ok(store::thread_encrypted(store, other, "t")));

  const auto where = ok(store::message_location(store, a));
  EXPECT_EQ(where.account_id, account);
  EXPECT_EQ(where.path, "inbox");
  EXPECT_EQ(where.uid, 1u);
  const auto [key, thread] = ok(store::key_and_thread(store, folders.at("inbox"), 1));
  EXPECT_EQ(thread, "t");
  // The key starts with the Message-ID followed by the separator byte 0x1f, so the first three
  // bytes are "r1" and the separator.
  EXPECT_EQ(key.substr(0, 3), "r1\x1f");

  ASSERT_TRUE(store::set_message_seen(store, a, true));
  ASSERT_TRUE(store::set_message_flagged(store, a, true));
  const auto d = ok(store::message_detail(store, a));
  EXPECT_TRUE(d.seen);
  EXPECT_TRUE(d.flagged);
  ASSERT_TRUE(store::delete_message(store, a));
  ASSERT_TRUE(store::delete_message(store, a));  // gone already: still fine
  EXPECT_EQ(ok(store::message_thread(store, a)), std::nullopt);
}

}  // namespace
}  // namespace velmio
