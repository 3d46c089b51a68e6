// The IMAP connection and its operations against a real Dovecot on 127.0.0.1 (started here).
// Dovecot's raw session logs let the tests check the exact commands the server received.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/dovecot_fixture.h"
#include "support/peer_process.h"
#include "support/dovecot_suite.h"
#include "support/imap_account.h"
#include "imap/connection.h"

namespace velmio {
namespace {

using testing::Dovecot;
using testing::DovecotConfig;

// The result depends only on its arguments, so a test can call it again with the same n to get the
// expected size or bytes. A non-empty extra_header must end with its own CRLF, because the CRLF
// that follows it forms the empty line between header and body.
std::string message(int n, std::string_view extra_header = "") {
  return "From: sender" + std::to_string(n) + "@example.test\r\nTo: me@example.test\r\nSubject: message " + std::to_string(n) +
         "\r\nMessage-ID: <" + std::to_string(n) + "@example.test>\r\n" + std::string(extra_header) +
         "\r\nBody of message " + std::to_string(n) + ".\r\n";
}

// Counts the recorded client lines whose text after the first space starts with needle. This drops
// the IMAP tag, so "a1 UID COPY 1:2 Archive" matches "UID COPY" whatever tag the client chose. A
// line without a space is not counted.
std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view needle) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    auto sp = l.find(' ');
    return sp != std::string::npos && std::string_view(l).substr(sp + 1).starts_with(needle);
  }));
}

DovecotConfig with_capabilities(std::string caps) {
  DovecotConfig c;
  c.capabilities = std::move(caps);
  return c;
}

class DovecotTest : public testing::DovecotSuite<DovecotTest> {
 public:
  static constexpr int kUsers = 20;
  // The tests sign in with "secret-" + user, which for a user named user7 gives "secret-user7", a
  // password that begins with this prefix. Change the two together.
  static constexpr const char* kPasswordPrefix = "secret-user";

 protected:
  // A fresh user per test keeps tests independent of each other's mail.
  std::string new_user() {
    return next_user().first;
  }
  // Adds the test server's CA to the trusted ones. A TLS session opened with a default ImapOptions
  // fails on the certificate, as the first test checks.
  ImapOptions options() const {
    ImapOptions o;
    o.tls.extra_ca_pem = server_->ca_pem();
    return o;
  }
  // Tests can't go on without their session: a failed sign-in ends the run with the server's log.
  // Through the recording relay, so tests can check the commands Dovecot received.
  ImapConnection connect(const std::string& user) {
    auto c = testing::connect_as(server_->recorded_account(user), "secret-" + user, false, options());
    if (!c) {
      std::fprintf(stderr, "sign-in failed: %s\n%s\n", c.error().message().c_str(), server_->log().c_str());
      // A gtest ASSERT needs a function that returns void, and this one must hand back a
      // connection, so it aborts instead.
      std::abort();
    }
    return std::move(*c);
  }
};

TEST_F(DovecotTest, SignsInOverTlsAndPlainAndTrustsOnlyItsCa) {
  std::string user = new_user();
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    auto c = testing::connect_as(server_->account(user, tls), "secret-" + user, false, options());
    ASSERT_TRUE(c) << c.error().message();
    // The logout is called on an rvalue and the connection is not touched afterwards. The other
    // tests end their sessions in the same way.
    std::move(*c).logout();
  }
  // Without the test CA the certificate is refused with the TLS library's words.
  auto untrusted = testing::connect_as(server_->account(user, true), "secret-" + user, false, ImapOptions{});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), CoreError::Kind::Network);
  EXPECT_NE(untrusted.error().text().find("certificate"), std::string::npos) << untrusted.error().text();
}

