// The IMAP session against a scripted peer, for what Dovecot won't do: greetings that never come,
// dropped connections, odd refusal texts, XOAUTH2, CONDSTORE answers. Plus the session's pure
// rules (security, passing refusals, the XOAUTH2 framing, fetched-message mapping).
#include <gtest/gtest.h>

#include "imap/connection.h"
#include "support/imap_account.h"
#include "support/scripted_server.h"

namespace velmio {
namespace {

using testing::close_connection;
using testing::expect;
using testing::hold;
using testing::ScriptedServer;
using testing::send;

Account plain_account(std::uint16_t port, std::string auth = "password") {
  Account a;
  a.email = "me@example.test";
  a.imap_host = "127.0.0.1";
  a.imap_port = port;
  a.security = Security::Plain;
  a.username = "me@example.test";
  a.auth = std::move(auth);
  return a;
}

ImapOptions quick() {
  ImapOptions o;
  auto t = std::chrono::milliseconds(300);
  o.timeouts = ImapTimeouts{t, t, t, t, t, t, t};
  return o;
}

// Greeting and sign-in over a loopback stream, skipping connect's security and address rules.
Result<ImapConnection> open(ScriptedServer& srv, const Account& account, std::string_view secret, const ImapOptions& o = {}) {
  auto tcp = net::connect_server("127.0.0.1", srv.port(), false, net::Clock::now() + std::chrono::seconds(5));
  if (!tcp) return fail(tcp.error());
  return testing::open_session_as(std::move(*tcp), account, secret, o);
}

const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n";

TEST(ImapRules, UnencryptedOnlyToThisComputer) {
  struct Case {
    std::string_view host;
    bool allowed;
  };
  const Case cases[] = {
      {"localhost", true}, {"127.0.0.1", true}, {"::1", true},
      {"LOCALHOST", false}, {"Localhost", false}, {"127.0.0.2", false}, {"0:0:0:0:0:0:0:1", false},
      {"::0:1", false}, {"localhost.", false}, {"mail.example.com", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = imap::check_security(c.host, true);
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!r) {
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
      EXPECT_EQ(r.error().text(), "Unencrypted connections are only allowed to this computer.");
    }
    EXPECT_TRUE(imap::check_security(c.host, false));
  }
  // connect refuses before any network activity: nothing listens, yet the answer is the rule's.
  auto r = ImapConnection::connect(imap::Endpoint{"LOCALHOST", 1, Security::Plain},
                                   Credential{"me@example.test", "me@example.test", "pw", Credential::Kind::Password},
                                   false, quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Unencrypted connections are only allowed to this computer.");
}

TEST(ImapRules, TlsServerNames) {
  for (std::string_view ok : {"imap.example.com", "127.0.0.1", "::1", "2001:db8::1"}) EXPECT_TRUE(imap::tls_server_name(ok)) << ok;
  for (std::string_view bad : {"bad host", "[::1]", "", "a..b", "fe80::1%lo"}) {
    auto r = imap::tls_server_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(r.error().text(), "That server name is not valid.");
  }
  // The TCP step runs first: a TLS account with an unusable name fails on the connection here.
  auto r = ImapConnection::connect(imap::Endpoint{"fe80::1%lo", 1, Security::Tls},
                                   Credential{"me@example.test", "me@example.test", "pw", Credential::Kind::Password},
                                   false, quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Network);
}

TEST(ImapRules, PassingRefusals) {
  struct Case {
    std::string_view text;
    bool passing;
  };
  const Case cases[] = {
      {"Too many connections", true},
      {"please TRY AGAIN later", true},
      {"Temporary failure", true},
      {"temporarily down", true},
      {"[UNAVAILABLE] Service unavailable", true},
      {"[INUSE] mailbox in use", true},
      {"quota exceeded", true},
      {"[LIMIT] slow down", true},
      {"Throttled", true},
      {"server BUSY", true},
      {"[AUTHENTICATIONFAILED] Authentication failed.", false},
      {"Invalid credentials", false},
      {"INUSE without brackets", false},
  };
  for (const auto& c : cases) EXPECT_EQ(imap::for_now(c.text), c.passing) << c.text;
}

TEST(ImapRules, XOAuth2Framing) {
  XOAuth2 auth{"me@example.test", "tok-123", false};
  EXPECT_EQ(auth.process(""), std::string("user=me@example.test\x01" "auth=Bearer tok-123\x01\x01"));
  EXPECT_TRUE(auth.answered);
  EXPECT_EQ(auth.process("{\"status\":\"401\"}"), "");
}

TEST(ImapRules, ErrorTexts) {
  using K = imap::LibError::Kind;
  struct Case {
    imap::LibError e;
    CoreError::Kind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {{K::Io, "Connection reset by peer", false}, CoreError::Kind::Network, "Connection reset by peer"},
      {{K::TimedOut, "Removing mail timed out", false}, CoreError::Kind::Network, "Removing mail timed out"},
      {{K::Closed, "", false}, CoreError::Kind::Network, "the connection was lost"},
      {{K::Bad, "Error in IMAP command", false}, CoreError::Kind::Imap, "bad response: Error in IMAP command"},
      {{K::No, "Mailbox doesn't exist", false}, CoreError::Kind::Imap, "no response: Mailbox doesn't exist"},
      {{K::Parse, "missing ')'", false}, CoreError::Kind::Imap, "parse: missing ')'"},
      {{K::Validate, "bad argument", false}, CoreError::Kind::Imap, "validate: bad argument"},
      {{K::Append, "Mailbox doesn't exist", false}, CoreError::Kind::Imap, "could not append mail to mailbox"},
  };
  for (const auto& c : cases) {
    auto e = imap::imap_err(c.e);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.text(), c.text);
  }
}

TEST(ImapRules, FetchedMessagesToRecords) {
  imap::FetchResponse full{4, 9, std::vector<std::string>{"\\Seen", "\\Draft", "$Label"}, "17-Jul-1996 02:44:25 -0700", 120,
                           std::nullopt, {imap::Section{"HEADER", std::nullopt, "Subject: x\r\n\r\n"}}};
  auto h = imap::to_header(full);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (RemoteHeader{9, 837596665, 120, true, false, true, "Subject: x\r\n\r\n"}));

