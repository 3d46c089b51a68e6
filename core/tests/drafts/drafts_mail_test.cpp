// Replies and forwards of real mail through Engine::call against a throw-away Dovecot: the
// recipients, the alias the reply goes out from, the quote, the forwarded files (one message
// encrypted to the account's key by a real GnuPG), and when the raw message is downloaded (read
// from the relay's record of what the client sent).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/base64.h"
#include "compose/reply.h"
#include "drafts/drafts.h"
#include "engine/engine.h"
#include "mailsync/sync.h"
#include "openpgp/keys.h"
#include "services/host.h"
#include "services/services.h"
#include "store/accounts.h"
#include "support/dovecot_fixture.h"
#include "support/gpg_home.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing::Dovecot;
using testing::GpgHome;
using testing::ok;
using testing::sql;
using testing::sql_value;

constexpr const char* kUser = "drafter";
constexpr const char* kMe = "drafter@example.test";
constexpr const char* kDate = "Sun, 13 Dec 2026 10:00:00 +0100";

std::string head(std::string_view id, std::string_view from, std::string_view more) {
  std::string h = "From: ";
  h += from;
  h += "\r\nSubject: Plans for ";
  h += id;
  h += "\r\nMessage-ID: <";
  h += id;
  h += "@example.test>\r\nDate: ";
  h += kDate;
  h += "\r\nMIME-Version: 1.0\r\n";
  h += more;
  return h;
}

std::string plain(std::string_view id, std::string_view from, std::string_view more) {
  return head(id, from, more) + "Content-Type: text/plain\r\n\r\nFirst line\r\n\r\nThird <line>\r\n";
}

// HTML-only with a named and an unnamed attachment and an inline picture.
std::string with_files(std::string_view id) {
  return head(id, "Ann Lee <ann@example.org>", "To: drafter@example.test\r\n") +
         "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
         "--m\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
         "--r\r\nContent-Type: text/html\r\n\r\n<p>See <img src=\"cid:pic@x\"><script>x()</script></p>\r\n"
         "--r\r\nContent-Type: image/png\r\nContent-ID: <pic@x>\r\nContent-Disposition: inline\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + base64::encode("\x89PNG\r\n\x1a\nimage") + "\r\n--r--\r\n"
         "--m\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; filename=\"../notes.txt\"\r\n\r\n"
         "The notes.\r\n"
         "--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + base64::encode("raw bytes") + "\r\n--m--\r\n";
}

