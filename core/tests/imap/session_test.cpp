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

// Seven timeouts, given by position, are all 300 ms, so a script that falls silent fails its step
// quickly. A test with much data to work through has to raise the one it depends on, as the flood
// test does with `operation`.
ImapOptions quick() {
  ImapOptions o;
  auto t = std::chrono::milliseconds(300);
  o.timeouts = ImapTimeouts{t, t, t, t, t, t, t};
  return o;
}

// Greeting and sign-in over a loopback stream, skipping connect's security and address rules.
Result<ImapConnection> open(ScriptedServer& srv, const Account& account, std::string_view secret, const ImapOptions& o = {}) {
  // The deadline is a point in time, so the five seconds start counting here. The connected stream
  // is then moved into the session, which owns it from there on.
  auto tcp = net::connect_server("127.0.0.1", srv.port(), false, net::Clock::now() + std::chrono::seconds(5));
  if (!tcp) return fail(tcp.error());
  return testing::open_session_as(std::move(*tcp), account, secret, o);
}

// The sign-in follows this greeting at once, with no CAPABILITY command between, so LOGIN or
// AUTHENTICATE carries the tag `a1`. `wait_for_change` still sends its own CAPABILITY later,
// although IDLE is already listed here.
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
    // With false as the second argument the rule doesn't apply, so even the empty host passes this
    // check; whether a name is usable for TLS is decided by `tls_server_name`.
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
  // IP addresses count as names here, IPv6 without brackets. The refused ones are a space,
  // brackets, the empty text, an empty label between two dots and an address with a zone after
  // `%`.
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
  // Letter case doesn't matter and the telling words may stand anywhere in the text. Some codes
  // count only with their brackets: `[INUSE] mailbox in use` passes, `INUSE without brackets`
  // doesn't. The sign-in relies on this to tell a busy server from a wrong password, so a word
  // added too loosely would hide real refusals.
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
  // The expected text is split after `\x01` because a hex escape takes in every hex digit that
  // follows, and the `a` of `auth` is one. Fields end with a 0x01 byte, and one more closes the
  // whole.
  EXPECT_EQ(auth.process(""), std::string("user=me@example.test\x01" "auth=Bearer tok-123\x01\x01"));
  EXPECT_TRUE(auth.answered);
  // Once `answered` is set, a further challenge is the server's error report. It gets an empty
  // reply, not the token again, so that the server can go on to its tagged NO.
  EXPECT_EQ(auth.process("{\"status\":\"401\"}"), "");
}

