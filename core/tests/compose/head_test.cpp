// The header block of outgoing mail: checked recipients, the sender and its aliases, the subject
// on one line, the threading headers from received Message-IDs, and the written message read
// back with GMime.
#include "compose/head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compose/body.h"
#include "support/message_ids.h"
#include "support/mime_reader.h"

namespace velmio::compose {
namespace {

using testing::bracketed_list;
using testing::numbered_ids;
using testing::read_message;

// Comparing the whole JSON text checks the code and the message together, so a change to either
// one shows up.
std::string error_json(const CoreError& e) { return e.to_json_text(); }

// On failure it records the error and hands back one empty Mailbox, so a caller's front() still
// has an element to read and the test ends with a plain mismatch instead of undefined behaviour.
std::vector<Mailbox> ok_boxes(const std::vector<Addr>& list) {
  auto boxes = mailboxes(list);
  EXPECT_TRUE(boxes) << boxes.error().message();
  return boxes ? *boxes : std::vector<Mailbox>{Mailbox{}};
}

TEST(MessageHead, Mailboxes) {
  // Names and addresses are trimmed, and a name of spaces alone becomes no name, not an empty
  // string. An address literal in square brackets passes as a domain.
  const std::vector<Addr> good = {{"  Ann Lee ", "  ann@example.com\t"}, {"   ", "bob@example.org"}, {"", "c@[127.0.0.1]"}};
  auto boxes = mailboxes(good);
  ASSERT_TRUE(boxes) << boxes.error().message();
  EXPECT_EQ(*boxes, (std::vector<Mailbox>{{"Ann Lee", "ann@example.com"},
                                          {std::nullopt, "bob@example.org"},
                                          {std::nullopt, "c@[127.0.0.1]"}}));

  for (const char* bad : {" not an address ", "\"a b\"@example.com", "<ann@example.com>", "ann@example.com\r\nBcc: x@y.z",
                          "ann@", "@example.com", "a..b@example.com", "ann@exa mple.com", ""}) {
    SCOPED_TRACE(bad);
    // The bad address sits between a good one and another bad one. One bad entry refuses the whole
    // list, and the error must name the second entry, not the third.
    const std::vector<Addr> list = {{"", "ok@example.com"}, {"Bad", bad}, {"", "also bad"}};
    auto refused = mailboxes(list);
    ASSERT_FALSE(refused);
    // The message quotes the address untrimmed, so " not an address " keeps its outer spaces
    // between the quotation marks.
    EXPECT_EQ(error_json(refused.error()),
              error_json(CoreError::send("bad_address", "\"" + std::string(bad) + "\" isn't a valid email address.")))
        << "the first bad address, as stored";
  }
}

TEST(MessageHead, Sender) {
  Account account;
  account.email = "me@example.com";
  account.display_name = "Me Myself";
  account.prefs.aliases = {{"  Sales Team ", "Sales@Example.com"}, {"   ", "help@example.com"}, {"Second", "sales@example.com"}};
  struct Case {
    const char* name;
    std::string display_name;
    std::string from_address;
    Mailbox expected;
  };
  const Case cases[] = {
      {"main address", "Me Myself", "", {"Me Myself", "me@example.com"}},
      {"unknown from address", "Me Myself", "other@example.com", {"Me Myself", "me@example.com"}},
      {"alias with its own name", "Me Myself", "sales@example.COM", {"Sales Team", "Sales@Example.com"}},
      {"alias without a name", "Me Myself", "help@example.com", {"Me Myself", "help@example.com"}},
      {"display name equal to the address", "ME@example.com", "", {std::nullopt, "me@example.com"}},
      {"no display name", "", "help@example.com", {std::nullopt, "help@example.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account.display_name = c.display_name;
    auto from = sender(account, c.from_address);
    ASSERT_TRUE(from) << from.error().message();
    EXPECT_EQ(*from, c.expected);
  }
  // The account's own address is checked as well, so a malformed main address fails with the same
  // error as a bad recipient.
  account.email = "me at example.com";
  auto refused = sender(account, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_json(refused.error()),
            error_json(CoreError::send("bad_address", "\"me at example.com\" isn't a valid email address.")));
}

TEST(MessageHead, SubjectOnOneLine) {
  // CR and LF each turn into one space, so the CR LF pair leaves two spaces between c and d.
  EXPECT_EQ(subject_line("a\rb\nc\r\nd"), "a b c  d");
  EXPECT_EQ(subject_line("Plain"), "Plain");
  // A NUL would end the subject where the header is written: it goes, the rest stays.
  EXPECT_EQ(subject_line(std::string("Before\0after\x01\x7f, tab\tkept", 24)), "Beforeafter, tab\tkept");
  EXPECT_EQ(subject_line("Caf\xc3\xa9"), "Caf\xc3\xa9");
}

// Names reach the header through GMime, which cuts at a NUL and keeps a line break inside an
// encoded word: both are made harmless first, and the rest of the name is kept.
TEST(MessageHead, DisplayNames) {
  struct Case {
    const char* name;
    std::string given;
    std::optional<std::string> shown;
  };
  // CR and LF become spaces, and the other controls are removed without a gap. The C1 control
  // U+0085 is two bytes in UTF-8 and must go as a pair, while the two bytes of an accented letter
  // stay. Trimming applies to what is left, so a name made of controls and spaces ends as no name.
  const Case cases[] = {
      {"plain", "  Ann Lee ", "Ann Lee"},
      {"NUL inside", std::string("Ann\0 Lee", 8), "Ann Lee"},
      {"CR LF inside", "Ann\r\nBcc: eve@example.com", "Ann  Bcc: eve@example.com"},
      {"other controls", "A\x01n\x1bn\x7f \xc2\x85Lee\t", "Ann Lee"},
      {"only controls and spaces", std::string("\0\r\n \x02", 5), std::nullopt},
      {"beyond ASCII", "Zo\xc3\xab", "Zo\xc3\xab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_name(c.given), c.shown);
    // The same name is sent through mailboxes() too, so the cleaning is shown to reach recipients
    // and not just direct callers of display_name.
    const std::vector<Addr> list = {{c.given, "ann@example.com"}};
    EXPECT_EQ(ok_boxes(list).front().name, c.shown);
  }
  Account account;
  account.email = "me@example.com";
  // The length 12 takes in the literal's closing NUL as well as the inner one. Both are dropped,
  // and CR LF leaves the two spaces expected below.
  account.display_name = std::string("Me\0\r\nMyself", 12);
  EXPECT_EQ(sender(account, "")->name, std::optional<std::string>("Me  Myself"));
}

TEST(MessageHead, WritableMessageIds) {
  struct Case {
    const char* name;
    std::string id;
    bool writable;
  };
  // The limit is 900 bytes for the id without its angle brackets: 890 letters plus the 10 bytes of
  // "@example.c" just fit, and one letter more does not. The domain literal with the umlaut is
  // split in two because a hex escape would otherwise swallow the "c" that follows it.
  const Case cases[] = {
      {"ordinary", "abc.123@example.com", true},
      {"900 bytes", std::string(890, 'a') + "@example.c", true},
      {"901 bytes", std::string(891, 'a') + "@example.c", false},
      {"line feed", "abc\n@example.com", false},
      {"carriage return", "abc\r@example.com", false},
      {"nul", std::string("abc\0@example.com", 16), false},
      {"delete", "abc\x7f@example.com", false},
      {"C1 control", "abc\xc2\x85@example.com", false},
      {"space", "abc def@example.com", false},
      {"tab", "abc\tdef@example.com", false},
      {"no-break space", "abc\xc2\xa0@example.com", false},
      // A server without SMTPUTF8 takes no 8-bit header: such ids are left out.
      {"beyond ASCII", "caf\xc3\xa9@example.com", false},
      {"beyond ASCII in the domain", "abc@b\xc3\xbc" "cher.example", false},
      {"angle brackets", "abc>\r\nBcc: x@y.z <def", false},
      {"opening bracket", "<abc@example.com", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writable_message_id(c.id), c.writable);
  }
}

TEST(MessageHead, Threading) {
  // 25 ids: the first and the last 19.
  auto ids = numbered_ids(25, "x");
  std::vector<std::string> kept = {ids[0]};
  // Indexes 6 to 24 are the last 19 ids, which with ids[0] make 20. The parent is already in the
  // thread, so it isn't added a second time.
  kept.insert(kept.end(), ids.begin() + 6, ids.end());
  auto t = threading(ids, "m25@x");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->in_reply_to, "<m25@x>");
  EXPECT_EQ(t->references, bracketed_list(kept));

  // One bad id among 25 is left out before the 20 are kept.
  auto with_bad = numbered_ids(25, "x");
  with_bad[10] = "evil\r\nBcc: eve@example.com";
  std::vector<std::string> kept_good = {with_bad[0]};
  // Index 10 is skipped, so the window reaches back one further, to 5: the 20 indexes from 5 to 24
  // less one are 19, plus the first id. Cutting to 20 before filtering would leave 19 in all.
  for (int i = 5; i < 25; ++i) {
    if (i != 10) kept_good.push_back(with_bad[i]);
  }
  t = threading(with_bad, "m25@x");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->references, bracketed_list(kept_good));
  EXPECT_EQ(kept_good.size(), 20u);

  // A long id (901 bytes) is left out too; the parent is added when the thread lacks it.
  t = threading(std::vector<std::string>{"a@x", std::string(901, 'l'), "b@x"}, "p@x");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->references, "<a@x> <b@x> <p@x>");

  // A parent whose own id is bad gives nothing at all.
  EXPECT_FALSE(threading(numbered_ids(3, "x"), "bad id@x"));
  EXPECT_FALSE(threading(numbered_ids(3, "x"), std::string(901, 'p')));
}

TEST(MessageHead, MessageIdentifier) {
  const std::string id = message_identifier("me@example.com");
  // 32 hexadecimal digits, the @ and the 11 letters of "example.com". The angle brackets aren't
  // part of the result.
  ASSERT_EQ(id.size(), 32u + 1 + 11);
  EXPECT_EQ(id.substr(0, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id.substr(32), "@example.com");
  // The digits must differ between calls for the same address, or two messages from one sender
  // would share an id.
  EXPECT_NE(message_identifier("me@example.com"), id);
  EXPECT_EQ(message_identifier("localuser").substr(32), "@localuser") << "no @: the whole address";
}

// GoogleTest builds a new fixture for each test, so a test may change head_ freely. SetUp fills
// every optional header, and a test then removes or alters what it is about.
class WrittenMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    head_.from = {"Ann Lee", "ann@example.com"};
    head_.message_id = "<0123@example.com>";
    head_.date = 1'800'000'000;
    head_.subject = subject_line("Plans\r\nfor Monday");
    // The comma in "Bob, Jr." has to be quoted when written, or it would read as the end of one
    // recipient and the start of another.
    head_.to = {{"Bob, Jr.", "bob@example.org"}, {std::nullopt, "carl@example.org"}};
    head_.cc = {{"Dora", "dora@example.org"}};
    head_.bcc = {{"Eve", "eve@example.org"}};
    head_.threading = Threading{"<p@x>", "<a@x> <p@x>"};
    // The value arrives already folded: each CR LF is followed by a space, which marks the next
    // line as a continuation of the same header.
    head_.autocrypt = "addr=ann@example.com; keydata=\r\n QUJD\r\n REVG";
  }
  std::string write(const Head& head) {
    // The body is lent as a raw pointer and body_ keeps its own hold on it, so one test can write
    // the same body twice.
    auto m = finished_message(head, body_.get());
    EXPECT_TRUE(m) << m.error().message();
    return m ? m->data : std::string();
  }

