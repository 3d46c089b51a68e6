// The store's invariant check: mail stored, read, merged and removed through the store's own
// operations keeps every rule, and each rule broken by one direct statement is reported by name
// with the offending row.
#include "store/invariants.h"

#include <gtest/gtest.h>

#include <string>

#include "classify/derived.h"
#include "store/store.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/messages.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::MailWorld;

// Two accounts; in the first, a thread that merges, a copy of one mail in a second folder, a
// body with a file and one without, then a message, a folder and the second account removed.
struct Stored : MailWorld {
  std::int64_t acct = account("ann@x.test");
  std::int64_t inbox = folder(acct, "INBOX", "inbox");
  std::int64_t archive = folder(acct, "Archive", "archive");
  std::int64_t other = account("bob@x.test");
  std::int64_t other_inbox = folder(other, "INBOX", "inbox");

  Stored() {
    put(acct, inbox,
        {{.uid = 1, .id = "a@m", .subject = "Plan", .from = "bob@x.test", .to = {"ann@x.test"}},
         {.uid = 2, .id = "z@m", .subject = "Other", .from = "cy@x.test", .to = {"ann@x.test"}},
         {.uid = 3, .id = "r@m", .subject = "Both", .from = "ann@x.test", .refs = {"z@m", "a@m"}},
         {.uid = 4, .subject = "Notice", .from = "cy@x.test"}});
    put(acct, archive, {{.uid = 1, .id = "a@m", .subject = "Plan", .from = "bob@x.test", .to = {"ann@x.test"}}});
    put(other, other_inbox, {{.uid = 1, .id = "a@m", .subject = "Plan", .from = "bob@x.test"}});
    Body with_file;
    with_file.text = "see the file";
    with_file.attachments.push_back(AttachmentInfo{.name = "a.pdf", .mime = "application/pdf", .size = 10});
    Body plain;
    plain.text = "hello";
    EXPECT_TRUE(store::save_body(store(), message_id(inbox, 1), with_file, derived::of_body(with_file)));
    EXPECT_TRUE(store::save_body(store(), message_id(inbox, 2), plain, derived::of_body(plain)));
    EXPECT_TRUE(store::save_body(store(), message_id(archive, 1), plain, derived::of_body(plain)));
  }
};

TEST(Invariants, MailStoredThroughTheStoreKeepsEveryRule) {
  Stored w;
  auto kept = store::check_invariants(w.store());
  EXPECT_TRUE(kept) << kept.error().message();

  // Removals through the store, each followed by the check.
  ASSERT_TRUE(store::delete_message(w.store(), w.message_id(w.inbox, 2)));
  kept = store::check_invariants(w.store());
  EXPECT_TRUE(kept) << kept.error().message();
  w.exec("DELETE FROM folders WHERE id = " + std::to_string(w.archive));
  kept = store::check_invariants(w.store());
  EXPECT_TRUE(kept) << kept.error().message();
  ASSERT_TRUE(store::delete_account(w.store(), w.other));
  kept = store::check_invariants(w.store());
  EXPECT_TRUE(kept) << kept.error().message();
}

TEST(Invariants, EachBrokenRuleIsNamedWithItsRow) {
  struct Case {
    std::string name;
    std::string breaking;  // "{m}": the first inbox message (with a file), "{n}": the one without a body
    std::string rule;
    std::string row;
  };
  const Case cases[] = {
      // The index is redefined under its rows, as a damaged page would leave it.
      {"an index that disagrees with its table",
       "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
       "'CREATE INDEX messages_rfc ON messages (account_id, subject)' WHERE name = 'messages_rfc'; "
       "PRAGMA writable_schema = RESET",
       "the database file is damaged", "missing from index messages_rfc"},
      {"a message moved to another account's folder",
       "UPDATE messages SET account_id = (SELECT id FROM accounts WHERE email = 'bob@x.test') WHERE id = {m}",
       "a message is not in its folder's account", "message {m} "},
      {"one copy of a mail in a conversation of its own", "UPDATE messages SET thread_id = 'elsewhere' WHERE id = {m}",
       "copies of one mail are in different conversations", "messages "},
      {"a body left behind by its message", "DELETE FROM messages WHERE id = {m}", "a body has no message",
       "body of message {m}"},
      {"has_body without a body", "UPDATE messages SET has_body = 1 WHERE id = {n}",
       "a message's body marks disagree with its stored body", "message {n} (has_body 1, has_files 0)"},
      {"has_files cleared while the body has a file", "UPDATE messages SET has_files = 0 WHERE id = {m}",
       "a message's body marks disagree with its stored body", "message {m} (has_body 1, has_files 0)"},
      {"a search row without its message",
       "INSERT INTO search_index (rowid, subject, people, body) VALUES (99999, 's', 'p', 'b')",
       "the search index has a row without its message", "search row 99999"},
      {"a message missing from the search index", "DELETE FROM search_index WHERE rowid = {n}",
       "a message is missing from the search index", "message {n}"},
      {"a folder's message count off by one",
       "UPDATE folders SET message_count = message_count + 1 WHERE id = (SELECT folder_id FROM messages WHERE id = {m})",
       "a folder's stored message count differs from its messages", " (stored 5, counted 4)"},
      {"an unseen message without its unread row", "UPDATE messages SET seen = 0 WHERE id = {n}; DELETE FROM folder_unread",
       "a folder's stored unread tallies differ from its unseen messages", "(counted 1 unseen, 1 shown, 0 held)"},
      {"an unread row that shows mail still waiting for the rules",
       "UPDATE messages SET seen = 0, rule_done = 0, held_until = 1 WHERE id = {n}; "
       "UPDATE folder_unread SET shown = 1, held = 0",
       "a folder's stored unread tallies differ from its unseen messages", "(stored 1 unseen, 1 shown, 0 held)"},
      {"an unread row left behind by its mail", "INSERT INTO folder_unread VALUES ((SELECT folder_id FROM messages "
       "WHERE id = {m}), 'gone', 'key', 1, 1, 0)",
       "a folder's stored unread tallies differ from its unseen messages", "conversation gone (stored 1 unseen"},
      {"a row whose parent is gone",
       "INSERT INTO facts (message_id, kind, place, value_json) VALUES (99999, 'order', '', '{}')",
       "a row names a missing parent", "facts row "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stored w;
    w.skip_invariants();  // each case breaks its store on purpose
    const std::string m = std::to_string(w.message_id(w.inbox, 1));
    const std::string n = std::to_string(w.message_id(w.inbox, 4));
    const auto fill = [&](std::string text) {
      for (const auto& [mark, value] : {std::pair{"{m}", m}, std::pair{"{n}", n}}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, 3, value);
      }
      return text;
    };
    // Foreign keys would stop the statements that leave orphans, as they stop the store's own.
    w.exec("PRAGMA foreign_keys = OFF");
    w.exec(fill(c.breaking));
    w.exec("PRAGMA foreign_keys = ON");

    auto kept = store::check_invariants(w.store());
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().kind(), CoreError::Kind::Db);
    const std::string text = kept.error().text();
    EXPECT_EQ(text.rfind(c.rule + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(fill(c.row)), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velmio