  imap::FetchResponse flags_only{4, 9, std::vector<std::string>{"\\Flagged"}, std::nullopt, std::nullopt, std::nullopt, {}};
  EXPECT_FALSE(imap::to_header(flags_only));
  EXPECT_EQ(imap::flags_of(flags_only), std::make_pair(false, true));
  imap::FetchResponse no_uid = full;
  no_uid.uid.reset();
  EXPECT_FALSE(imap::to_header(no_uid));
  imap::FetchResponse no_size = full;
  no_size.size.reset();
  no_size.internal_date = "garbage";
  EXPECT_EQ(imap::to_header(no_size)->size, 0u);
  EXPECT_FALSE(imap::to_header(no_size)->internal_date);

  struct Case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  const Case dates[] = {
      {"01-Jan-1970 00:00:00 +0000", 0},
      {" 1-Feb-2024 12:00:00 +0100", 1706785200},
      {"29-Feb-2024 23:59:59 -0000", 1709251199},
      {"17-Jul-1996 02:44:25 -0700", 837596665},
      {"17-Jux-1996 02:44:25 -0700", std::nullopt},
      {"17-Jul-1996 02:44:25 0700", std::nullopt},
      {"17-Jul-1996", std::nullopt},
  };
  for (const auto& d : dates) EXPECT_EQ(imap::parse_internal_date(d.text), d.want) << d.text;
}

TEST(ImapScripted, GreetingProblems) {
  {
    ScriptedServer srv{{hold()}};
    auto r = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(r.error().text(), "Greeting timed out");
  }
  {
    ScriptedServer srv{{close_connection()}};
    auto r = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the server closed the connection");
  }
  {
    ScriptedServer srv{{send(kGreeting), expect("a1 LOGIN me@example.test pw"), hold()}};
    auto r = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Signing in timed out");
  }
  {
    ScriptedServer srv{{send("* OK x\r\n"), expect("a1 LOGIN me@example.test pw"), send("a1 OK in\r\n"), expect("a2 LOGOUT"), hold()}};
    auto c = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
    ASSERT_TRUE(c) << c.error().message();
    std::move(*c).logout();  // the server never answers: logout still returns
    EXPECT_TRUE(srv.done()) << srv.report();
  }
}

TEST(ImapScripted, LoginRefusals) {
  struct Case {
    std::string_view name, refusal;
    CoreError::Kind kind;
    std::string_view text, log;
  };
  const Case cases[] = {
      {"bad credentials", "a1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n", CoreError::Kind::Auth, "",
       "me@example.test: the mail server turned the sign-in down: [AUTHENTICATIONFAILED] Invalid credentials\n"},
      {"unavailable code", "a1 NO [UNAVAILABLE] Server down\r\n", CoreError::Kind::Network,
       "the mail server is busy for now: [UNAVAILABLE] Server down", ""},
      {"too many in a BAD", "a1 BAD Too Many Connections\r\n", CoreError::Kind::Network, "the mail server is busy for now: Too Many Connections", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer srv{{send(kGreeting), expect("a1 LOGIN me@example.test \"p w\""), send(std::string(c.refusal))}};
    ::testing::internal::CaptureStderr();
    auto r = testing::connect_as(plain_account(srv.port()), "p w", false, quick());
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(log, c.log);
  }
}

TEST(ImapScripted, XOAuth2Exchange) {
  const std::string framed = "dXNlcj1tZUBleGFtcGxlLnRlc3QBYXV0aD1CZWFyZXIgdG9rLTEyMwEB";
  {
    // Any auth but exactly "password" signs in with XOAUTH2; a second challenge gets an empty line.
    ScriptedServer srv{{send(kGreeting), expect("a1 AUTHENTICATE XOAUTH2"), send("+ \r\n"), expect(framed),
                        send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), expect(""), send("a1 NO [AUTHENTICATIONFAILED] Invalid token\r\n")}};
    ::testing::internal::CaptureStderr();
    auto r = open(srv, plain_account(srv.port(), "Password"), "tok-123");
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::NeedsSignIn);
    EXPECT_EQ(r.error().text(), "me@example.test");
    EXPECT_EQ(log, "me@example.test: the mail server turned the sign-in down: [AUTHENTICATIONFAILED] Invalid token\n");
    EXPECT_TRUE(srv.done()) << srv.report();
  }
  {
    ScriptedServer srv{{send(kGreeting), expect("a1 AUTHENTICATE XOAUTH2"), send("+\r\n"), expect(framed), send("a1 OK signed in\r\n"),
                        expect("a2 LOGOUT"), send("* BYE\r\na2 OK bye\r\n")}};
    auto r = open(srv, plain_account(srv.port(), "microsoft"), "tok-123");
    ASSERT_TRUE(r) << r.error().message();
    std::move(*r).logout();
    EXPECT_TRUE(srv.done()) << srv.report();
  }
}

