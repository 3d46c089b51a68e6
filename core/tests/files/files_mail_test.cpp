// Message sources, attachment previews and saved files through Engine::call against a throw-away
// Dovecot (started here): small fixtures for the authentication facts and the preview kinds, and
// the large messages (a 1,000,000-byte source, 15 MiB images, a 200,001-byte text) written at
// test time.
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "base/utf8.h"
#include "engine/engine.h"
#include "files/files.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/store.h"
#include "support/dovecot_suite.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMIO_TEST_DATA) + "/engine/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string header(std::string_view subject) {
  return "From: Ann Example <ann@example.test>\r\nTo: me@example.test\r\nSubject: " + std::string(subject) +
         "\r\nMessage-ID: <m@example.test>\r\nDate: Sun, 13 Dec 2026 10:00:00 +0000\r\n";
}

// A plain message of exactly `total` bytes whose last two are "é".
std::string message_of_size(std::size_t total) {
  std::string m = header("big") + "\r\n";
  const std::string line = std::string(76, 'x') + "\r\n";
  while (m.size() + line.size() + 2 <= total) m += line;
  m.append(total - 2 - m.size(), 'x');
  return m + "\xc3\xa9";
}

// A message with one base64 attachment; `disposition` is the rest of its Content-Disposition.
std::string with_attachment(std::string_view type, std::string_view disposition, std::string_view bytes) {
  const std::string encoded = base64::encode(bytes);
  std::string m = header("One file") + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                  "--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n--b\r\nContent-Type: " +
                  std::string(type) + "\r\nContent-Disposition: attachment; " + std::string(disposition) +
                  "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  m.reserve(m.size() + encoded.size() * 78 / 76 + 32);
  for (std::size_t at = 0; at < encoded.size(); at += 76) m.append(encoded, at, 76).append("\r\n");
  return m + "--b--\r\n";
}

class FilesMailTest : public testing::DovecotSuite<FilesMailTest> {
 public:
  static constexpr int kUsers = 8;

 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    Host host;
    host.downloads_dir = downloads_.path();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), std::move(host));

    std::tie(user_, password_) = next_user();
    auto added = engine_->call("add_account", Json{{"email", user_ + "@example.test"}, {"imap_host", "127.0.0.1"},
                                                   {"imap_port", server_->imap_port()}, {"security", "plain"},
                                                   {"username", user_}, {"password", password_}});
    ASSERT_TRUE(added) << added.error().message();
    account_ = added->at("id");
    auto session = testing::connect_as(server_->account(user_, false), password_, false);
    ASSERT_TRUE(session) << session.error().message();
    auto status = session->open_folder("INBOX");
    ASSERT_TRUE(status) << status.error().message();
    inbox_ = testing::add_folder(engine_->store(), account_, "INBOX", "inbox", "Inbox");
    ASSERT_TRUE(store::mark_folder_synced(engine_->store(), inbox_, *status->uid_validity));
    std::move(*session).logout();
  }

  // Delivers the message to the test user's inbox and answers its stored id.
  std::int64_t put(const std::string& raw) {
    server_->add_message(user_, "INBOX", raw);
    testing::MessageRow row;
    row.folder_id = inbox_;
    row.uid = ++uids_;
    return testing::add_message(engine_->store(), row);
  }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }
  Json ok_call(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }
  Json preview(std::int64_t m, std::uint32_t part) { return ok_call("attachment_preview", {{"message_id", m}, {"part", part}}); }

  testing::TempDir downloads_{"velmio-downloads"};
  std::unique_ptr<Engine> engine_;
  std::string user_, password_;
  std::int64_t account_ = 0, inbox_ = 0;
  std::uint32_t uids_ = 0;
};