TEST(ImapRules, ErrorTexts) {
  using K = imap::LibError::Kind;
  struct Case {
    imap::LibError e;
    CoreError::Kind kind;
    std::string_view text;
  };
  // Trouble with the connection (`Io`, `TimedOut`, `Closed`) becomes `Network`, and the rest
  // becomes `Imap` with a prefix for the kind. Two kinds don't pass the text on as it is: an empty
  // `Closed` gets fixed words, and `Append` drops the server's reason.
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

TEST(ImapRules, HeaderOfAWholeMessage) {
  struct Case {
    std::string_view message;
    std::optional<std::string_view> header;
  };
  // The result runs up to and including the first empty line, so the second empty line in the
  // first row's body changes nothing. Lines have to end in CRLF throughout the header: one bare CR
  // or LF before the empty line gives nullopt instead of a guess at where the header stops.
  const Case cases[] = {
      {"Subject: x\r\nFrom: a@b\r\n\r\nbody\r\n\r\nmore", "Subject: x\r\nFrom: a@b\r\n\r\n"},
      {"Subject: x\r\n folded\r\n\r\n", "Subject: x\r\n folded\r\n\r\n"},  // ends at once: no body
      {"\r\nno header at all", "\r\n"},
      {"Subject: x\r\n \r\nbody", std::nullopt},      // a blank, not empty, line: no end yet, and none follows
      {"Subject: x\r\n", std::nullopt},                  // no empty line: servers differ
      {"Subject: x\r\nFrom: a@b", std::nullopt},
      {"Subject: x\nFrom: a@b\n\nbody", std::nullopt},   // bare LF
      {"Subject: x\rFrom: a@b\r\n\r\nbody", std::nullopt},  // bare CR
      {"Subject: x\r\n\nbody", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message));
    EXPECT_EQ(imap::header_of(c.message), c.header);
  }

  // A whole message becomes the header record a header fetch would give, NUL replaced alike.
  const std::string raw("Subject: f\0ke\r\n\r\nbody\0", 23);
  // The section has an empty name and no origin, which is how a complete `BODY[]` arrives. The
  // size of 23 matches the length of `raw`, whose NUL bytes needed the explicit count in its
  // constructor.
  imap::FetchResponse whole{4, 9, std::vector<std::string>{"\\Seen"}, "17-Jul-1996 02:44:25 -0700", 23, std::nullopt,
                            {imap::Section{"", std::nullopt, raw}}};
  auto m = imap::to_message(whole);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->header_known);
  // The NUL is replaced by U+FFFD (EF BF BD) in the header text alone; `bytes` below keeps the
  // message exactly as it came. The date is 02:44:25 at -0700, so 09:44:25 UTC, or 837596665
  // seconds.
  EXPECT_EQ(m->header, (RemoteHeader{9, 837596665, 23, true, false, false, "Subject: f\xEF\xBF\xBDke\r\n\r\n"}));
  EXPECT_EQ(m->bytes, raw);
  // With bare line feeds the header can't be cut off, yet the message isn't lost: it comes back
  // with `header_known` false and its bytes untouched. Callers have to look at that flag before
  // they use `header`.
  imap::FetchResponse unsplit = whole;
  unsplit.sections[0].data = "Subject: x\nbody";
  m = imap::to_message(unsplit);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->header_known);
  EXPECT_EQ(m->bytes, "Subject: x\nbody");
  // An origin marks the data as a piece of the message. Even 0 is refused, since a piece that
  // starts at the beginning may still stop short of the end.
  imap::FetchResponse partial = whole;
  partial.sections[0].origin = 0;
  EXPECT_FALSE(imap::to_message(partial));
  // Without a UID the answer can't be tied to a message, so there is no record, however complete
  // the rest is.
  imap::FetchResponse no_uid = whole;
  no_uid.uid.reset();
  EXPECT_FALSE(imap::to_message(no_uid));
}

