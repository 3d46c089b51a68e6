// Finding the mailed sign-in code in the user's own inbox, on a throw-away Dovecot: messages are
// written with explicit arrival times into the INBOX and the \Junk folder, and the search runs
// over a real IMAP session.
#include "identity/signin_code.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "secrets/secrets.h"
#include "services/mail_access.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "support/dovecot_suite.h"
#include "support/fake_account_server.h"
#include "support/memory_secret_store.h"
#include "support/code_mailer.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using Dated = std::vector<std::pair<std::string, std::int64_t>>;

// Serves both as the default From address of the test mails and as the sender that the search is
// told to trust, so the two match unless a case passes another address.
constexpr const char* kSender = "no-reply@velmio.test";
// The lower time limit handed to newest_code. Arrival times are written relative to it, so these
// cases don't depend on the clock.
constexpr std::int64_t kEarliest = 1'900'000'000;

// The display name stays the same whatever address is passed, so a case with another sender
// differs in the address alone. Lines end in CRLF, and the blank line before the body is what
// separates it from the headers.
std::string mail(const std::string& body, const std::string& from = kSender,
                 const std::string& subject = "Your Velmio sign-in code",
                 const std::string& type = "text/plain") {
  return "From: Velmio <" + from + ">\r\nTo: someone@example.test\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// The code is not checked here, so a five-digit one gives a mail with the right sender, subject
// and phrase but no usable code.
std::string code_mail(const std::string& code) { return mail("Your sign-in code is " + code + ".\r\nIt works for ten minutes."); }

std::string other_mail(int i) { return mail("Hello " + std::to_string(i), "friend@example.test", "Lunch?"); }

// The phrase is matched exactly, with its case and a single space, and just its first occurrence
// counts: abcdef after the first phrase means no code, although a good one follows. Six digits are
// enough whatever comes next, so 1234567 gives 123456. The three Arabic-Indic digits take exactly
// six bytes, so a check that counted bytes without testing for ASCII digits would accept them.
TEST(CodeIn, TakesSixDigitsAfterTheFirstPhrase) {
  struct Case {
    const char* text;
    std::optional<std::string> code;
  } cases[] = {
      {"Your sign-in code is 123456.", "123456"},
      {"Your sign-in code is 1234567", "123456"},
      {"Your sign-in code is 12345", std::nullopt},
      {"Your sign-in code is 12345.", std::nullopt},
      {"Your sign-in code is 12a456", std::nullopt},
      {"Your sign-in code is abcdef. Your sign-in code is 123456", std::nullopt},
      {"Your sign-in code is  123456", std::nullopt},
      {"your sign-in code is 123456", std::nullopt},
      {"no phrase 123456", std::nullopt},
      {"Your sign-in code is \xd9\xa1\xd9\xa2\xd9\xa3", std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& c : cases) EXPECT_EQ(identity::code_in(c.text), c.code) << c.text;
}

class CodeSearchTest : public testing::DovecotSuite<CodeSearchTest> {
 public:
  // One full run calls next_user 17 times: 11 weighing cases, 2 searches by position, 1 for the
  // command and 3 for the time limit. Count again when adding cases.
  static constexpr int kUsers = 19;

 protected:
  // The fixture and the engine share one secret store, so a test can put an account's password
  // where the engine will look for it.
  CodeSearchTest() : secrets_(std::make_shared<testing::MemorySecretStore>()) {
    engine_ = std::make_unique<Engine>(testing::open_store(), secrets_);
  }

  // A fresh user whose INBOX and Junk hold the given messages; the search over it.
  Result<std::optional<std::string>> search(const Dated& inbox, const Dated& junk = {}, bool recorded = false) {
    const auto [user, password] = next_user();
    if (!inbox.empty()) server_->add_maildir_messages(user, "INBOX", inbox);
    if (!junk.empty()) server_->add_maildir_messages(user, "Junk", junk);
    const Account account = recorded ? server_->recorded_account(user) : server_->account(user, false);
    return identity::newest_code(engine_->mail(), account, password, kSender, kEarliest);
  }

  // Folds the three outcomes into one text for the table. A failed search also returns "none", but
  // it is recorded as a failure first, so it can't pass for a case that expects no code.
  std::string found(const Dated& inbox, const Dated& junk = {}) {
    auto code = search(inbox, junk);
    EXPECT_TRUE(code) << code.error().message();
    return code && *code ? **code : "none";
  }

  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
};

// The limit is inclusive: a mail at t counts and one at t - 1 does not. The latest arrival wins
// whatever the reading order, and on equal times the one read later replaces the earlier, so Junk
// beats INBOX. The subject must match in full, as the "Re: " case shows. In the last case the
// newest matching mail is chosen before its code is read, so a bad code there gives none and the
// older 111111 is not used instead.
TEST_F(CodeSearchTest, WeighsArrivalSenderSubjectAndBody) {
  const std::int64_t t = kEarliest;
  struct Case {
    const char* what;
    Dated inbox;
    Dated junk;
    std::string code;
  } cases[] = {
      {"arrived at the earliest time", {{code_mail("111111"), t}}, {}, "111111"},
      {"arrived one second too early", {{code_mail("111111"), t - 1}}, {}, "none"},
      {"later arrival wins across folders", {{code_mail("111111"), t + 5}}, {{code_mail("222222"), t + 3}}, "111111"},
      {"equal times: the junk one, read later", {{code_mail("111111"), t + 5}}, {{code_mail("222222"), t + 5}}, "222222"},
      {"an older mail read later is passed over", {{code_mail("111111"), t + 9}, {code_mail("222222"), t + 2}}, {}, "111111"},
      {"the earlier product name counts", {{mail("Your sign-in code is 333333", kSender, "Your Tobri sign-in code"), t}}, {}, "333333"},
      {"another subject does not", {{mail("Your sign-in code is 333333", kSender, "Re: Your Velmio sign-in code"), t}}, {}, "none"},
      {"HTML only has no plain text", {{mail("<p>Your sign-in code is 444444.</p>", kSender, "Your Velmio sign-in code", "text/html"), t}}, {}, "none"},
      {"a planted mail from another sender", {{mail("Your sign-in code is 555555", "attacker@example.test"), t + 1}}, {}, "none"},
      {"the sender compared ignoring case", {{mail("Your sign-in code is 666666", "No-Reply@Velmio.TEST"), t}}, {}, "666666"},
      {"the newest mail without a code wins", {{code_mail("111111"), t}, {code_mail("12345"), t + 1}}, {}, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.inbox, c.junk), c.code) << c.what;
}

TEST_F(CodeSearchTest, ReadsOnlyTheNewestFifteenByPosition) {
  // 40 messages: the code mail at position 25 is just out of reach, the one at 26 is read.
  Dated forty;
  // The mail at position 25 arrives at +100 and the others at +1, so it would win if it were read.
  // Getting 262626 therefore shows that the window goes by position and not by arrival time: with
  // 40 messages the newest 15 start at 40 - 15 + 1 = 26.
  for (int i = 1; i <= 40; ++i) forty.emplace_back(i == 25 ? code_mail("252525") : i == 26 ? code_mail("262626") : other_mail(i), kEarliest + (i == 25 ? 100 : 1));
  // Drops the commands recorded earlier, so the check below sees those of this search.
  server_->clear_client_lines();
  auto code = search(forty, {}, true);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, std::optional<std::string>("262626"));
  bool from_26 = false;
  // The result alone would also fit a search that fetched more and discarded it, so the command on
  // the wire is checked too.
  for (const auto& line : server_->client_lines()) from_26 = from_26 || line.find("FETCH 26:*") != std::string::npos;
  EXPECT_TRUE(from_26);

  // With fewer than 15 messages the start would be 10 - 15 + 1 = -4, so it has to be held at 1,
  // the lowest IMAP message number.
  Dated ten;
  for (int i = 1; i <= 10; ++i) ten.emplace_back(i == 1 ? code_mail("010101") : other_mail(i), kEarliest);
  server_->clear_client_lines();
  code = search(ten, {}, true);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, std::optional<std::string>("010101"));
  bool from_1 = false;
  for (const auto& line : server_->client_lines()) from_1 = from_1 || line.find("FETCH 1:*") != std::string::npos;
  EXPECT_TRUE(from_1);
}