class DraftMail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Dovecot();
    ASSERT_TRUE(server_->ok()) << server_->error();
    gpg_ = new GpgHome();
    own_key_ = gpg_->make(std::string("<") + kMe + ">", "future-default", "default");
    server_->add_user(kUser, "pw");
    server_->add_message(kUser, "INBOX", plain("plain", "Ann Lee <ann@example.org>",
                                               "To: drafter@example.test, Bob <bob@example.org>\r\nCc: carol@example.org\r\n"));
    server_->add_message(kUser, "INBOX", plain("replyto", "Ann Lee <ann@example.org>",
                                               "To: drafter@example.test\r\nReply-To: List <list@example.org>\r\n"));
    server_->add_message(kUser, "INBOX", plain("mine", "Me <drafter@example.test>", "To: Dan <dan@example.org>\r\n"));
    server_->add_message(kUser, "INBOX", plain("alias", "ann@example.org", "To: SALES@example.test\r\n"));
    server_->add_message(kUser, "INBOX", with_files("files"));
    server_->add_message(kUser, "INBOX", with_files("gone"));
    const std::string inner =
        "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\nContent-Type: text/plain\r\n\r\nSecret words.\r\n"
        "--i\r\nContent-Type: text/plain; name=\"secret.txt\"\r\nContent-Disposition: attachment; filename=\"secret.txt\""
        "\r\n\r\nThe secret note.\r\n--i--\r\n";
    const std::string block = gpg_->ok({"--armor", "--trust-model", "always", "--recipient", own_key_, "--encrypt"}, inner);
    server_->add_message(kUser, "INBOX",
                         head("enc", "Ann Lee <ann@example.org>", "To: drafter@example.test\r\n") +
                             "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=e\r\n\r\n"
                             "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--e\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" + block + "\r\n--e--\r\n");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete gpg_;
  }

  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    Host host;
    host.data_dir = data_.path();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), std::move(host));
    auto added = engine_->call("add_account", Json{{"email", kMe}, {"imap_host", "127.0.0.1"},
                                                   {"imap_port", server_->recorded_account(kUser).imap_port},
                                                   {"security", "plain"}, {"username", kUser}, {"password", "pw"}});
    ASSERT_TRUE(added) << added.error().message();
    account_ = added->at("id");
    ASSERT_TRUE(engine_->call("pgp_import_secret", Json{{"account_id", account_}, {"armored", gpg_->secret_armor(own_key_)}}));
    Account a = ok(store::account(engine_->store(), account_));
    a.prefs.aliases = {{"Help", "help@example.test"}, {"Sales", "Sales@Example.test"}};
    ASSERT_TRUE(store::save_account(engine_->store(), a));
    auto synced = mailsync::sync_account(engine_->services(), engine_->sync_state(), account_, true);
    ASSERT_TRUE(synced) << synced.error().message();
  }

  std::int64_t message(std::string_view id) {
    return sql_value<std::int64_t>(engine_->store(), "SELECT id FROM messages WHERE rfc_id = ?1",
                                   std::string(id) + "@example.test");
  }
  Result<Json> draft(std::string_view mode, std::string_view id, bool date_text = true) {
    Json args{{"account_id", account_}, {"mode", mode}, {"message_id", message(id)}};
    if (date_text) args["date_text"] = "Dec 13";
    return engine_->call("draft_new", std::move(args));
  }
  Json ok_draft(std::string_view mode, std::string_view id, bool date_text = true) {
    auto r = draft(mode, id, date_text);
    EXPECT_TRUE(r) << mode << " " << id << ": " << r.error().message();
    return r ? *r : Json();
  }
  // The stored date of the message (the server's arrival time) as the quote writes it in UTC.
  std::string utc_date(std::string_view id) {
    return compose::rfc822_date(sql_value<std::int64_t>(engine_->store(), "SELECT date FROM messages WHERE id = ?1",
                                                        message(id)));
  }
  std::int64_t draft_count() { return sql_value<std::int64_t>(engine_->store(), "SELECT COUNT(*) FROM drafts"); }
  // Whether the client asked the server for a whole message since the record was cleared.
  static bool downloaded_raw() {
    const auto lines = server_->client_lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("BODY.PEEK[]") != std::string::npos; });
  }
  static std::vector<std::string> addresses(const Json& list) {
    std::vector<std::string> out;
    for (const Json& a : list) out.push_back(a.at("address"));
    return out;
  }
  void set_reply_from(std::string_view how) {
    Account a = ok(store::account(engine_->store(), account_));
    a.prefs.reply_from = std::string(how);
    ASSERT_TRUE(store::save_account(engine_->store(), a));
  }

  static Dovecot* server_;
  static GpgHome* gpg_;
  static std::string own_key_;
  testing::TempDir data_{"velmio-drafts"};
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0;
};

Dovecot* DraftMail::server_ = nullptr;
GpgHome* DraftMail::gpg_ = nullptr;
std::string DraftMail::own_key_;

using Strings = std::vector<std::string>;