TEST(ImapRules, FetchedMessagesToRecords) {
  // Flags without a field of their own, such as `$Label`, are passed over. `\Seen` sets the first
  // of the three bools in the record below and `\Draft` the last.
  imap::FetchResponse full{4, 9, std::vector<std::string>{"\\Seen", "\\Draft", "$Label"}, "17-Jul-1996 02:44:25 -0700", 120,
                           std::nullopt, {imap::Section{"HEADER", std::nullopt, "Subject: x\r\n\r\n"}}};
  auto h = imap::to_header(full);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (RemoteHeader{9, 837596665, 120, true, false, true, "Subject: x\r\n\r\n"}));

  // A NUL in a header is replaced, never a place where the header ends.
  imap::FetchResponse nul = full;
  // The count of 25 is needed because a string built from a plain literal would end at the first
  // NUL, after `Subject: f`, and the test would then prove nothing.
  nul.sections[0].data = std::string("Subject: f\0ke 1\r\nX: \0\r\n\r\n", 25);
  EXPECT_EQ(imap::to_header(nul)->header, "Subject: f\xEF\xBF\xBDke 1\r\nX: \xEF\xBF\xBD\r\n\r\n");

  // An answer with flags alone is no header record, but `flags_of` can still read it; its pair is
  // seen, then flagged.
  imap::FetchResponse flags_only{4, 9, std::vector<std::string>{"\\Flagged"}, std::nullopt, std::nullopt, std::nullopt, {}};
  EXPECT_FALSE(imap::to_header(flags_only));
  EXPECT_EQ(imap::flags_of(flags_only), std::make_pair(false, true));
  imap::FetchResponse no_uid = full;
  no_uid.uid.reset();
  EXPECT_FALSE(imap::to_header(no_uid));
  // A missing size and an unreadable date don't cost the message its record. The size falls back
  // to 0 and the date stays empty, so 0 here can mean that the size is not known.
  imap::FetchResponse no_size = full;
  no_size.size.reset();
  no_size.internal_date = "garbage";
  EXPECT_EQ(imap::to_header(no_size)->size, 0u);
  EXPECT_FALSE(imap::to_header(no_size)->internal_date);

  struct Case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  // The zone is taken off to reach UTC: 12:00:00 at +0100 is 11:00:00 UTC, which gives 1706785200.
  // A one-digit day may be padded with a space. The zone must be there and have its sign, so
  // `0700` fails, and so do an unknown month and a date without a time.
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
    // The connection is made but no greeting follows, so the wait for it runs out after the 300 ms
    // from `quick`. The error text names the step that was under way, which is how this differs
    // from the stalled sign-in further down.
    ScriptedServer srv{{hold()}};
    auto r = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(r.error().text(), "Greeting timed out");
  }
  {
    // A peer that hangs up before greeting gets its own wording, unlike the `the connection was
    // lost` that a drop in the middle of a command gives.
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
    // A greeting without a capability list is good enough to sign in.
    ScriptedServer srv{{send("* OK x\r\n"), expect("a1 LOGIN me@example.test pw"), send("a1 OK in\r\n"), expect("a2 LOGOUT"), hold()}};
    auto c = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
    ASSERT_TRUE(c) << c.error().message();
    // `logout` uses up the connection, hence the move; `c` must not be used for commands after
    // this.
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
  // A real refusal becomes `Auth` with an empty text, and the server's words go to stderr with the
  // account's address. A passing one becomes `Network` with the words in the error and nothing in
  // the log, so the user isn't asked for a new password because the server is busy. The last row
  // shows that a BAD is judged by its text in the same way as a NO.
  const Case cases[] = {
      {"bad credentials", "a1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n", CoreError::Kind::Auth, "",
       "me@example.test: the mail server turned the sign-in down: [AUTHENTICATIONFAILED] Invalid credentials\n"},
      {"unavailable code", "a1 NO [UNAVAILABLE] Server down\r\n", CoreError::Kind::Network,
       "the mail server is busy for now: [UNAVAILABLE] Server down", ""},
      {"too many in a BAD", "a1 BAD Too Many Connections\r\n", CoreError::Kind::Network, "the mail server is busy for now: Too Many Connections", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The space in the password forces the quoted form; the `pw` of the other scripts goes out
    // bare.
    ScriptedServer srv{{send(kGreeting), expect("a1 LOGIN me@example.test \"p w\""), send(std::string(c.refusal))}};
    ::testing::internal::CaptureStderr();
    auto r = testing::connect_as(plain_account(srv.port()), "p w", false, quick());
    // Taken before the ASSERT, which returns on failure: the capture would otherwise stay open and
    // break the next test that starts one.
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(log, c.log);
  }
}

TEST(ImapScripted, XOAuth2Exchange) {
  // Both scripts below expect this same line as the first reply, since the user and the token are
  // the same in both.
  const std::string framed = "dXNlcj1tZUBleGFtcGxlLnRlc3QBYXV0aD1CZWFyZXIgdG9rLTEyMwEB";
  {
    // Any auth but exactly "password" signs in with XOAUTH2; a second challenge gets an empty line.
    ScriptedServer srv{{send(kGreeting), expect("a1 AUTHENTICATE XOAUTH2"), send("+ \r\n"), expect(framed),
                        send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), expect(""), send("a1 NO [AUTHENTICATIONFAILED] Invalid token\r\n")}};
    ::testing::internal::CaptureStderr();
    auto r = open(srv, plain_account(srv.port(), "Password"), "tok-123");
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    // A refused token asks for a new sign-in and carries the account's address as its text, where
    // a refused password gives `Auth` with no text. The log line is the same for both.
    EXPECT_EQ(r.error().kind(), CoreError::Kind::NeedsSignIn);
    EXPECT_EQ(r.error().text(), "me@example.test");
    EXPECT_EQ(log, "me@example.test: the mail server turned the sign-in down: [AUTHENTICATIONFAILED] Invalid token\n");
    EXPECT_TRUE(srv.done()) << srv.report();
  }
  {
    // Here the challenge is a bare `+` with no space after it, which has to be taken as an empty
    // challenge just like `+ ` above.
    ScriptedServer srv{{send(kGreeting), expect("a1 AUTHENTICATE XOAUTH2"), send("+\r\n"), expect(framed), send("a1 OK signed in\r\n"),
                        expect("a2 LOGOUT"), send("* BYE\r\na2 OK bye\r\n")}};
    auto r = open(srv, plain_account(srv.port(), "microsoft"), "tok-123");
    ASSERT_TRUE(r) << r.error().message();
    std::move(*r).logout();
    EXPECT_TRUE(srv.done()) << srv.report();
  }
}

