// Leaving a list by its mailto: link through Engine::call against real peers: the list's message
// synced from a throw-away Dovecot (its List-Unsubscribe header giving the way out), the request
// e-mail received by the aiosmtpd peer, and the Sent copy read back with doveadm.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "services/host.h"
#include "store/accounts.h"
#include "support/dovecot_fixture.h"
#include "support/memory_secret_store.h"
#include "support/mime_reader.h"
#include "support/smtp_peer.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using testing::get_setting;
using testing::sql_value;

// The base class template brings the Dovecot server, the SMTP peer and the pool of users. Each of
// the three tests calls start() once and so takes one user, which keeps their mailboxes and Sent
// folders apart.
class UnsubscribeMail : public testing::SmtpSuite<UnsubscribeMail> {
 public:
  static constexpr int kUsers = 4;
  static constexpr const char* kUserPrefix = "leaver";

 protected:
  // The user's account on a fresh engine, its inbox holding one list message with this
  // List-Unsubscribe value, synced; `smtp_port` is where its mail goes.
  void start(const std::string& list_unsubscribe, std::uint16_t smtp_port) {
    user_ = next_user();
    me_ = user_ + "@example.test";
    // The sender's name and address and the fixed Message-ID are relied on later: the id is how
    // start() finds the stored message, the address is part of the key in left_row(), and the name
    // is expected in the recorded row.
    server_->add_message(user_, "INBOX",
                         "From: Paper News <news@list.test>\r\nTo: " + me_ +
                             "\r\nSubject: This week\r\nMessage-ID: <issue-1@list.test>\r\nDate: " +
                             testing::rfc_date(1'765'000'000) + "\r\nList-Unsubscribe: " + list_unsubscribe +
                             "\r\nContent-Type: text/plain\r\n\r\nNews.\r\n");
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.data_dir = data_.path();
    Seams seams;
    Seams::SmtpRoute route;
    // This rule answers success for every account and server, so it never turns down the peer on
    // 127.0.0.1.
    route.server_rule = [](const Account&, std::string_view) { return Result<void>(); };
    seams.smtp = route;
    engine_ = std::make_unique<Engine>(std::move(*opened), std::make_shared<testing::MemorySecretStore>(),
                                       std::move(host), sync::Limits{}, std::move(seams));
    engine_->with_sent_copy_pause_for_testing(std::chrono::milliseconds(50));
    // Only the IMAP side is given here. The SMTP server is set separately below, because
    // set_smtp() needs the id this call returns.
    auto added = engine_->call("add_account", Json{{"email", me_}, {"display_name", "Sam"},
                                                   {"imap_host", "127.0.0.1"},
                                                   {"imap_port", server_->recorded_account(user_).imap_port},
                                                   {"security", "plain"}, {"username", user_}, {"password", kPassword}});
    ASSERT_TRUE(added) << added.error().message();
    account_ = added->at("id");
    ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", smtp_port, SmtpSecurity::Plain));
    // The sync has to run before the lookup below, since it is what puts the list's message and
    // its way out into the store.
    ASSERT_TRUE(mailsync::sync_account(engine_->services(), engine_->sync_state(), account_, true));
    message_ = sql_value<std::int64_t>(store(), "SELECT id FROM messages WHERE rfc_id = 'issue-1@list.test'");
  }
  const Store& store() { return engine_->store(); }
  // The key joins the account's address and the list's sender address with a space, so the record
  // belongs to that pair. No row gives nullopt.
  std::optional<std::string> left_row() { return get_setting(store(), "unsub:" + me_ + " news@list.test"); }
  std::size_t sent_copies() {
    // One array entry is expected per message in Sent. Parsing runs with exceptions off, so output
    // that isn't JSON becomes a discarded value, fails is_array() and counts as 0.
    const std::string out = server_->doveadm("-f json fetch -u " + user_ + " 'hdr' mailbox 'Sent'");
    auto parsed = nlohmann::json::parse(out, nullptr, false);
    return parsed.is_array() ? parsed.size() : 0;
  }

  std::string user_;
  std::string me_;
  // Declared before engine_ and therefore destroyed after it: the engine is gone before its data
  // folder is removed.
  testing::TempDir data_{"velmio-unsub"};
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0;
  std::int64_t message_ = 0;
};

TEST_F(UnsubscribeMail, AMailtoWithoutQuerySendsUnsubscribeAndRecordsSent) {
  start("<mailto:leave@list.test>", peer_->port("plain"));
  auto done = engine_->call("unsubscribe", Json{{"message_id", message_}, {"quietly", true}});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, (Json{{"kind", "sent"}}));

  const auto got = peer_->delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["rcpt_tos"], nlohmann::json::array({"leave@list.test"}));
  const auto read = testing::read_message(got[0]["data"].get<std::string>());
  EXPECT_EQ(testing::header_value(read, "Subject"), "Unsubscribe");
  // Without this flag a message lacking a text/plain part would pass, because the loop would then
  // check nothing.
  bool plain = false;
  for (const auto& part : read.leaves) {
    if (part.type != "text/plain") continue;
    plain = true;
    // Trailing line ends are cut before comparing. In "Unsubscribe" followed by CR LF the last
    // other character is at index 10, so 11 characters remain; a part of line ends only gives npos
    // + 1, which is 0, and an empty string.
    EXPECT_EQ(part.bytes.substr(0, part.bytes.find_last_not_of("\r\n") + 1), "Unsubscribe");
  }
  EXPECT_TRUE(plain) << read.outline;
  EXPECT_EQ(sent_copies(), 1u);

  ASSERT_TRUE(left_row());
  EXPECT_EQ(nlohmann::json::parse(*left_row())["how"], "sent");
  EXPECT_EQ(nlohmann::json::parse(*left_row())["name"], "Paper News");
  // The request must not stay behind as a draft once it has been sent.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts"), 0);
}

// The link's subject hides an encoded line break followed by a Bcc line, and it also names a cc.
// The request still goes out, but to the mailto address alone.
TEST_F(UnsubscribeMail, ALinkCannotAddRecipientsOrHeaderLines) {
  start("<mailto:leave@list.test?subject=Stop%0D%0ABcc:%20evil@x.test&cc=evil@x.test&body=Remove%20me>",
        peer_->port("plain"));
  auto done = engine_->call("unsubscribe", Json{{"message_id", message_}});
  ASSERT_TRUE(done) << done.error().message();
  const auto got = peer_->delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["rcpt_tos"], nlohmann::json::array({"leave@list.test"}));
  const auto read = testing::read_message(got[0]["data"].get<std::string>());
  // CR and LF each become one space, hence the two spaces after "Stop". The would-be Bcc line
  // stays as harmless words inside the subject.
  EXPECT_EQ(testing::header_value(read, "Subject"), "Stop  Bcc: evil@x.test");
  EXPECT_EQ(testing::header_value(read, "Bcc"), "");
  EXPECT_EQ(testing::header_value(read, "Cc"), "");
}

// The account's SMTP port is a free one instead of the peer's, so the connection fails. The
// failure has to reach the caller and leave the store as if nothing had been asked, so that the
// list isn't shown as left.
TEST_F(UnsubscribeMail, AFailedSendLeavesNoDraftAndNoRecord) {
  start("<mailto:leave@list.test>", testing::free_port());
  auto failed = engine_->call("unsubscribe", Json{{"message_id", message_}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "smtp_connect");
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts"), 0);
  EXPECT_EQ(left_row(), std::nullopt);
  EXPECT_TRUE(peer_->delivered().empty());
}

}  // namespace
}  // namespace velmio