// A failed connection must come back as an error and not as "no code", so that the caller can tell
// the two apart.
TEST_F(CodeSearchTest, AnUnreachableServerIsTheError) {
  Account gone = server_->account("nobody", false);
  gone.imap_port = 9;  // nothing listens there
  auto code = identity::newest_code(engine_->mail(), gone, "pw", kSender, kEarliest);
  EXPECT_FALSE(code);
}

// The command: only after a code request of this run, only while signed out, only for an inbox
// of this app, and then the code the fake account server mailed.
TEST_F(CodeSearchTest, FindSigninCodeCommand) {
  const auto [user, password] = next_user();
  testing::FakeAccountServer fake;
  Engine& engine = *engine_;
  ASSERT_TRUE(engine.with_cloud(fake.base(), "Laptop"));
  engine.sign_in().with_code_sender(kSender);
  // The callback runs later, when auth_start makes the fake server issue a code, so it holds
  // copies of the port and login. It mails the code into the same inbox that the command will
  // search.
  fake.on_code([port = server_->imap_port(), user, password](const std::string& email, const std::string& code) {
    testing::imap_code_mailer(port, user, password)(email, code);
  });
  const Account a = server_->recorded_account(user);
  // The command is given just an address and finds the account and password itself. The account
  // goes in first because the secret is filed under the id that the insert returns.
  auto stored = store::insert_account(engine.store(), a.email, a.email, a.imap_host, a.imap_port, a.security, a.username);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(secrets_->set(secrets::account_secret(stored->id), password));
  std::string typed = a.email;
  // Upper case and stray spaces show that the typed address is matched after trimming and without
  // regard to case. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  for (char& ch : typed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  typed = "  " + typed + " ";

  // No request in this run: null, and the server is never asked.
  server_->clear_client_lines();
  auto r = engine.call("find_signin_code", {{"email", typed}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"code", nullptr}}));
  // A null code could also come from a search that found nothing, so the empty command list is
  // what proves that no search took place.
  EXPECT_TRUE(server_->client_lines().empty());

  ASSERT_TRUE(engine.call("auth_start", {{"email", a.email}}));
  const auto mailed = fake.code_for(a.email);
  ASSERT_TRUE(mailed);
  r = engine.call("find_signin_code", {{"email", typed}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"code", *mailed}}));
  // An address without an account here is answered with null and is not an error.
  r = engine.call("find_signin_code", {{"email", "someone-else@example.test"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Json{{"code", nullptr}}));

  // Signed in: nothing more is searched.
  ASSERT_TRUE(engine.call("auth_verify", {{"email", a.email}, {"code", *mailed}}));
  // The mail with the code still lies in the inbox, so the null comes from being signed in and not
  // from an empty search.
  r = engine.call("find_signin_code", {{"email", typed}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Json{{"code", nullptr}}));
}