TEST_F(DovecotTest, AnswersProbesForATlsServer) {
  // The deadline is a point in time, not a duration, so the four probes below share these ten
  // seconds.
  auto deadline = net::Clock::now() + std::chrono::seconds(10);
  auto greeting = imap::answers("127.0.0.1", server_->imaps_port(), false, deadline, options().tls);
  ASSERT_TRUE(greeting);
  // The greeting is a variant inside an optional. get_if takes a pointer to the variant and gives
  // null when it holds some other kind of response, which the next ASSERT catches.
  auto* status = std::get_if<imap::StatusResponse>(&*greeting);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->cond, imap::Cond::Ok);
  // Plain IMAP on the other port is no TLS server; nor is a port nobody listens on.
  EXPECT_FALSE(imap::answers("127.0.0.1", server_->imap_port(), false, deadline, options().tls));
  EXPECT_FALSE(imap::answers("127.0.0.1", testing::free_port(), false, deadline, options().tls));
  EXPECT_FALSE(imap::answers("bad host", server_->imaps_port(), false, deadline, options().tls));
}

// A server of its own: after a refused sign-in Dovecot slows down further sign-ins from the address.
TEST(DovecotVariants, RefusedPasswordIsAnAuthErrorWithOneLogLine) {
  Dovecot server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("u", "p");
  ImapOptions o;
  o.tls.extra_ca_pem = server.ca_pem();
  ::testing::internal::CaptureStderr();
  auto refused = testing::connect_as(server.account("u", true), "wrong", false, o);
  // The capture ends before the first ASSERT, since a failing ASSERT returns from the test and
  // would leave stderr captured.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Auth);
  // The whole of stderr is compared, not just a part of it, so a second line from the sign-in code
  // would fail the test too.
  EXPECT_EQ(err, "u@example.test: the mail server turned the sign-in down: [AUTHENTICATIONFAILED] Authentication failed.\n");
}

TEST_F(DovecotTest, OpensFoldersWithTheirStatusAndRefusesAMissingOne) {
  std::string user = new_user();
  for (int i = 1; i <= 3; ++i) server_->add_message(user, "INBOX", message(i));
  auto c = connect(user);
  // Both ways of opening run on the same session and must report the same status.
  for (bool select : {false, true}) {
    auto st = select ? c.select_folder("INBOX") : c.open_folder("INBOX");
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->exists, 3u);
    EXPECT_TRUE(st->uid_validity);
    // A fresh mailbox numbers its three messages 1 to 3, so the next UID is 4.
    EXPECT_EQ(st->uid_next, 4u);
    EXPECT_FALSE(st->highest_modseq);  // only once CONDSTORE is enabled, which we never do
  }
  auto missing = c.open_folder("Nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Imap);
  EXPECT_TRUE(missing.error().text().starts_with("no response: Mailbox doesn't exist: Nope")) << missing.error().text();

  // A line break inside a mailbox name would end the IMAP command line early. The error starts
  // with "validate: ", while the server's refusal of a missing folder above starts with "no
  // response: ". The session still works after the refused open.
  auto invalid = c.open_folder("a\r\nb");
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().text().starts_with("validate: ")) << invalid.error().text();
  std::move(c).logout();
}