TEST_F(DraftMail, RepliesGoToTheRightPeopleWithTheQuote) {
  const Json reply = ok_draft("reply", "plain");
  EXPECT_EQ(reply.size(), 23u);
  EXPECT_EQ(reply.at("parent_message_id"), message("plain"));
  EXPECT_EQ(reply.at("subject"), "Re: Plans for plain");
  EXPECT_EQ(addresses(reply.at("to")), (Strings{"ann@example.org"}));
  EXPECT_EQ(reply.at("cc"), Json::array());
  EXPECT_EQ(reply.at("quoted_text"), "On Dec 13, Ann Lee wrote:\n> First line\n> \n> Third <line>");
  EXPECT_EQ(reply.at("quoted_html"),
            "<br><div class=\"gmail_quote\"><div>On Dec 13, Ann Lee wrote:</div><blockquote style=\"margin:0 0 0 "
            ".8ex;border-left:1px solid #ccc;padding-left:1ex;color:#555\"><div style=\"white-space:pre-wrap\">"
            "First line\r\n\r\nThird &lt;line&gt;\r\n</div></blockquote></div>");
  EXPECT_FALSE(reply.at("encrypt").get<bool>());

  const Json all = ok_draft("reply_all", "plain");
  EXPECT_EQ(addresses(all.at("to")), (Strings{"ann@example.org", "bob@example.org"}));
  EXPECT_EQ(addresses(all.at("cc")), (Strings{"carol@example.org"}));

  EXPECT_EQ(addresses(ok_draft("reply", "replyto").at("to")), (Strings{"list@example.org"}));
  EXPECT_EQ(addresses(ok_draft("reply", "mine").at("to")), (Strings{"dan@example.org"}));
  EXPECT_EQ(ok(drafts::reply_goes_to(engine_->store(), account_, message("replyto"))), (Strings{"list@example.org"}));
  EXPECT_EQ(ok(drafts::reply_goes_to(engine_->store(), account_, message("mine"))), (Strings{"dan@example.org"}));

  // Without a date text the quote holds the message's date in UTC.
  const std::string undated = ok_draft("reply", "plain", false).at("quoted_text");
  EXPECT_EQ(undated.substr(0, undated.find('\n') + 1), "On " + utc_date("plain") + ", Ann Lee wrote:\n");
  EXPECT_NE(undated.find("+0000, Ann Lee wrote:"), std::string::npos);
}

TEST_F(DraftMail, ReplyFromTheAliasTheMessageArrivedAt) {
  EXPECT_EQ(ok_draft("reply", "alias").at("from_address"), "Sales@Example.test");
  EXPECT_EQ(ok_draft("reply", "plain").at("from_address"), "");
  set_reply_from("main");
  EXPECT_EQ(ok_draft("reply", "alias").at("from_address"), "");
}

TEST_F(DraftMail, QuoteOffLeavesRepliesUnquotedAndForwardsQuoted) {
  ASSERT_TRUE(engine_->call("set_setting", Json{{"key", "quote"}, {"value", "off"}}));
  const Json reply = ok_draft("reply", "plain");
  EXPECT_EQ(reply.at("quoted_html"), "");
  EXPECT_EQ(reply.at("quoted_text"), "");
  const Json forward = ok_draft("forward", "plain");
  EXPECT_EQ(forward.at("quoted_text"),
            "---------- Forwarded message ----------\nFrom: Ann Lee <ann@example.org>\nDate: Dec 13\n"
            "Subject: Plans for plain\nTo: drafter@example.test, Bob <bob@example.org>\nCc: carol@example.org\n\n"
            "First line\r\n\r\nThird <line>\r\n");
  EXPECT_EQ(forward.at("subject"), "Fwd: Plans for plain");
  EXPECT_EQ(forward.at("to"), Json::array());
}