const std::string kSignedIn = "a1 OK in\r\n";
std::vector<testing::ScriptStep> signed_in(std::vector<testing::ScriptStep> rest) {
  std::vector<testing::ScriptStep> s{send(kGreeting), expect("a1 LOGIN me@example.test pw"), send(kSignedIn)};
  s.insert(s.end(), rest.begin(), rest.end());
  return s;
}

TEST(ImapScripted, CondstoreStatusAndChangedFlags) {
  ScriptedServer srv{signed_in({
      expect("a2 SELECT INBOX"),
      send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 11] ok\r\n* OK [HIGHESTMODSEQ 715194045007] ok\r\na2 OK [READ-WRITE] done\r\n"),
      expect("a3 UID FETCH 1:10 (UID FLAGS) (CHANGEDSINCE 715194045000)"),
      send("* 1 FETCH (UID 4 FLAGS (\\Seen) MODSEQ (715194045008))\r\n* 2 FETCH (FLAGS (\\Flagged))\r\n"
           "* 3 FETCH (MODSEQ (715194045009) UID 10 FLAGS (\\Flagged \\Seen))\r\na3 OK done\r\n"),
      expect("a4 LOGOUT"), send("a4 OK bye\r\n")})};
  auto c = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
  ASSERT_TRUE(c) << c.error().message();
  auto st = c->select_folder("INBOX");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(*st, (MailboxStatus{3, 7, 11, 715194045007u}));
  auto changed = c->flags_changed_since(10, 715194045000u);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, (std::vector<RemoteFlags>{{4, true, false}, {10, true, true}}));
  std::move(*c).logout();
  EXPECT_TRUE(srv.done()) << srv.report();
}