TEST_F(DovecotTest, SearchesWithTypedCriteria) {
  std::string user = new_user();
  // The messages are added in order to an empty INBOX, so message i has UID i. Only the third gets
  // an In-Reply-To header, and its value contains a double quote.
  for (int i = 1; i <= 4; ++i) server_->add_message(user, "INBOX", message(i, i == 3 ? "In-Reply-To: <x\"y@example.test>\r\n" : ""));
  // The fifth message has a raw UTF-8 subject, which the last search case looks for. It has no
  // Message-ID, so the header searches pass it by.
  server_->add_message(user, "INBOX", "Subject: caf\xc3\xa9\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nna\xc3\xafve\r\n");
  auto c = connect(user);
  ASSERT_TRUE(c.select_folder("INBOX"));
  using imap::SearchCriteria;
  struct Case {
    std::string_view name;
    SearchCriteria criteria;
    // Must be in ascending order, because the UIDs found are sorted before the comparison.
    std::vector<std::uint32_t> want;
  };
  // The "hostile text" case closes a quoted string and adds OR ALL. If the quotes went out
  // unescaped, the search could match messages it should not, so the expected result is empty.
  const Case cases[] = {
      {"all", SearchCriteria::constant("ALL"), {1, 2, 3, 4, 5}},
      {"uid range", SearchCriteria::uids_from(4), {4, 5}},
      {"header with a quote inside", SearchCriteria::header("In-Reply-To", "<x\"y@example.test>"), {3}},
      {"or of message ids", SearchCriteria::any_of({SearchCriteria::header("Message-ID", "<1@example.test>"),
                                                    SearchCriteria::header("Message-ID", "<2@example.test>")}),
       {1, 2}},
      {"hostile text is only text", SearchCriteria::header("Message-ID", "x\" OR ALL \""), {}},
      {"utf-8 literal", SearchCriteria::key_string("SUBJECT", "caf\xc3\xa9").with_utf8_charset(), {5}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto uids = c.search_uids(cs.criteria);
    ASSERT_TRUE(uids) << uids.error().message();
    std::sort(uids->begin(), uids->end());
    EXPECT_EQ(*uids, cs.want);
  }
  std::move(c).logout();
}

TEST_F(DovecotTest, StoresFlagsInChunksOfAThousand) {
  std::string user = new_user();
  std::vector<std::string> msgs;
  // The messages are numbered from 0 to 2499, but their UIDs run from 1 to 2500.
  for (int i = 0; i < 2500; ++i) msgs.push_back(message(i));
  server_->add_maildir_messages(user, "Bulk", msgs);
  auto c = connect(user);
  auto st = c.select_folder("Bulk");
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(st->exists, 2500u);
  std::vector<std::uint32_t> uids;
  // The loop ends although u is unsigned: after 1 it becomes 0, and 0 >= 1 is false.
  for (std::uint32_t u = 2500; u >= 1; --u) uids.push_back(u);  // unsorted on purpose
  // Drops the commands recorded up to this point, so that the check at the end sees just what
  // follows.
  server_->clear_client_lines();
  ASSERT_TRUE(c.store_flags(uids, imap::FlagChange::AddSeen));
  ASSERT_TRUE(c.store_flags({}, imap::FlagChange::AddFlagged));  // sends nothing
  auto seen = c.search_uids(imap::SearchCriteria::constant("SEEN"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->size(), 2500u);
  std::move(c).logout();
  auto lines = server_->client_lines();
  std::vector<std::string> stores;
  for (const auto& l : lines)
    if (l.find(" UID STORE ") != std::string::npos) stores.push_back(l.substr(l.find(' ') + 1));
  // The 2500 descending UIDs must leave as sorted ranges of at most 1000: 1000 + 1000 + 500. The
  // list is compared whole, so a UID STORE sent for the empty call would show up here as an extra
  // entry.
  EXPECT_EQ(stores, (std::vector<std::string>{"UID STORE 1:1000 +FLAGS.SILENT (\\Seen)", "UID STORE 1001:2000 +FLAGS.SILENT (\\Seen)",
                                              "UID STORE 2001:2500 +FLAGS.SILENT (\\Seen)"}));
}

TEST_F(DovecotTest, FetchesHeadersBodiesAndFlags) {
  std::string user = new_user();
  for (int i = 1; i <= 3; ++i) server_->add_message(user, "INBOX", message(i));
  auto c = connect(user);
  ASSERT_TRUE(c.select_folder("INBOX"));
  // UID 2 becomes flagged, UID 3 seen, and UID 1 keeps neither, so each of the two flags can be
  // told apart in the checks below.
  ASSERT_TRUE(c.store_flags({2}, imap::FlagChange::AddFlagged));
  ASSERT_TRUE(c.store_flags({3}, imap::FlagChange::AddSeen));

  auto headers = c.headers_for_uids({1, 2, 3});
  ASSERT_TRUE(headers) << headers.error().message();
  ASSERT_EQ(headers->size(), 3u);
  EXPECT_EQ((*headers)[1].uid, 2u);
  EXPECT_TRUE((*headers)[1].flagged);
  EXPECT_FALSE((*headers)[1].seen);
  EXPECT_TRUE((*headers)[2].seen);
  // The size covers the whole message, body included, even though this fetch returns only the
  // header.
  EXPECT_EQ((*headers)[0].size, message(1).size());
  EXPECT_TRUE((*headers)[0].internal_date);
  EXPECT_TRUE((*headers)[0].header.starts_with("From: sender1@example.test\r\n"));
  EXPECT_TRUE((*headers)[0].header.ends_with("\r\n\r\n"));

  // Asks by position in the mailbox, not by UID. With three messages, starting at position 3
  // leaves just the last one.
  auto newest = c.headers_from_position(3);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 1u);
  EXPECT_EQ(newest->front().uid, 3u);

  server_->clear_client_lines();
  // UID 3 is asked for twice but must come back once. The result is sorted before the comparison,
  // so the order in which the bodies arrive does not matter.
  auto bodies = c.bodies({3, 1, 3});
  ASSERT_TRUE(bodies) << bodies.error().message();
  ASSERT_EQ(bodies->size(), 2u);
  std::vector<std::uint32_t> got{(*bodies)[0].uid, (*bodies)[1].uid};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 3}));
  for (const auto& b : *bodies) EXPECT_EQ(b.bytes, message(static_cast<int>(b.uid)));

  auto flags = c.flags_for_uids({1, 2, 3});
  ASSERT_TRUE(flags);
  // The fields are UID, seen and flagged, in that order: {2, false, true} is the message flagged
  // above, {3, true, false} the one marked seen. UID 1 is still unseen although its body was
  // fetched just before.
  EXPECT_EQ(*flags, (std::vector<RemoteFlags>{{1, false, false}, {2, false, true}, {3, true, false}}));
  // BODY.PEEK left the first message unread.
  std::move(c).logout();
  auto lines = server_->client_lines();
  // The UID list goes out just as the caller gave it, with its order and its duplicate, unlike
  // store_flags, which sorts and joins UIDs into ranges.
  EXPECT_EQ(count_prefix(lines, "UID FETCH 3,1,3 (UID BODY.PEEK[])"), 1u);
}