TEST_F(DraftMail, ForwardCopiesTheAttachmentsButNotTheInlineOnes) {
  const Json forward = ok_draft("forward", "files");
  ASSERT_EQ(forward.at("attachments").size(), 2u) << forward.dump();
  EXPECT_EQ(forward.at("attachments")[0].at("name"), "notes.txt");
  EXPECT_EQ(forward.at("attachments")[0].at("mime"), "text/plain");
  EXPECT_EQ(forward.at("attachments")[1].at("size"), 9);
  const fs::path folder = draft_dir(data_.path(), forward.at("id"));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const Json& a : forward.at("attachments")) {
    const std::string id = a.at("id");
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(fs::file_size(folder / id), a.at("size").get<std::uint64_t>());
  }
  // The inline picture stays in the quote as the data URL the body carries it in.
  EXPECT_NE(forward.at("quoted_html").get<std::string>().find("<img src=\"data:image/png;base64,"), std::string::npos);
  EXPECT_EQ(forward.at("quoted_html").get<std::string>().find("script"), std::string::npos);

  // A reply copies nothing.
  EXPECT_EQ(ok_draft("reply", "files").at("attachments"), Json::array());
}

TEST_F(DraftMail, ForwardWithoutAttachmentsDownloadsNoRawMessage) {
  ASSERT_TRUE(engine_->call("fetch_body", Json{{"message_id", message("plain")}}));
  server_->clear_client_lines();
  const Json forward = ok_draft("forward", "plain");
  EXPECT_EQ(forward.at("attachments"), Json::array());
  EXPECT_FALSE(downloaded_raw());

  ASSERT_TRUE(engine_->call("fetch_body", Json{{"message_id", message("files")}}));
  server_->clear_client_lines();
  ok_draft("forward", "files");
  EXPECT_TRUE(downloaded_raw()) << "the files come from the raw message";
}

TEST_F(DraftMail, EncryptedMessage) {
  const Json reply = ok_draft("reply", "enc");
  EXPECT_TRUE(reply.at("encrypt").get<bool>());
  EXPECT_TRUE(reply.at("sign").get<bool>());
  EXPECT_TRUE(reply.at("from_encrypted").get<bool>());
  EXPECT_EQ(reply.at("quoted_text"), "On Dec 13, Ann Lee wrote:\n> Secret words.");

  const Json forward = ok_draft("forward", "enc");
  EXPECT_TRUE(forward.at("from_encrypted").get<bool>());
  ASSERT_EQ(forward.at("attachments").size(), 1u) << forward.dump();
  EXPECT_EQ(forward.at("attachments")[0].at("name"), "secret.txt");
  EXPECT_EQ(forward.at("attachments")[0].at("size"), 16);
}

TEST_F(DraftMail, ForwardOfAMessageGoneFromTheServerFailsAfterTheRowExists) {
  ASSERT_TRUE(engine_->call("fetch_body", Json{{"message_id", message("gone")}}));
  server_->doveadm(std::string("expunge -u ") + kUser + " mailbox INBOX header Message-ID gone@example.test");
  const std::int64_t before = draft_count();
  auto r = draft("forward", "gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json_text(), CoreError::not_found("This message is no longer on the server.").to_json_text());
  EXPECT_EQ(draft_count(), before + 1);
}

TEST_F(DraftMail, ServerUnreachableMakesTheDraftWithoutTheBody) {
  sql(engine_->store(), "DELETE FROM bodies");
  sql(engine_->store(), "UPDATE accounts SET imap_port = 1");
  const Json reply = ok_draft("reply", "plain", false);
  const std::string date = utc_date("plain");
  EXPECT_EQ(reply.at("quoted_text"), "On " + date + ", Ann Lee wrote:\n");
  EXPECT_EQ(reply.at("quoted_html"),
            "<br><div class=\"gmail_quote\"><div>On " + date +
                ", Ann Lee wrote:</div><blockquote style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:"
                "1ex;color:#555\"></blockquote></div>");
  const Json forward = ok_draft("forward", "files");
  EXPECT_EQ(forward.at("attachments"), Json::array());
  EXPECT_EQ(forward.at("quoted_text"),
            "---------- Forwarded message ----------\nFrom: Ann Lee <ann@example.org>\nDate: Dec 13\n"
            "Subject: Plans for files\nTo: drafter@example.test\n\n");
}

}  // namespace
}  // namespace velmio