TEST(ImapScripted, FailuresMidCommand) {
  struct Case {
    std::string_view name;
    std::vector<testing::ScriptStep> after_select;
    std::string_view text;
  };
  const Case cases[] = {
      {"dropped", {send("* 3 EXISTS\r\n"), close_connection()}, "the connection was lost"},
      {"bye then dropped", {send("* BYE shutting down\r\n"), close_connection()}, "the connection was lost"},
      {"bad", {send("a2 BAD [CLIENTBUG] what?\r\n")}, "bad response: [CLIENTBUG] what?"},
      {"garbage", {send("* 3 FETCH (UID x)\r\n")}, "parse: bad UID at byte"},
      {"silence", {hold()}, "Opening a folder timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = signed_in({expect("a2 SELECT INBOX")});
    script.insert(script.end(), c.after_select.begin(), c.after_select.end());
    ScriptedServer srv{script};
    auto conn = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
    ASSERT_TRUE(conn) << conn.error().message();
    auto r = conn->select_folder("INBOX");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.text)) << r.error().text();
  }
}

TEST(ImapScripted, AllMailFolderGivesWayToAnArchiveFolder) {
  const std::string with_archive =
      "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n"
      "* LIST (\\All \\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n* LIST (\\Archive) \"/\" Archive\r\n"
      "* LIST (\\HasNoChildren \\Flagged) \"/\" \"[Gmail]/Starred\"\r\n";
  const std::string all_only = "* LIST () \"/\" INBOX\r\n* LIST (\\All) \"/\" \"[Gmail]/All Mail\"\r\n";
  ScriptedServer srv{signed_in({expect("a2 LIST \"\" *"), send(with_archive + "a2 OK done\r\n"), expect("a3 LIST \"\" *"),
                                send(with_archive + "a3 OK done\r\n"), expect("a4 LIST \"\" *"), send(all_only + "a4 OK done\r\n")})};
  auto c = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
  ASSERT_TRUE(c) << c.error().message();
  auto folders = c->folders();
  ASSERT_TRUE(folders) << folders.error().message();
  EXPECT_EQ(*folders, (std::vector<RemoteFolder>{{"INBOX", "Inbox", FolderRole::Inbox}, {"Archive", "Archive", FolderRole::Archive}}));
  auto all = c->all_mail_folder();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "[Gmail]/All Mail");
  auto only = c->folders();
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (std::vector<RemoteFolder>{{"INBOX", "Inbox", FolderRole::Inbox}, {"[Gmail]/All Mail", "All Mail", FolderRole::Archive}}));
}

TEST(ImapScripted, BodyLiteralOverTheCapFailsBeforeItIsRead) {
  ScriptedServer srv{signed_in({expect("a2 UID FETCH 5 (UID BODY.PEEK[])"), send("* 1 FETCH (UID 5 BODY[] {2000000}\r\n"), hold()})};
  ImapOptions o = quick();
  o.limits.max_literal_bytes = 1 << 20;
  auto c = testing::connect_as(plain_account(srv.port()), "pw", false, o);
  ASSERT_TRUE(c) << c.error().message();
  auto r = c->bodies({5});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("parse: literal too large")) << r.error().text();
}

TEST(ImapScripted, AnEndlessAnswerIsCutAtTheCommandLimit) {
  std::string flood;
  for (int i = 0; i < 200; ++i) flood += "* " + std::to_string(i) + " EXISTS\r\n";
  ScriptedServer srv{signed_in({expect("a2 SELECT INBOX"), send(flood), hold()})};
  ImapOptions o = quick();
  o.limits.max_command_bytes = 1000;
  auto c = testing::connect_as(plain_account(srv.port()), "pw", false, o);
  ASSERT_TRUE(c) << c.error().message();
  auto r = c->select_folder("INBOX");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "parse: the answer to one command is too large");
}