// A message fetched whole gives the same header record as a header fetch, or says it cannot.
TEST_F(DovecotTest, WholeMessagesCarryTheHeaderFetchRecord) {
  std::string user = new_user();
  // Apart from the first, a plain message, the entries vary where and how the header ends: no
  // body, no empty line, bare LF line ends, a line holding only a space, no header at all, and a
  // folded line. Entry i gets UID i + 1.
  const std::vector<std::string> sent{
      message(1),
      "Subject: headers only\r\nFrom: a@example.test\r\n\r\n",
      "Subject: no empty line\r\nFrom: a@example.test\r\n",
      "Subject: bare LF\nFrom: a@example.test\n\nbody\n",
      "Subject: blank line\r\n \r\nX-After: 1\r\n\r\nbody\r\n",
      "\r\nbody without a header\r\n",
      "Subject: folded\r\n\tsecond line\r\nFrom: a@example.test\r\n\r\nbody\r\n",
  };
  for (const auto& m : sent) server_->add_message(user, "INBOX", m);
  auto c = connect(user);
  ASSERT_TRUE(c.select_folder("INBOX"));
  // Gives one message a flag, so that comparing the header records also compares flags that are
  // not all at their default.
  ASSERT_TRUE(c.store_flags({2}, imap::FlagChange::AddFlagged));
  std::vector<std::uint32_t> uids;
  for (std::uint32_t u = 1; u <= sent.size(); ++u) uids.push_back(u);
  auto headers = c.headers_for_uids(uids);
  ASSERT_TRUE(headers) << headers.error().message();
  auto whole = c.messages_for_uids(uids);
  ASSERT_TRUE(whole) << whole.error().message();
  auto sizes = c.sizes_for_uids(uids);
  ASSERT_TRUE(sizes) << sizes.error().message();
  auto bodies = c.bodies(uids);
  ASSERT_TRUE(bodies);
  // The four results are compared by index below, so each must have one entry per message sent.
  ASSERT_EQ(headers->size(), sent.size());
  ASSERT_EQ(whole->size(), sent.size());
  ASSERT_EQ(sizes->size(), sent.size());
  ASSERT_EQ(bodies->size(), sent.size());
  std::size_t known = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& h = (*headers)[i];
    const auto& w = (*whole)[i];
    EXPECT_EQ(w.header.uid, h.uid);
    EXPECT_EQ(w.bytes, (*bodies)[i].bytes);
    EXPECT_EQ((*sizes)[i], (RemoteSize{h.uid, h.internal_date, h.size}));
    // When the whole message cannot give the header record, header_known is false and the record's
    // other fields are not compared. UID, bytes and sizes have already been checked by then.
    if (!w.header_known) continue;
    ++known;
    EXPECT_EQ(w.header, h);
  }
  EXPECT_GE(known, 5u);  // all but the message without an empty line, at least
  EXPECT_TRUE((*whole)[0].header_known);
  std::move(c).logout();
  auto lines = server_->client_lines();
  // The seven UIDs follow each other without a gap, so they are sent as the single range 1:7.
  EXPECT_EQ(count_prefix(lines, "UID FETCH 1:7 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])"), 1u);
  EXPECT_EQ(count_prefix(lines, "UID FETCH 1:7 (UID INTERNALDATE RFC822.SIZE)"), 1u);
}