  Head head_;
  parse::GPtr<GMimeObject> body_ = body_tree({"Hi", "<p>Hi</p>", {}, {}});
};

TEST_F(WrittenMessage, HeadersInOrderWithAndWithoutBcc) {
  head_.keep_bcc = true;
  const std::string kept = write(head_);
  EXPECT_TRUE(testing::all_lines_crlf(kept));
  const auto m = read_message(kept);
  // The complete list is compared, so a missing, extra or reordered header fails.
  EXPECT_EQ(testing::header_names(m),
            (std::vector<std::string>{"From", "Message-ID", "Date", "Subject", "To", "Cc", "Bcc", "In-Reply-To",
                                      "References", "Autocrypt", "MIME-Version", "Content-Type"}));
  EXPECT_EQ(header_value(m, "From"), "Ann Lee <ann@example.com>");
  EXPECT_EQ(header_value(m, "Message-ID"), "<0123@example.com>");
  EXPECT_EQ(header_value(m, "Subject"), "Plans  for Monday") << "CR LF: two spaces";
  EXPECT_EQ(header_value(m, "To"), "\"Bob, Jr.\" <bob@example.org>, carl@example.org");
  EXPECT_EQ(header_value(m, "Bcc"), "Eve <eve@example.org>");
  EXPECT_EQ(header_value(m, "In-Reply-To"), "<p@x>");
  EXPECT_EQ(header_value(m, "References"), "<a@x> <p@x>");
  // This looks at the raw bytes, since a header read back through a parser may have lost its
  // folding. It also pins MIME-Version directly after the Autocrypt value.
  EXPECT_NE(kept.find("\r\nAutocrypt: addr=ann@example.com; keydata=\r\n QUJD\r\n REVG\r\nMIME-Version: 1.0\r\n"),
            std::string::npos)
      << "the Autocrypt value keeps its own folding";
  EXPECT_EQ(m.outline, "multipart/alternative(text/plain,text/html)");

  // Without the Bcc header the blind recipient must still get the mail: her address is absent from
  // the data but present in the list of recipients to deliver to, after those of To and Cc.
  head_.keep_bcc = false;
  auto sent = finished_message(head_, body_.get());
  ASSERT_TRUE(sent);
  EXPECT_EQ(header_value(read_message(sent->data), "Bcc"), "");
  EXPECT_EQ(sent->data.find("eve@"), std::string::npos);
  EXPECT_EQ(sent->from, "ann@example.com");
  EXPECT_EQ(sent->to, (std::vector<std::string>{"bob@example.org", "carl@example.org", "dora@example.org", "eve@example.org"}));
  // The same body both times: only the Bcc line differs.
  EXPECT_EQ(kept.substr(kept.find("\r\n\r\n")), sent->data.substr(sent->data.find("\r\n\r\n")));
}

TEST_F(WrittenMessage, DataNeverBreaksTheHeaderBlock) {
  // The names are put into the head directly, without display_name, so the writing step itself has
  // to keep their line breaks from starting a new header.
  head_.from.name = "Eve\r\nBcc: x@example.com";
  head_.to = {{"Mallory\nX-Evil: 1", "bob@example.org"}};
  head_.subject = subject_line("Hello\r\nX-Evil: 2");
  head_.autocrypt.reset();
  head_.threading.reset();
  const std::string raw = write(head_);
  EXPECT_TRUE(testing::all_lines_crlf(raw));
  const auto names = testing::header_names(read_message(raw));
  // head_.bcc still holds Eve but keep_bcc isn't set, so no Bcc belongs here. One that appeared
  // would have come from the line break in the sender's name.
  EXPECT_EQ(names, (std::vector<std::string>{"From", "Message-ID", "Date", "Subject", "To", "Cc", "MIME-Version",
                                             "Content-Type"}));
}

TEST_F(WrittenMessage, BuilderRefusals) {
  struct Case {
    const char* name;
    void (*change)(Head&);
    const char* reason;
  };
  const Case cases[] = {
      {"no sender", [](Head& h) { h.from.address.clear(); }, "it has no sender."},
      {"no Message-ID", [](Head& h) { h.message_id.clear(); }, "it has no Message-ID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a copy, so a field cleared for one refusal isn't missing in the next.
    Head h = head_;
    c.change(h);
    auto m = finished_message(h, body_.get());
    ASSERT_FALSE(m);
    EXPECT_EQ(error_json(m.error()),
              error_json(CoreError::send("bad_message", std::string("This message couldn't be prepared: ") + c.reason)));
  }
  // A null body is refused with an error like the other gaps, not dereferenced.
  auto no_body = finished_message(head_, nullptr);
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.error().code(), "bad_message");
}

}  // namespace
}  // namespace velmio::compose
