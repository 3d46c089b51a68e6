// The outgoing message of a draft, from the engine's store, settings, draft files and own key:
// its body shapes, the size limit and missing files, the header block with reply threading and
// Autocrypt, the unprotected server draft and the pair a send submits and files. Messages are
// read back with GMime; the Autocrypt key data with GnuPG; one message goes through Dovecot and
// back.
#include "drafts/outgoing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "drafts/drafts.h"
#include "engine/engine.h"
#include "openpgp/keys.h"
#include "parse/parse.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "support/dovecot_fixture.h"
#include "support/gpg_home.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "support/message_ids.h"
#include "support/mime_reader.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing::bracketed_list;
using testing::numbered_ids;
using testing::ok;
using testing::read_message;
using testing::ReadMessage;

const std::string kSystemStack = "-apple-system,BlinkMacSystemFont,'Segoe UI',Helvetica,Arial,sans-serif";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

std::string data_image(std::string_view subtype, std::string_view bytes) {
  return "<img src=\"data:image/" + std::string(subtype) + ";base64," + base64::encode(bytes) + "\">";
}

class OutgoingMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    Host host;
    host.data_dir = data_.path();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), std::move(host));
    account_id_ = testing::add_account(store_(), "me@example.com");
    Account a = account();
    a.prefs.aliases = {{"Sales", "sales@example.com"}};
    ASSERT_TRUE(store::save_account(store_(), a));
  }
  const Store& store_() { return engine_->store(); }
  Account account() { return ok(store::account(store_(), account_id_)); }

  // A stored draft of the account; `change` fills it in first.
  template <class F>
  Draft draft(F change) {
    Draft d;
    d.account_id = account_id_;
    d.to = {{"Bob", "bob@example.org"}};
    d.subject = "Plans";
    d.html = "<p>Hello</p>";
    d.text = "Hello";
    change(d);
    d.id = ok(store::insert_draft(store_(), d));
    return d;
  }
  Draft draft() {
    return draft([](Draft&) {});
  }
  // A file added the way the composer adds one, and the draft as stored afterwards.
  Draft attach(const Draft& d, std::string_view name, std::string_view mime, std::string_view bytes) {
    auto r = drafts::draft_add_attachment(store_(), data_.path(), d.id, name, mime, base64::encode(bytes));
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : d;
  }

  ReadMessage content_of(const Draft& d) {
    auto body = drafts::message_content(engine_->services(), d, account());
    EXPECT_TRUE(body) << body.error().message();
    if (!body) return {};
    const std::string raw = parse::written(body->get());
    EXPECT_TRUE(testing::all_lines_crlf(raw));
    return read_message(raw);
  }
  Result<compose::Head> head_of(const Draft& d, bool keep_bcc = true) {
    return drafts::message_head(engine_->services(), d, account(), "<id@example.com>", 1'800'000'000, keep_bcc);
  }
  ReadMessage built(const Draft& d, bool keep_bcc = true) {
    auto m = drafts::build_message(engine_->services(), d, account(), "<id@example.com>", 1'800'000'000, keep_bcc);
    EXPECT_TRUE(m) << m.error().message();
    return m ? read_message(m->data) : ReadMessage{};
  }
  std::string error_of(const Draft& d) {
    auto body = drafts::message_content(engine_->services(), d, account());
    EXPECT_FALSE(body);
    return body ? std::string() : body.error().to_json_text();
  }

  testing::TempDir data_{"velmio-compose"};
  std::unique_ptr<Engine> engine_;
  std::int64_t account_id_ = 0;
};

TEST_F(OutgoingMessage, PlainBodyIsTwoAlternatives) {
  const auto m = content_of(draft([](Draft& d) {
    d.html = "<p>Hello</p><p></p><p style=\"text-align:center\">there</p><script>x()</script>";
    d.quoted_html = "<blockquote>Old words</blockquote>";
    d.text = "Hello there \n\n";
    d.quoted_text = "On Monday, Ann wrote:\n> Old words";
  }));
  EXPECT_EQ(m.outline, "multipart/alternative(text/plain,text/html)");
  ASSERT_EQ(m.leaves.size(), 2u);
  EXPECT_EQ(m.leaves[0].bytes, "Hello there\r\n\r\nOn Monday, Ann wrote:\r\n> Old words");
  EXPECT_EQ(m.leaves[1].bytes,
            "<!doctype html><html><body><div style=\"font-family:" + kSystemStack +
                ";font-size:14px;line-height:1.5;color:#18181b\"><p style=\"margin:0\">Hello</p>"
                "<p style=\"margin:0\"><br></p><p style=\"margin:0;text-align:center\">there</p>"
                "<blockquote>Old words</blockquote></div></body></html>");
}

TEST_F(OutgoingMessage, FontSettings) {
  testing::put_setting(store_(), "font", "courier");
  testing::put_setting(store_(), "font_size", "18");
  const auto m = content_of(draft());
  ASSERT_EQ(m.leaves.size(), 2u);
  EXPECT_NE(m.leaves[1].bytes.find("<div style=\"font-family:'Courier New',Courier,monospace;font-size:18px;"),
            std::string::npos)
      << m.leaves[1].bytes;
}

TEST_F(OutgoingMessage, PastedPictureIsRelatedAndSvgStays) {
  const std::string svg = data_image("svg+xml", "<svg/>");
  const auto m = content_of(draft([&](Draft& d) { d.html = "<p>A" + data_image("png", kPng) + svg + "</p>"; }));
  EXPECT_EQ(m.outline, "multipart/alternative(text/plain,multipart/related(text/html,image/png))");
  ASSERT_EQ(m.leaves.size(), 3u);
  const std::string& cid = m.leaves[2].content_id;
  EXPECT_TRUE(std::regex_match(cid, std::regex("[0-9a-f]{24}@example\\.com"))) << cid;
  EXPECT_EQ(m.leaves[2].disposition, "inline");
  EXPECT_EQ(m.leaves[2].bytes, kPng);
  EXPECT_NE(m.leaves[1].bytes.find("<img src=\"cid:" + cid + "\">"), std::string::npos) << m.leaves[1].bytes;
  EXPECT_NE(m.leaves[1].bytes.find(svg), std::string::npos) << "an SVG adds no part";
}

TEST_F(OutgoingMessage, AttachmentsFollowInTheDraftsOrder) {
  Draft d = draft([&](Draft& x) { x.html = "<p>" + data_image("jpeg", "JFIF") + "</p>"; });
  const std::string binary("\0\r\n\x01\xff\n", 6);
  d = attach(d, "b.bin", "application/x-thing", binary);
  d = attach(d, "a.txt", "not a type", "line\nline\n");
  const auto m = content_of(d);
  EXPECT_EQ(m.outline,
            "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/jpeg)),"
            "application/x-thing,application/octet-stream)");
  ASSERT_EQ(m.leaves.size(), 5u);
  EXPECT_EQ(m.leaves[3].filename, "b.bin");
  EXPECT_EQ(m.leaves[3].disposition, "attachment");
  EXPECT_EQ(m.leaves[3].bytes, binary);
  EXPECT_EQ(m.leaves[4].filename, "a.txt");
  EXPECT_EQ(m.leaves[4].bytes, "line\nline\n");
}

TEST_F(OutgoingMessage, SizeLimitCountsPicturesBeforeAnyFileIsRead) {
  // The files are not on disk: the size check comes first, and without the picture the draft
  // gets as far as reading them.
  const std::string picture = data_image("png", std::string(300'000, 'p'));
  auto big = [&](bool with_picture) {
    return draft([&](Draft& d) {
      d.attachments = {{"f1", "one.bin", "application/octet-stream", 13'000'000},
                       {"f2", "two.bin", "application/octet-stream", 13'000'000}};
      if (with_picture) d.html = "<p>" + picture + "</p>";
    });
  };
  EXPECT_EQ(error_of(big(true)),
            CoreError::send("too_big",
                            "This message is over 25 MB. Most mail providers refuse anything larger, so remove an "
                            "attachment.")
                .to_json_text());
  EXPECT_EQ(error_of(big(false)),
            CoreError::send("attachment_missing",
                            "The attachment \"one.bin\" is no longer available. Remove it and add it again.")
                .to_json_text());
}

TEST_F(OutgoingMessage, DeletedFileIsNamed) {
  Draft d = attach(draft(), "kept.txt", "text/plain", "kept");
  d = attach(d, "Gone report.pdf", "application/pdf", "%PDF");
  fs::remove(draft_dir(data_.path(), d.id) / d.attachments[1].id);
  EXPECT_EQ(error_of(d), CoreError::send("attachment_missing",
                                         "The attachment \"Gone report.pdf\" is no longer available. Remove it and add "
                                         "it again.")
                             .to_json_text());
}

TEST_F(OutgoingMessage, HeaderBlock) {
  Draft d = draft([](Draft& x) {
    x.from_address = "SALES@example.com";
    x.subject = "One\rtwo\nthree\r\nfour";
    x.to = {{"  Bob  ", "  bob@example.org "}, {"   ", "carl@example.org"}};
    x.cc = {{"Dora", "dora@example.org"}};
    x.bcc = {{"", "eve@example.org"}};
  });
  const auto kept = built(d, true);
  EXPECT_EQ(testing::header_names(kept),
            (std::vector<std::string>{"From", "Message-ID", "Date", "Subject", "To", "Cc", "Bcc", "MIME-Version",
                                      "Content-Type"}));
  EXPECT_EQ(header_value(kept, "From"), "Sales <sales@example.com>");
  EXPECT_EQ(header_value(kept, "Message-ID"), "<id@example.com>");
  EXPECT_EQ(header_value(kept, "Subject"), "One two three  four");
  EXPECT_EQ(header_value(kept, "To"), "Bob <bob@example.org>, carl@example.org");
  EXPECT_EQ(header_value(kept, "Bcc"), "eve@example.org");
  EXPECT_EQ(header_value(built(d, false), "Bcc"), "");

  // The account's display name equal to its address: a bare From.
  Account a = account();
  a.display_name = "ME@EXAMPLE.COM";
  ASSERT_TRUE(store::save_account(store_(), a));
  EXPECT_EQ(header_value(built(draft()), "From"), "me@example.com");
}

TEST_F(OutgoingMessage, BadAddressesAreRefusedAsStored) {
  for (auto [list, bad] : {std::pair{0, " bob example.org "}, {1, "\"bob smith\"@example.org"}, {2, "eve@"}}) {
    SCOPED_TRACE(bad);
    Draft d = draft([&, l = list, b = bad](Draft& x) {
      std::vector<Addr>* lists[] = {&x.to, &x.cc, &x.bcc};
      lists[l]->push_back({"X", b});
    });
    auto head = head_of(d, false);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().to_json_text(),
              CoreError::send("bad_address", "\"" + std::string(bad) + "\" isn't a valid email address.").to_json_text());
  }
}

TEST_F(OutgoingMessage, BuildMessageIsNeverProtected) {
  Draft d = draft([](Draft& x) {
    x.encrypt = true;
    x.sign = true;
  });
  const auto m = built(d);
  EXPECT_EQ(m.outline, "multipart/alternative(text/plain,text/html)");
}

TEST_F(OutgoingMessage, SendingPairSharesIdAndDate) {
  Draft d = draft([](Draft& x) { x.bcc = {{"Eve", "eve@example.org"}}; });
  auto body = drafts::message_content(engine_->services(), d, account());
  ASSERT_TRUE(body);
  const std::int64_t before = engine_->unix_now();
  auto pair = drafts::outgoing_message(engine_->services(), d, account(), body->get());
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_TRUE(std::regex_match(pair->rfc_id, std::regex("[0-9a-f]{32}@example\\.com"))) << pair->rfc_id;
  EXPECT_GE(pair->date, before);
  EXPECT_LE(pair->date, engine_->unix_now());
  EXPECT_TRUE(testing::all_lines_crlf(pair->smtp.data));
  EXPECT_TRUE(testing::all_lines_crlf(pair->with_bcc));

  const auto sent = read_message(pair->smtp.data);
  const auto kept = read_message(pair->with_bcc);
  EXPECT_EQ(header_value(sent, "Message-ID"), "<" + pair->rfc_id + ">");
  EXPECT_EQ(header_value(kept, "Message-ID"), "<" + pair->rfc_id + ">");
  EXPECT_EQ(header_value(sent, "Date"), header_value(kept, "Date"));
  EXPECT_EQ(header_value(sent, "Bcc"), "");
  EXPECT_EQ(header_value(kept, "Bcc"), "Eve <eve@example.org>");
  EXPECT_EQ(pair->smtp.from, "me@example.com");
  EXPECT_EQ(pair->smtp.to, (std::vector<std::string>{"bob@example.org", "eve@example.org"}));
  EXPECT_EQ(sent.leaves.size(), 2u);
}

// ---- reply threading from stored mail

class ReplyThreading : public OutgoingMessage {
 protected:
  void SetUp() override {
    OutgoingMessage::SetUp();
    folder_ = testing::add_folder(store_(), account_id_, "INBOX", "inbox");
  }
  // Stores the ids as one thread, one a minute apart; answers the last message's id.
  std::int64_t thread(const std::vector<std::string>& ids) {
    std::int64_t last = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      testing::MessageRow row;
      row.folder_id = folder_;
      row.uid = static_cast<std::uint32_t>(++uid_);
      row.rfc_id = ids[i];
      row.thread_id = "thread-" + std::to_string(folder_) + "-" + std::to_string(threads_);
      row.date = 1'700'000'000 + static_cast<std::int64_t>(i) * 60;
      last = testing::add_message(store_(), row);
    }
    ++threads_;
    return last;
  }
  std::optional<compose::Threading> threading_of(std::string_view mode, std::int64_t parent) {
    Draft d = draft([&](Draft& x) {
      x.mode = mode;
      x.parent_message_id = parent;
    });
    auto head = head_of(d);
    EXPECT_TRUE(head) << head.error().message();
    return head ? head->threading : std::nullopt;
  }

  std::int64_t folder_ = 0;
  int uid_ = 0;
  int threads_ = 0;
};

TEST_F(ReplyThreading, TwentyFiveIdsGiveTwenty) {
  const auto ids = numbered_ids(25, "example.org");
  const std::int64_t parent = thread(ids);
  std::vector<std::string> kept{ids[0]};
  kept.insert(kept.end(), ids.begin() + 6, ids.end());
  for (const char* mode : {"reply", "reply_all"}) {
    SCOPED_TRACE(mode);
    auto t = threading_of(mode, parent);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->in_reply_to, "<m25@example.org>");
    EXPECT_EQ(t->references, bracketed_list(kept));
  }
  EXPECT_FALSE(threading_of("forward", parent));
  EXPECT_FALSE(threading_of("new", parent));
  EXPECT_FALSE(threading_of("reply", 999'999)) << "a parent that can't be read adds nothing";

  const auto m = built(draft([&](Draft& x) {
    x.mode = "reply";
    x.parent_message_id = parent;
  }));
  EXPECT_EQ(testing::header_names(m),
            (std::vector<std::string>{"From", "Message-ID", "Date", "Subject", "To", "In-Reply-To", "References",
                                      "MIME-Version", "Content-Type"}));
  EXPECT_EQ(header_value(m, "References"), bracketed_list(kept));
}

TEST_F(ReplyThreading, ReceivedIdsThatCouldBreakTheHeaderAreLeftOut) {
  auto ids = numbered_ids(25, "example.org");
  ids[3] = "evil@example.org>\r\nBcc: spy@example.net\r\nX: <x";
  ids[7] = std::string(891, 'l') + "@example.c";  // 901 bytes
  const std::int64_t parent = thread(ids);
  // 23 ids stay: the first, then the last 19 of them.
  std::vector<std::string> kept{ids[0]};
  for (int i = 5; i < 25; ++i) {
    if (i != 7) kept.push_back(ids[i]);
  }
  auto t = threading_of("reply", parent);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->references, bracketed_list(kept));
  EXPECT_EQ(kept.size(), 20u);

  const std::int64_t bad_parent = thread({"a@example.org", "b@example.org", "parent\n@example.org"});
  EXPECT_FALSE(threading_of("reply", bad_parent)) << "a parent whose own id is bad counts as one without an id";
  const auto m = built(draft([&](Draft& x) {
    x.mode = "reply";
    x.parent_message_id = bad_parent;
  }));
  EXPECT_EQ(header_value(m, "In-Reply-To"), "");
  EXPECT_EQ(header_value(m, "References"), "");
}

// ---- Autocrypt, with the key data read by GnuPG

TEST_F(OutgoingMessage, AutocryptOnlyWhenTheOwnKeyNamesTheSender) {
  EXPECT_FALSE(ok(head_of(draft())).autocrypt) << "no own key";
  auto status = engine_->call("pgp_generate", Json{{"account_id", account_id_}});
  ASSERT_TRUE(status) << status.error().message();
  const std::string fingerprint = status->at("fingerprint");

  const auto m = built(draft());
  const std::string value = header_value(m, "Autocrypt");
  const std::string prefix = "addr=me@example.com; keydata=";
  ASSERT_TRUE(value.starts_with(prefix)) << value;
  std::string keydata;
  for (char c : value.substr(prefix.size())) {
    if (c != ' ') keydata += c;
  }
  auto packets = base64::decode(keydata);
  ASSERT_TRUE(packets) << keydata;
  testing::GpgHome gpg;
  const std::string shown = gpg.ok({"--with-colons", "--show-keys"}, *packets);
  EXPECT_NE(shown.find("fpr:::::::::" + fingerprint + ":"), std::string::npos) << shown;

  // Sent from the alias, which the key does not name: no header.
  EXPECT_FALSE(ok(head_of(draft([](Draft& x) { x.from_address = "sales@example.com"; }))).autocrypt);
}

// ---- one message through a real IMAP server and back

TEST_F(OutgoingMessage, DovecotRoundTrip) {
  testing::Dovecot server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("sender", "pw");

  Draft d = draft([](Draft& x) {
    x.html = "<p>Gr\xc3\xbc\xc3\x9f" "e</p>" + data_image("png", kPng);
    x.text = "Gr\xc3\xbc\xc3\x9f" "e\n.\nFrom here";
    x.bcc = {{"", "eve@example.org"}};
    x.subject = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln";
  });
  const std::string binary("\0\r\n.\r\nFrom \xff", 12);
  d = attach(d, "data.bin", "application/octet-stream", binary);
  auto message = drafts::build_message(engine_->services(), d, account(), "<round@example.com>", 1'800'000'000, true);
  ASSERT_TRUE(message) << message.error().message();

  auto c = testing::connect_as(server.account("sender", false), "pw", false);
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(c->append("Saving a copy", "INBOX", message->data));
  ASSERT_TRUE(c->select_folder("INBOX"));
  auto fetched = c->bodies({1});
  ASSERT_TRUE(fetched) << fetched.error().message();
  ASSERT_EQ(fetched->size(), 1u);
  std::move(*c).logout();

  const std::string& raw = (*fetched)[0].bytes;
  EXPECT_EQ(raw, message->data);
  const ParsedHeaders headers = parse::parse_headers(raw);
  EXPECT_EQ(headers.subject, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
  EXPECT_EQ(headers.bcc, (std::vector<Addr>{{"", "eve@example.org"}}));
  const Body body = parse::parse_body(raw);
  EXPECT_EQ(body.text.value_or(""), "Gr\xc3\xbc\xc3\x9f" "e\r\n.\r\nFrom here");
  ASSERT_EQ(body.attachments.size(), 2u) << "the picture and the file";
  auto file = parse::attachment_part(raw, 1);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "data.bin");
  EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), binary);
}

}  // namespace
}  // namespace velmio