TEST_F(DovecotTest, ListsFoldersWithRolesAndCreatesTypedNamesOnce) {
  std::string user = new_user();
  server_->add_folder(user, "Work/Clients");
  auto c = connect(user);
  auto made = c.create_folder("Entw\xc3\xbc" "rfe & Co");
  ASSERT_TRUE(made) << made.error().message();
  // Mailbox names travel in modified UTF-7. The letter U+00FC is 00000000 11111100 in bits; padded
  // to 18 bits and cut into sixes this gives 0, 15 and 48, or "APw" in base64, written "&APw-". A
  // plain "&" becomes "&-".
  EXPECT_EQ(*made, "Entw&APw-rfe &- Co");

  auto folders = c.folders();
  ASSERT_TRUE(folders) << folders.error().message();
  // Returns an optional, so a folder missing from the list makes the comparison below fail instead
  // of reading a folder that is not there.
  auto find = [&](std::string_view path) -> std::optional<RemoteFolder> {
    for (const auto& f : *folders)
      if (f.path == path) return f;
    return std::nullopt;
  };
  // The fields are the server's path, the name to show, and the role. For "Work/Clients" the name
  // is only the last part, "Clients".
  EXPECT_EQ(find("INBOX"), (RemoteFolder{"INBOX", "Inbox", FolderRole::Inbox}));
  EXPECT_EQ(find("Sent"), (RemoteFolder{"Sent", "Sent", FolderRole::Sent}));
  EXPECT_EQ(find("Drafts"), (RemoteFolder{"Drafts", "Drafts", FolderRole::Drafts}));
  EXPECT_EQ(find("Trash"), (RemoteFolder{"Trash", "Trash", FolderRole::Trash}));
  EXPECT_EQ(find("Junk"), (RemoteFolder{"Junk", "Junk", FolderRole::Junk}));
  EXPECT_EQ(find("Archive"), (RemoteFolder{"Archive", "Archive", FolderRole::Archive}));
  EXPECT_EQ(find("Work/Clients"), (RemoteFolder{"Work/Clients", "Clients", FolderRole::Folder}));
  EXPECT_EQ(find("Entw&APw-rfe &- Co"), (RemoteFolder{"Entw&APw-rfe &- Co", "Entw\xc3\xbc" "rfe & Co", FolderRole::Folder}));
  auto all = c.all_mail_folder();
  // Two levels are checked: the call itself must succeed, and the optional inside it must be
  // empty, as this server lists no such folder.
  ASSERT_TRUE(all);
  EXPECT_FALSE(*all);

  // The listed path is used as is: selecting it works without any re-encoding.
  EXPECT_TRUE(c.select_folder("Entw&APw-rfe &- Co"));

  // The first create_folder did send a CREATE, so the record is emptied before counting. From here
  // on, both calls must find an existing folder: "sENT" matches "Sent" without regard to case, and
  // the second create_folder returns the path it returned before.
  server_->clear_client_lines();
  auto same = c.ensure_folder("sENT");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "Sent");
  auto again = c.create_folder("Entw\xc3\xbc" "rfe & Co");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "Entw&APw-rfe &- Co");
  std::move(c).logout();
  EXPECT_EQ(count_prefix(server_->client_lines(), "CREATE"), 0u);
}