const std::string kSignedIn = "a1 OK in\r\n";
// Puts the greeting and a successful LOGIN in front of `rest`. That uses up the tag `a1`, so the
// steps passed in start at `a2`, and the test has to connect with `plain_account` and the secret
// `pw` for the LOGIN line to match.
std::vector<testing::ScriptStep> signed_in(std::vector<testing::ScriptStep> rest) {
  std::vector<testing::ScriptStep> s{send(kGreeting), expect("a1 LOGIN me@example.test pw"), send(kSignedIn)};
  s.insert(s.end(), rest.begin(), rest.end());
  return s;
}

TEST(ImapScripted, CondstoreStatusAndChangedFlags) {
  // The mod-sequences are above 4294967295, so any 32-bit step on the way would cut them short.
  // The second FETCH has no UID and is left out of the result, and the third has its items in
  // another order, which must make no difference.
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
  // The first argument is the highest UID to ask about, so 10 gives the range `1:10`; it is one
  // below the UIDNEXT of 11 that the folder reported.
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
  // Each row is what the server does after `a2 SELECT INBOX`. A BYE before the drop gives the same
  // error as the drop alone, and a malformed answer fails the command at once, without waiting for
  // a tagged line that this script never sends.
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
    // Compared by its start only, because the parser's message goes on with the byte position.
    EXPECT_TRUE(r.error().text().starts_with(c.text)) << r.error().text();
  }
}

TEST(ImapScripted, AllMailFolderGivesWayToAnArchiveFolder) {
  // `\All` counts as an archive, but here a folder marked `\Archive` exists as well. `folders`
  // then leaves All Mail out altogether, where other rivals for a role stay on as ordinary
  // folders. `[Gmail]` and Starred are missing from the result because of `\Noselect` and
  // `\Flagged`.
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
  // This sends a LIST of its own (`a3`) and still finds the folder that `folders` left out. No
  // list is kept between calls, which is why the third call can see a different set.
  auto all = c->all_mail_folder();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "[Gmail]/All Mail");
  auto only = c->folders();
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (std::vector<RemoteFolder>{{"INBOX", "Inbox", FolderRole::Inbox}, {"[Gmail]/All Mail", "All Mail", FolderRole::Archive}}));
}

TEST(ImapScripted, BodyLiteralOverTheCapFailsBeforeItIsRead) {
  // The announced 2000000 bytes are over the cap of 1048576 set below, and none of them is ever
  // sent. A reader that waited for the body would end in a timeout instead of the parse error
  // expected here.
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
  // These lines come to 2690 bytes, well over the limit of 1000, though each is short and valid by
  // itself. No tagged answer follows, so only the limit on the sum can end the command with this
  // error.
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
  // The quote inside the message ID is escaped with a backslash and stays in a quoted string. The
  // other text has a non-ASCII letter, so it goes as a literal: five bytes, announced as `{5}` and
  // held back until the server's `+` arrives.
  ScriptedServer srv{signed_in({expect("a2 UID SEARCH CHARSET UTF-8 OR HEADER \"Message-ID\" \"<a\\\"b@x>\" TEXT {5}"), send("+ go\r\n"),
                                expect("caf\xc3\xa9"), send("* SEARCH 3 1 3\r\n* SEARCH 2\r\na2 OK done\r\n")})};
  auto c = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
  ASSERT_TRUE(c) << c.error().message();
  using imap::SearchCriteria;
  auto criteria = SearchCriteria::any_of({SearchCriteria::header("Message-ID", "<a\"b@x>"), SearchCriteria::key_string("TEXT", "caf\xc3\xa9")});
  auto r = c->search_uids(criteria.with_utf8_charset());
  ASSERT_TRUE(r) << r.error().message();
  // Sorted here because the order of the result isn't part of what is tested. The script answers 3
  // 1 3 and then 2, so the three values expected below also show that both lines are joined and
  // the repeated 3 is dropped by `search_uids`.
  std::sort(r->begin(), r->end());
  EXPECT_EQ(*r, (std::vector<std::uint32_t>{1, 2, 3}));
  // A constant goes into the command as it stands, so one with parentheses could change the
  // command's structure. It fails validation, and the script has no step for another command.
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
  // The calls run CAPABILITY, EXAMINE, IDLE, DONE, LOGOUT. News that has been seen outlasts a
  // failing DONE or LOGOUT, and `* OK still here` isn't news while EXISTS, EXPUNGE and BYE are. A
  // stream that ends during the round, or a NO to the DONE, gives `NoChange` and no error.
  // IMAP4rev2 has IDLE built in, so its name alone is enough.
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
    // The choice hangs on the case's name, so renaming that row would quietly drop its known
    // value. The 5 equals the UIDNEXT in `examine_ok`, which means nothing arrived in between and
    // the wait has to go on to IDLE.
    if (c.name.starts_with("known")) known = 5;
    // The round of 200 ms is what ends the wait in the row where the server stays quiet until
    // DONE.
    auto r = std::move(*conn).wait_for_change("INBOX", known, std::chrono::milliseconds(200), stop);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.want);
    EXPECT_TRUE(srv.done()) << srv.report();
  }
}