TEST(ImapScripted, SearchSendsStringsAsLiteralsWhenNeeded) {
  ScriptedServer srv{signed_in({expect("a2 UID SEARCH CHARSET UTF-8 OR HEADER \"Message-ID\" \"<a\\\"b@x>\" TEXT {5}"), send("+ go\r\n"),
                                expect("caf\xc3\xa9"), send("* SEARCH 3 1 3\r\n* SEARCH 2\r\na2 OK done\r\n")})};
  auto c = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
  ASSERT_TRUE(c) << c.error().message();
  using imap::SearchCriteria;
  auto criteria = SearchCriteria::any_of({SearchCriteria::header("Message-ID", "<a\"b@x>"), SearchCriteria::key_string("TEXT", "caf\xc3\xa9")});
  auto r = c->search_uids(criteria.with_utf8_charset());
  ASSERT_TRUE(r) << r.error().message();
  std::sort(r->begin(), r->end());
  EXPECT_EQ(*r, (std::vector<std::uint32_t>{1, 2, 3}));
  auto bad = c->search_uids(SearchCriteria::constant("ALL) (DELETE"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("validate: ")) << bad.error().text();
}

TEST(ImapScripted, WaitForChangeEdges) {
  const std::string examine_ok = "* 1 EXISTS\r\n* OK [UIDNEXT 5] next\r\na3 OK [READ-ONLY] done\r\n";
  struct Case {
    std::string_view name;
    std::vector<testing::ScriptStep> script;
    IdleOutcome want;
  };
  const Case cases[] = {
      {"news, then DONE and LOGOUT fail", signed_in({expect("a2 CAPABILITY"), send("* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n"),
                                                     expect("a3 EXAMINE INBOX"), send(examine_ok), expect("a4 IDLE"),
                                                     send("+ idling\r\n* OK still here\r\n* 2 EXISTS\r\n"), expect("DONE"), close_connection()}),
       IdleOutcome::Changed},
      {"IMAP4rev2 without IDLE, expunge", signed_in({expect("a2 CAPABILITY"), send("* CAPABILITY IMAP4rev2\r\na2 OK\r\n"), expect("a3 EXAMINE INBOX"),
                                                     send(examine_ok), expect("a4 IDLE"), send("+ idling\r\n* 1 EXPUNGE\r\n"), expect("DONE"),
                                                     send("a4 OK done\r\n"), expect("a5 LOGOUT"), send("a5 OK bye\r\n")}),
       IdleOutcome::Changed},
      {"stream ends in the round", signed_in({expect("a2 CAPABILITY"), send("* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n"), expect("a3 EXAMINE INBOX"),
                                              send(examine_ok), expect("a4 IDLE"), send("+ idling\r\n"), close_connection()}),
       IdleOutcome::NoChange},
      {"round ends, DONE answered NO", signed_in({expect("a2 CAPABILITY"), send("* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n"), expect("a3 EXAMINE INBOX"),
                                                  send(examine_ok), expect("a4 IDLE"), send("+ idling\r\n"), expect("DONE"),
                                                  send("a4 NO odd\r\n")}),
       IdleOutcome::NoChange},
      {"known UIDNEXT equal goes on to IDLE", signed_in({expect("a2 CAPABILITY"), send("* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n"),
                                                         expect("a3 EXAMINE INBOX"), send(examine_ok), expect("a4 IDLE"),
                                                         send("+ idling\r\n* BYE going away\r\n"), expect("DONE"), close_connection()}),
       IdleOutcome::Changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer srv{c.script};
    auto conn = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
    ASSERT_TRUE(conn) << conn.error().message();
    StopSignal stop;
    std::optional<std::uint32_t> known;
    if (c.name.starts_with("known")) known = 5;
    auto r = std::move(*conn).wait_for_change("INBOX", known, std::chrono::milliseconds(200), stop);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.want);
    EXPECT_TRUE(srv.done()) << srv.report();
  }
}

TEST(ImapScripted, AStopFiredDuringTheWaitEndsIt) {
  ScriptedServer srv{signed_in({expect("a2 CAPABILITY"), send("* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n"), expect("a3 EXAMINE INBOX"),
                                send("* OK [UIDNEXT 5] next\r\na3 OK done\r\n"), expect("a4 IDLE"), send("+ idling\r\n"), hold()})};
  auto conn = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
  ASSERT_TRUE(conn) << conn.error().message();
  StopSignal stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.fire();
  });
  auto r = std::move(*conn).wait_for_change("INBOX", std::nullopt, std::chrono::minutes(10), stop);
  stopper.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, IdleOutcome::Stopped);
  EXPECT_TRUE(srv.done()) << srv.report();  // no DONE, no LOGOUT: the connection was just dropped
}

}  // namespace
}  // namespace velmio