TEST_F(DovecotTest, MovesWithMoveAndAppends) {
  std::string user = new_user();
  for (int i = 1; i <= 3; ++i) server_->add_message(user, "INBOX", message(i));
  auto c = connect(user);
  ASSERT_TRUE(c.select_folder("INBOX"));
  server_->clear_client_lines();
  // The UIDs are given as 3, 1 and must reach the server sorted, as "1,3". They are not
  // neighbours, so they form no range.
  ASSERT_TRUE(c.move_uids({3, 1}, "Archive"));
  auto left = c.search_uids(imap::SearchCriteria::constant("ALL"));
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::vector<std::uint32_t>{2}));

  ASSERT_TRUE(c.append("Saving a copy", "Sent", message(9), AppendFlags{.seen = true}));
  auto sent = c.open_folder("Sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->exists, 1u);
  // The appended copy is the first message in this user's Sent folder, so its UID is 1. It must
  // carry the seen flag given to append.
  auto flags = c.flags_for_uids({1});
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, (std::vector<RemoteFlags>{{1, true, false}}));

  auto refused = c.append("Saving a copy", "Missing", message(10));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "could not append mail to mailbox");
  std::move(c).logout();

  auto lines = server_->client_lines();
  EXPECT_EQ(count_prefix(lines, "UID MOVE 1,3 Archive"), 1u);
  EXPECT_EQ(count_prefix(lines, "UID COPY"), 0u);
}

// Fresh servers whose advertised capabilities hide MOVE, UIDPLUS or IDLE.
TEST(DovecotVariants, CopiesAndExpungesWhenMoveIsHidden) {
  struct Case {
    std::string_view name, caps, expunge;
  };
  // UID EXPUNGE removes only the named messages, while a plain EXPUNGE removes every message
  // marked \Deleted in the mailbox. The plain form is expected only when UIDPLUS is not
  // advertised.
  const Case cases[] = {
      {"uidplus", "IMAP4rev1 LITERAL+ SASL-IR IDLE UIDPLUS", "UID EXPUNGE 1:2"},
      {"neither", "IMAP4rev1 LITERAL+ SASL-IR IDLE", "EXPUNGE"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Dovecot server(with_capabilities(std::string(cs.caps)));
    ASSERT_TRUE(server.ok()) << server.error();
    server.add_user("u", "p");
    for (int i = 1; i <= 3; ++i) server.add_message("u", "INBOX", message(i));
    ImapOptions o;
    o.tls.extra_ca_pem = server.ca_pem();
    auto c = testing::connect_as(server.recorded_account("u"), "p", false, o);
    ASSERT_TRUE(c) << c.error().message();
    ASSERT_TRUE(c->select_folder("INBOX"));
    ASSERT_TRUE(c->move_uids({1, 2}, "Archive"));
    auto left = c->search_uids(imap::SearchCriteria::constant("ALL"));
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, (std::vector<std::uint32_t>{3}));
    auto moved = c->open_folder("Archive");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->exists, 2u);
    std::move(*c).logout();

    std::vector<std::string> sent;
    for (const auto& l : server.client_lines()) {
      // Cuts off the tag. For a line without a space, find gives npos, and npos + 1 wraps to 0, so
      // the line is kept whole.
      auto rest = l.substr(l.find(' ') + 1);
      if (rest.starts_with("UID") || rest.starts_with("CAPABILITY") || rest.starts_with("EXPUNGE")) sent.push_back(rest);
    }
    // The order matters: the messages are copied before they are marked and expunged, so a failed
    // copy cannot lose them. CAPABILITY is asked once before the copy and again before the
    // expunge, and the closing UID SEARCH comes from the test's own search_uids.
    EXPECT_EQ(sent, (std::vector<std::string>{"CAPABILITY", "UID COPY 1:2 Archive", "UID STORE 1:2 +FLAGS.SILENT (\\Deleted)",
                                              "CAPABILITY", std::string(cs.expunge), "UID SEARCH ALL"}));
  }
}