TEST_F(FilesMailTest, MessageSourceShowsTheFactsAndAMillionBytes) {
  const std::int64_t pass = put(fixture("auth_pass.eml"));
  const std::int64_t failed = put(fixture("auth_fail.eml"));
  const std::int64_t none = put(fixture("auth_none.eml"));
  const std::int64_t whole = put(message_of_size(1'000'000));
  const std::int64_t longer = put(message_of_size(1'000'001));

  Json facts = ok_call("message_source", {{"message_id", pass}});
  EXPECT_EQ(facts["text"], fixture("auth_pass.eml"));
  facts.erase("text");
  EXPECT_EQ(facts, (Json{{"message_id", "<auth-pass@example.test>"}, {"spf", "pass"}, {"dkim", "pass"},
                         {"dmarc", "pass"}, {"cut_short", false}}));
  facts = ok_call("message_source", {{"message_id", failed}});
  EXPECT_EQ(facts["spf"], "softfail");
  EXPECT_EQ(facts["dkim"], "fail");
  EXPECT_EQ(facts["dmarc"], "fail");
  facts = ok_call("message_source", {{"message_id", none}});
  EXPECT_EQ(facts["message_id"], "<auth-none@example.test>");
  EXPECT_TRUE(facts["spf"].is_null() && facts["dkim"].is_null() && facts["dmarc"].is_null()) << facts.dump();

  const Json exact = ok_call("message_source", {{"message_id", whole}});
  EXPECT_EQ(exact["cut_short"], false);
  const std::string exact_text = exact["text"];
  EXPECT_EQ(exact_text.size(), 1'000'000u);
  EXPECT_TRUE(exact_text.ends_with("x\xc3\xa9"));

  // One byte more: cut at the million, inside the "é", which reads as U+FFFD.
  const Json cut = ok_call("message_source", {{"message_id", longer}});
  EXPECT_EQ(cut["cut_short"], true);
  const std::string cut_text = cut["text"];
  EXPECT_EQ(cut_text.size(), 999'999u + kReplacement.size());
  EXPECT_TRUE(cut_text.ends_with(std::string("x").append(kReplacement)));
}

TEST_F(FilesMailTest, AttachmentPreviewKindsAndLimits) {
  const std::int64_t kinds = put(fixture("kinds.eml"));
  Json photo = preview(kinds, 0);
  EXPECT_EQ(photo["kind"], "image");
  EXPECT_EQ(photo["name"], "Photo.JPG");
  EXPECT_EQ(photo["mime"], "image/jpeg");  // not the declared application/octet-stream
  EXPECT_TRUE(base64::decode(photo["data"].get<std::string>())->starts_with("\xff\xd8\xff"));
  Json scan = preview(kinds, 1);
  EXPECT_EQ(scan["kind"], "pdf");
  EXPECT_EQ(scan["mime"], "application/pdf");
  EXPECT_EQ(base64::decode(scan["data"].get<std::string>())->substr(0, 8), "%PDF-1.4");
  EXPECT_EQ(preview(kinds, 2), (Json{{"kind", "none"}, {"name", "notes.docx"}}));
  EXPECT_EQ(preview(kinds, 3), (Json{{"kind", "text"}, {"name", "list.csv"}, {"text", "name,amount\r\ntea,3\r\n"},
                                     {"cut_short", false}}));
  EXPECT_EQ(call("attachment_preview", {{"message_id", kinds}, {"part", 4}}).error(),
            CoreError::not_found("That attachment is no longer there."));

  // 15 MiB previews; one byte more does not.
  const std::string image(files::kMaxPreviewBytes, '\x89');
  const std::int64_t at_limit = put(with_attachment("image/png", "filename=\"big.png\"", image));
  const std::int64_t over = put(with_attachment("image/png", "filename=\"big.png\"", image + "!"));
  const Json big = preview(at_limit, 0);
  EXPECT_EQ(big["kind"], "image");
  EXPECT_EQ(big["data"].get<std::string>().size(), 20'971'520u);
  EXPECT_EQ(preview(over, 0), (Json{{"kind", "none"}, {"name", "big.png"}}));

  // A text of 200,001 bytes previews its first 200,000, ending inside a split "é".
  const std::int64_t text = put(with_attachment("text/plain", "filename=\"long.txt\"", std::string(199'999, 'a') + "\xc3\xa9"));
  const Json long_text = preview(text, 0);
  EXPECT_EQ(long_text["cut_short"], true);
  EXPECT_EQ(long_text["text"], std::string(199'999, 'a') + std::string(kReplacement));
}

TEST_F(FilesMailTest, SaveOriginalNamesTheFileAfterTheSubject) {
  const std::string plan = header("Q3 / Q4 plan") + "\r\nThe plan.\r\n";
  const std::int64_t m = put(plan);
  const Json saved = ok_call("save_original", {{"message_id", m}});
  EXPECT_EQ(saved, (Json{{"path", (downloads_.path() / "Q3 - Q4 plan.eml").string()}, {"name", "Q3 - Q4 plan.eml"},
                         {"can_open", false}}));
  EXPECT_EQ(read_file(downloads_.path() / "Q3 - Q4 plan.eml"), plan);
  char from[256];
  const ssize_t n = ::getxattr((downloads_.path() / "Q3 - Q4 plan.eml").c_str(), "user.xdg.origin.email.from", from, sizeof from);
  if (n >= 0) {
    EXPECT_EQ(std::string(from, static_cast<std::size_t>(n)), "ann@example.test");
  }

  const std::int64_t blank = put(header("   ") + "\r\nNo subject.\r\n");
  EXPECT_EQ(ok_call("save_original", {{"message_id", blank}})["name"], "Email.eml");
  const std::int64_t missing = put("From: a@example.test\r\n\r\nNo subject at all.\r\n");
  EXPECT_EQ(ok_call("save_original", {{"message_id", missing}})["name"], "Email (1).eml");
}

TEST_F(FilesMailTest, SaveAttachmentWritesItsBytesUnderItsOwnNameShortenedToFit) {
  // 196 Japanese characters and ".pdf", sent as an RFC 2231 name in pieces.
  std::string encoded;
  for (int i = 0; i < 196; ++i) encoded += "%E8%AB%8B";
  encoded += ".pdf";
  std::string disposition;
  for (std::size_t at = 0, i = 0; at < encoded.size(); at += 54, ++i)
    disposition += (i ? ";\r\n filename*" : "filename*") + std::to_string(i) + "*=" + (i ? "" : "UTF-8''") +
                   encoded.substr(at, 54);
  const std::string pdf = "%PDF-1.4\nbody";
  const std::int64_t m = put(with_attachment("application/pdf", disposition, pdf));

  const Json saved = ok_call("save_attachment", {{"message_id", m}, {"part", 0}});
  const std::string name = saved["name"];
  EXPECT_TRUE(name.starts_with("\xe8\xab\x8b")) << name;
  EXPECT_TRUE(name.ends_with(".pdf")) << name;
  EXPECT_LE(name.size(), files::kMaxSavedNameBytes);
  EXPECT_EQ(read_file(downloads_.path() / name), pdf);
  EXPECT_EQ(saved["can_open"], true);
  EXPECT_EQ(call("save_attachment", {{"message_id", m}, {"part", 1}}).error(),
            CoreError::not_found("That attachment is no longer there."));

  // Saving has no kind or size check, and the registry takes what was saved.
  const std::int64_t kinds = put(fixture("kinds.eml"));
  const Json docx = ok_call("save_attachment", {{"message_id", kinds}, {"part", 2}});
  EXPECT_EQ(docx["name"], "notes.docx");
  EXPECT_TRUE(engine_->saved_files().contains(docx["path"].get<std::string>()));
}

TEST_F(FilesMailTest, MessageErrorsPassThrough) {
  const std::int64_t gone = put(fixture("auth_none.eml")) + 0;
  const std::int64_t never = [&] {
    testing::MessageRow row;
    row.folder_id = inbox_;
    row.uid = 999;
    return testing::add_message(engine_->store(), row);
  }();
  const CoreError no_message = CoreError::not_found("This message is no longer on the server.");
  EXPECT_EQ(call("message_source", {{"message_id", never}}).error(), no_message);
  EXPECT_EQ(call("save_original", {{"message_id", never}}).error(), no_message);
  EXPECT_EQ(call("attachment_preview", {{"message_id", never}, {"part", 0}}).error(), no_message);
  EXPECT_EQ(call("save_attachment", {{"message_id", never}, {"part", 0}}).error(), no_message);

  Account a = testing::ok(store::account(engine_->store(), account_));
  a.imap_port = testing::free_port();
  ASSERT_TRUE(store::save_account(engine_->store(), a));
  EXPECT_EQ(call("message_source", {{"message_id", gone}}).error(), CoreError::offline());
  EXPECT_TRUE(fs::is_empty(downloads_.path()));
}

}  // namespace
}  // namespace velmio