// Mail counts from 300 s before the code request of this run on.
TEST_F(CodeSearchTest, CountsMailFromJustBeforeTheRequest) {
  testing::FakeAccountServer fake;
  Engine& engine = *engine_;
  ASSERT_TRUE(engine.with_cloud(fake.base(), "Laptop"));
  engine.sign_in().with_code_sender(kSender);
  // This one request serves the three accounts below, so the time limit hangs on the request and
  // not on the address it named. No mailer is attached to the fake server here; the mails are
  // written by hand to control their arrival times.
  ASSERT_TRUE(engine.call("auth_start", {{"email", "anyone@example.test"}}));
  const auto asked = engine.sign_in().code_requested_at();
  ASSERT_TRUE(asked);
  struct Case {
    std::int64_t before;
    Json code;
  } cases[] = {{299, "299299"}, {300, "300300"}, {301, nullptr}};
  // Each case has its own user and account, so a mail from one can't answer for another. The three
  // ages sit around the limit: 299 and 300 seconds count, 301 does not.
  for (const auto& c : cases) {
    const auto [user, password] = next_user();
    // The case that expects null still gets a mail with a well-formed code, so its age is the one
    // thing that can rule it out.
    const std::string code = c.code.is_null() ? "301301" : c.code.get<std::string>();
    server_->add_maildir_messages(user, "INBOX", Dated{{code_mail(code), *asked - c.before}});
    const Account a = server_->account(user, false);
    auto stored = store::insert_account(engine.store(), a.email, a.email, a.imap_host, a.imap_port, a.security, a.username);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(secrets_->set(secrets::account_secret(stored->id), password));
    auto r = engine.call("find_signin_code", {{"email", a.email}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"code", c.code}})) << c.before << " s before";
    // This runs right after the 299 case has found its code, so the changed sender alone explains
    // the null. The sender is then put back, or the 300 case would fail.
    if (c.before == 299) {
      // A build that names no sender trusts no mail: the user types the code.
      engine.sign_in().with_code_sender("");
      EXPECT_EQ(*engine.call("find_signin_code", {{"email", a.email}}), (Json{{"code", nullptr}}));
      engine.sign_in().with_code_sender(kSender);
    }
  }
}

}  // namespace
}  // namespace velmio