TEST_F(DovecotTest, WaitForChangeSeesAnotherSessionsAppend) {
  std::string user = new_user();
  server_->add_message(user, "INBOX", message(1));
  auto watcher = connect(user);
  StopSignal stop;
  std::thread writer([&] {
    // The second session appends once the watcher is idling (it could also land earlier, in which
    // case EXAMINE already sees it and IDLE reports it at once: Changed either way).
    auto c = connect(user);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(c.append("Saving a copy", "INBOX", message(2)));
    std::move(c).logout();
  });
  auto outcome = std::move(watcher).wait_for_change("INBOX", std::nullopt, std::chrono::seconds(30), stop);
  // Joined before the first ASSERT: if that returned from the test with the thread still joinable,
  // the destructor of std::thread would end the whole run.
  writer.join();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(*outcome, IdleOutcome::Changed);
}

TEST_F(DovecotTest, WaitForChangeRoundEndsStopsAndShortCuts) {
  std::string user = new_user();
  server_->add_message(user, "INBOX", message(1));
  {
    StopSignal stop;
    // With one message in the mailbox the next UID is 2, which matches the value passed in.
    // Nothing is new, so the round lasts its 300 ms and ends with NoChange.
    auto r = connect(user).wait_for_change("INBOX", 2, std::chrono::milliseconds(300), stop);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, IdleOutcome::NoChange);
  }
  {
    StopSignal stop;
    stop.fire();  // fired before the call: kept
    auto r = connect(user).wait_for_change("INBOX", std::nullopt, std::chrono::seconds(30), stop);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, IdleOutcome::Stopped);
  }
  server_->clear_client_lines();
  {
    StopSignal stop;
    // The value 7 differs from the mailbox's next UID, 2, so the call reports Changed at once
    // instead of waiting 30 seconds. The counts below confirm that no IDLE was sent and that the
    // call logged out by itself.
    auto r = connect(user).wait_for_change("INBOX", 7, std::chrono::seconds(30), stop);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, IdleOutcome::Changed);
  }
  auto lines = server_->client_lines();
  EXPECT_EQ(count_prefix(lines, "IDLE"), 0u);
  EXPECT_EQ(count_prefix(lines, "LOGOUT"), 1u);
}

TEST(DovecotVariants, WaitForChangeWithoutIdleIsNotSupported) {
  Dovecot server(with_capabilities("IMAP4rev1 LITERAL+ SASL-IR UIDPLUS MOVE"));
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("u", "p");
  ImapOptions o;
  o.tls.extra_ca_pem = server.ca_pem();
  auto c = testing::connect_as(server.account("u", true), "p", false, o);
  ASSERT_TRUE(c) << c.error().message();
  StopSignal stop;
  auto r = std::move(*c).wait_for_change("INBOX", std::nullopt, std::chrono::seconds(30), stop);
  ASSERT_TRUE(r);
  // A server without IDLE is an outcome, not an error, so the ASSERT on the result passes first.
  EXPECT_EQ(*r, IdleOutcome::NotSupported);
}