TEST(ImapScripted, AStopFiredDuringTheWaitEndsIt) {
  // There is no step for DONE or LOGOUT after `+ idling`: once stopped, the session must send
  // nothing more.
  ScriptedServer srv{signed_in({expect("a2 CAPABILITY"), send("* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n"), expect("a3 EXAMINE INBOX"),
                                send("* OK [UIDNEXT 5] next\r\na3 OK done\r\n"), expect("a4 IDLE"), send("+ idling\r\n"), hold()})};
  auto conn = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
  ASSERT_TRUE(conn) << conn.error().message();
  StopSignal stop;
  std::thread stopper([&] {
    // Gives the session time to get into IDLE, so that the stop meets a wait already under way and
    // not one that is about to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.fire();
  });
  // The round is ten minutes long, so the test can finish soon only if the stop itself wakes the
  // wait.
  auto r = std::move(*conn).wait_for_change("INBOX", std::nullopt, std::chrono::minutes(10), stop);
  // Joined before the first ASSERT, because a failing one returns, and destroying a thread that is
  // still joinable ends the program. It also makes sure `stop` outlives the thread that uses it.
  stopper.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, IdleOutcome::Stopped);
  EXPECT_TRUE(srv.done()) << srv.report();  // no DONE, no LOGOUT: the connection was just dropped
}

