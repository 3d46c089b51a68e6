// The address book over mail synced from a throw-away Dovecot by the real engine: the people seen
// in mail come from received senders outside Junk and from the To and Cc lists of Sent (never
// Bcc), an archived copy counts once, and a name in a question finds the person written to.
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine.h"
#include "mailsync/sync.h"
#include "people/people.h"
#include "services/host.h"
#include "services/services.h"
#include "support/dovecot_fixture.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::Dovecot;

std::string message(std::string_view headers) {
  std::string m(headers);
  m += "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nHello.\r\n";
  return m;
}

TEST(PeopleFromTheServer, SyncedMailMakesThePeopleList) {
  Dovecot server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("pat", "pw");
  server.add_message("pat", "INBOX",
                     message("From: Anna Berg <Anna@Example.test>\r\nTo: pat@example.test, gina@example.test\r\n"
                             "Subject: Hi\r\nMessage-ID: <hi@example.test>\r\n"));
  server.add_message("pat", "Archive",
                     message("From: Anna Berg <Anna@Example.test>\r\nTo: pat@example.test\r\n"
                             "Subject: Hi\r\nMessage-ID: <hi@example.test>\r\n"));
  server.add_message("pat", "Junk",
                     message("From: Spammer <spam@junk.test>\r\nTo: pat@example.test\r\nSubject: Win\r\n"
                             "Message-ID: <win@junk.test>\r\n"));
  server.add_message("pat", "Sent",
                     message("From: Pat <pat@example.test>\r\nTo: Anna Berg <anna@example.test>, "
                             "Anna Other <anna@other.test>\r\nCc: Carl <carl@example.test>\r\n"
                             "Bcc: Hidden <hidden@example.test>\r\nSubject: Re: Hi\r\n"
                             "Message-ID: <re@example.test>\r\n"));
  server.add_message("pat", "INBOX",
                     message("From: Anna Other <anna@other.test>\r\nTo: pat@example.test\r\nSubject: Yo\r\n"
                             "Message-ID: <yo@other.test>\r\n"));
  server.add_message("pat", "INBOX",
                     message("From: Anna Other <anna@other.test>\r\nTo: pat@example.test\r\nSubject: Yo again\r\n"
                             "Message-ID: <yo2@other.test>\r\n"));

  auto store = Store::open_in_memory();
  ASSERT_TRUE(store) << store.error().message();
  Engine engine(std::move(*store), std::make_shared<testing::MemorySecretStore>(), Host{});
  auto added = engine.call("add_account", Json{{"email", "pat@example.test"},
                                               {"imap_host", "127.0.0.1"},
                                               {"imap_port", server.imap_port()},
                                               {"security", "plain"},
                                               {"username", "pat"},
                                               {"password", "pw"}});
  ASSERT_TRUE(added) << added.error().message();
  auto synced = mailsync::sync_account(engine.services(), engine.sync_state(), added->at("id").get<std::int64_t>(), true);
  ASSERT_TRUE(synced) << synced.error().message();

  auto list = engine.call("people_list", Json::object());
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> rows;
  for (const Json& row : *list) {
    rows.push_back(row["emails"][0].get<std::string>() + " " + row["name"].get<std::string>() + " " +
                   std::to_string(row["count"].get<std::int64_t>()));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"anna@other.test Anna Other 3", "anna@example.test Anna Berg 2",
                                            "carl@example.test Carl 1"}))
      << "the archived copy counts once; Junk, Bcc, received mail's other recipients and the own address never";

  // The user wrote to both Annas: the one with more mail comes first, the other is the second
  // candidate; received mail's other recipients and Bcc stay unknown.
  auto names = people::resolve_names(engine.store(), std::vector<std::string>{"Anna", "gina", "hidden"});
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ((*names)[0], (people::Resolved{"Anna", {"anna@other.test"}, {}, "Anna Berg"}));
  EXPECT_EQ((*names)[1], (people::Resolved{"gina", {}, {}, std::nullopt}));
  EXPECT_EQ((*names)[2], (people::Resolved{"hidden", {}, {}, std::nullopt}));
}

}  // namespace
}  // namespace velmio