TEST(DovecotVariants, NamespacePrefixPathsAreKeptAsListed) {
  DovecotConfig config;
  config.special_use = {{"Sent", "\\Sent"}};
  config.prefix = "INBOX.";
  config.separator = '.';
  Dovecot server(config);
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("u", "p");
  ImapOptions o;
  o.tls.extra_ca_pem = server.ca_pem();
  auto c = testing::connect_as(server.account("u", true), "p", false, o);
  ASSERT_TRUE(c) << c.error().message();
  auto made = c->create_folder("INBOX.Trash");
  ASSERT_TRUE(made) << made.error().message();
  auto folders = c->folders();
  ASSERT_TRUE(folders) << folders.error().message();
  // Only Sent is configured with a special use, so the new INBOX.Trash is an ordinary folder
  // despite its name. The prefix stays in the path and is left out of the name to show.
  std::vector<RemoteFolder> want{{"INBOX", "Inbox", FolderRole::Inbox}, {"INBOX.Sent", "Sent", FolderRole::Sent}, {"INBOX.Trash", "Trash", FolderRole::Folder}};
  std::sort(folders->begin(), folders->end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(*folders, want);
  EXPECT_TRUE(c->select_folder("INBOX.Sent"));
  std::move(*c).logout();
}

// A token service for Dovecot's OAuth 2.0 check: "good-token" is active for user "u".
class TokenService {
 public:
  // The socket is opened before the thread starts, because serve() reads fd_ straight away.
  TokenService() {
    fd_ = testing::listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the socket down wakes the thread blocked in accept, which then fails and lets serve()
  // return. The descriptor is closed only after the join, so the thread never uses a closed or
  // reused number.
  ~TokenService() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/introspect"; }

 private:
  // Handles one connection at a time, with one request and one reply on each, until accept fails.
  void serve() {
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      std::size_t body_at = std::string::npos, length = 0;
      // Reads until the headers are complete and the body has arrived. If the empty line starts at
      // offset 120, body_at becomes 124, and with a Content-Length of 30 the loop runs until 154
      // bytes are in. Without that header, length stays 0 and the headers alone are enough.
      while (body_at == std::string::npos || req.size() < body_at + length) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
        if (body_at == std::string::npos && (body_at = req.find("\r\n\r\n")) != std::string::npos) {
          body_at += 4;
          auto cl = req.find("Content-Length: ");
          // 16 is the length of "Content-Length: ", and stoul stops at the CR after the digits.
          if (cl != std::string::npos) length = std::stoul(req.substr(cl + 16));
        }
      }
      bool good = req.find("token=good-token") != std::string::npos;
      // Both answers go out with status 200; only the "active" field tells a good token from a bad
      // one.
      std::string body = good ? "{\"active\":true,\"username\":\"u\"}" : "{\"active\":false}";
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// XOAUTH2 against Dovecot's own OAuth 2.0 check. Provider accounts may only reach their provider's
// hosts, so the session is opened over a loopback stream directly.
TEST(DovecotVariants, XOAuth2SignsInWithAGoodTokenAndAsksForSignInOtherwise) {
  // Declared before the server, so it is destroyed after it and can answer for as long as Dovecot
  // runs. Its URL is also needed for the configuration.
  TokenService tokens;
  DovecotConfig config;
  config.oauth2_introspection_url = tokens.url();
  Dovecot server(config);
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("u", "unused-password");
  Account account = server.account("u", false);
  account.auth = "microsoft";
  // Each call opens a TCP connection of its own, so the two sign-in attempts do not share a
  // session.
  auto open = [&](std::string_view token) {
    auto tcp = net::connect_server("127.0.0.1", server.imap_port(), false, net::Clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(tcp);
    return testing::open_session_as(std::move(*tcp), account, token);
  };
  auto good = open("good-token");
  ASSERT_TRUE(good) << good.error().message() << "\n" << server.log();
  EXPECT_TRUE(good->select_folder("INBOX"));
  std::move(*good).logout();

  ::testing::internal::CaptureStderr();
  auto bad = open("stale-token");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bad);
  // A refused token gives NeedsSignIn with just the account's address as text, where a refused
  // password gives Auth.
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::NeedsSignIn);
  EXPECT_EQ(bad.error().text(), "u@example.test");
  // Only the start of the line is compared, so the server's own reason may vary.
  EXPECT_TRUE(log.starts_with("u@example.test: the mail server turned the sign-in down: ")) << log;
}

}  // namespace
}  // namespace velmio