// Untagged data is bounded like a command's answer wherever it arrives: inside an answer, between
// two commands (read with the next one), and while idling. Past the limits (bytes or count) the
// work ends with an error, and what the session held never went far past the cap.
TEST(ImapScripted, UntaggedFloodsEndTheSessionWithinTheLimits) {
  auto repeat = [](std::string_view line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
  };
  const std::string idle_start = "* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n";
  const std::string examine_ok = "* OK [UIDNEXT 5] next\r\na3 OK done\r\n";
  enum class Op { Idle, Search };
  struct Case {
    std::string_view name;
    std::vector<testing::ScriptStep> script;
    Op op;
    std::size_t max_bytes, max_responses;
    std::string_view error;
  };
  // Which text appears depends on where the data is counted. Lines that arrive between two
  // commands are charged to the answer of the next one, so that case ends with `kAnswer`. Data
  // that comes after IDLE was sent counts as outside a command, even before the `+`.
  const std::string_view kOutside = "parse: the server sent too much outside a command";
  const std::string_view kAnswer = "parse: the answer to one command is too large";
  // Each row makes one limit tight and leaves the other at 1048576, so it is clear which one ended
  // the work. For example, 5000 times `x1 OK` with its line end is 35000 bytes, far below the byte
  // limit but far over a count of 100. With 5000 lines of `* 7 EXISTS` it is the other way round:
  // 60000 bytes against 4096.
  const Case cases[] = {
      {"bytes while idling",
       signed_in({expect("a2 CAPABILITY"), send(idle_start), expect("a3 EXAMINE INBOX"), send(examine_ok), expect("a4 IDLE"),
                  send("+ idling\r\n" + repeat("* CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS\r\n", 5000)), hold()}),
       Op::Idle, 4096, 1u << 20, kOutside},
      {"count while idling",
       signed_in({expect("a2 CAPABILITY"), send(idle_start), expect("a3 EXAMINE INBOX"), send(examine_ok), expect("a4 IDLE"),
                  send("+ idling\r\n" + repeat("x1 OK\r\n", 5000)), hold()}),
       Op::Idle, 1u << 20, 100, kOutside},
      {"count before IDLE is entered",
       signed_in({expect("a2 CAPABILITY"), send(idle_start), expect("a3 EXAMINE INBOX"), send(examine_ok), expect("a4 IDLE"),
                  send(repeat("* 3 FETCH (FLAGS ())\r\n", 5000)), hold()}),
       Op::Idle, 1u << 20, 100, kOutside},
      {"count in an answer", signed_in({expect("a2 UID SEARCH ALL"), send(repeat("* SEARCH 1\r\n", 5000)), hold()}), Op::Search,
       1u << 20, 100, kAnswer},
      {"bytes between commands, read with the next",
       signed_in({expect("a2 UID SEARCH ALL"), send("a2 OK done\r\n" + repeat("* 7 EXISTS\r\n", 5000)),
                  expect("a3 UID SEARCH ALL"), hold()}),
       Op::Search, 4096, 1u << 20, kAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer srv{c.script};
    ImapCounters counters;
    ImapOptions o = quick();
    // Raised from 300 ms so that a slow machine still reaches the limit; a timeout would give
    // another error kind and text.
    o.timeouts.operation = std::chrono::seconds(10);
    o.limits.max_line_bytes = 1024;
    o.limits.max_command_bytes = c.max_bytes;
    o.limits.max_command_responses = c.max_responses;
    // The session gets a pointer, so `counters` is declared before `conn` and is destroyed after
    // it.
    o.counters = &counters;
    auto conn = testing::connect_as(plain_account(srv.port()), "pw", false, o);
    ASSERT_TRUE(conn) << conn.error().message();
    CoreError error = CoreError::offline();
    if (c.op == Op::Idle) {
      StopSignal stop;
      auto r = std::move(*conn).wait_for_change("INBOX", std::nullopt, std::chrono::seconds(10), stop);
      ASSERT_FALSE(r) << "the round ended without an error";
      error = r.error();
    } else {
      auto all = imap::SearchCriteria::constant("ALL");
      auto r = conn->search_uids(all);
      // The second search runs only when the first one succeeded. That is the case with the flood
      // between commands: its `a2` completes, and the lines behind it are met by `a3`.
      if (r) r = conn->search_uids(all);
      ASSERT_FALSE(r);
      error = r.error();
    }
    EXPECT_EQ(error.kind(), CoreError::Kind::Imap);
    EXPECT_EQ(error.text(), c.error);
    // Kept responses stay within the caps; the reader adds at most one socket read (16 KiB) and a
    // line on top of them.
    EXPECT_LE(counters.peak_held_responses, c.max_responses);
    // With a limit of 4096 the bound is 4096 + 16384 + 1024 = 21504 bytes. With the limit of
    // 1048576 the first term is held at 65536, which makes 82944.
    EXPECT_LE(counters.peak_held_bytes, std::min<std::size_t>(c.max_bytes, 64 * 1024) + 16384 + 1024);
  }
}

// What a server says is checked before it reaches the caller: a UIDVALIDITY of 0 is no valid
// folder state, and fetch answers count only for the UIDs asked for (never UID 0).
TEST(ImapScripted, ServerDataIsCheckedBeforeItIsReturned) {
  // Each answer mixes messages that were asked for with others that weren't, and all but the
  // SELECT end in success. The extra ones are dropped without a word and don't fail the command.
  ScriptedServer srv{signed_in({
      expect("a2 SELECT INBOX"), send("* 3 EXISTS\r\n* OK [UIDVALIDITY 0] ok\r\n* OK [UIDNEXT 11] ok\r\na2 OK done\r\n"),
      expect("a3 UID FETCH 5 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])"),
      send("* 1 FETCH (UID 5 BODY[HEADER] {8}\r\nX: 5\r\n\r\n)\r\n* 2 FETCH (UID 6 BODY[HEADER] {8}\r\nX: 6\r\n\r\n)\r\n"
           "* 3 FETCH (UID 0 BODY[HEADER] {8}\r\nX: 0\r\n\r\n)\r\na3 OK done\r\n"),
      expect("a4 UID FETCH 5,7 (UID BODY.PEEK[])"),
      send("* 1 FETCH (UID 5 BODY[] {1}\r\na)\r\n* 2 FETCH (UID 8 BODY[] {1}\r\nb)\r\n* 3 FETCH (UID 0 BODY[] {1}\r\nc)\r\n"
           "* 4 FETCH (UID 7 BODY[] {1}\r\nd)\r\na4 OK done\r\n"),
      expect("a5 UID FETCH 5 (UID FLAGS)"),
      send("* 1 FETCH (UID 5 FLAGS (\\Seen))\r\n* 2 FETCH (UID 9 FLAGS (\\Seen))\r\n* 3 FETCH (UID 0 FLAGS ())\r\na5 OK done\r\n"),
      expect("a6 UID FETCH 1:10 (UID FLAGS) (CHANGEDSINCE 4)"),
      send("* 1 FETCH (UID 10 FLAGS ())\r\n* 2 FETCH (UID 11 FLAGS ())\r\n* 3 FETCH (UID 0 FLAGS ())\r\na6 OK done\r\n"),
      expect("a7 FETCH 2:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])"),
      send("* 2 FETCH (UID 0 BODY[HEADER] {8}\r\nX: 0\r\n\r\n)\r\n* 3 FETCH (UID 40 BODY[HEADER] {8}\r\nX: 4\r\n\r\n)\r\na7 OK done\r\n"),
      expect("a8 LOGOUT"), send("a8 OK bye\r\n")})};
  auto c = testing::connect_as(plain_account(srv.port()), "pw", false, quick());
  ASSERT_TRUE(c) << c.error().message();
  auto st = c->select_folder("INBOX");
  // Only the result is refused. The command itself was completed by its tagged OK, so the same
  // connection carries on with `a3`.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), CoreError::Kind::Imap);
  EXPECT_EQ(st.error().text(), "parse: the folder's UIDVALIDITY is 0");

  auto headers = c->headers_for_uids({5});
  ASSERT_TRUE(headers) << headers.error().message();
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ(headers->front().uid, 5u);
  auto bodies = c->bodies({5, 7});
  ASSERT_TRUE(bodies) << bodies.error().message();
  EXPECT_EQ(*bodies, (std::vector<RemoteBody>{{5, "a"}, {7, "d"}}));
  auto flags = c->flags_for_uids({5});
  ASSERT_TRUE(flags) << flags.error().message();
  EXPECT_EQ(*flags, (std::vector<RemoteFlags>{{5, true, false}}));
  // The range asked for ends at 10, so UID 11 is dropped although its flags may well have changed.
  auto changed = c->flags_changed_since(10, 4);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, (std::vector<RemoteFlags>{{10, false, false}}));
  // Positions are asked for here, not UIDs, so there is no list to compare with. UID 40 is
  // accepted as it comes, and only UID 0 is turned away.
  auto newest = c->headers_from_position(2);
  ASSERT_TRUE(newest) << newest.error().message();
  ASSERT_EQ(newest->size(), 1u);
  EXPECT_EQ(newest->front().uid, 40u);
  std::move(*c).logout();
  EXPECT_TRUE(srv.done()) << srv.report();
}

// A credential that can't travel in an IMAP line is refused before anything is sent, in our own
// words (not as something the server reported).
TEST(ImapScripted, AnUnsendableCredentialIsRefusedBeforeSending) {
  const std::string want = "The user name or password contains a line break or a NUL byte, so it was not sent.";
  // The last secret gives its length, since a view made from the bare literal would end at the NUL
  // and hold a harmless `p`.
  for (std::string_view secret : {std::string_view("p\rw"), std::string_view("p\nw"), std::string_view("p\0w", 3)}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(secret)));
    // The greeting is sent but no line is expected back, so the check has to come before the LOGIN
    // is written.
    ScriptedServer srv{{send(kGreeting), hold()}};
    auto r = open(srv, plain_account(srv.port()), secret, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(r.error().text(), want);
    EXPECT_TRUE(srv.done()) << srv.report();  // not one line came from the client
  }
  Account odd_user = plain_account(1);
  // Sent as it is, this name would end the LOGIN line early, and the server would read the rest as
  // a command of its own.
  odd_user.username = "me\r\nA1 DELETE INBOX";
  auto r = testing::connect_as(odd_user, "pw", false, quick());  // nothing listens: refused before connecting
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(r.error().text(), want);
}

}  // namespace
}  // namespace velmio
