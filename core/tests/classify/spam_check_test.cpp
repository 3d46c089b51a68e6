// The heuristic spam check: each step's points and sentence, the look-alike skeleton of this
// build's ICU, the brand a sender name claims, the word model's say over the wording, and the text
// the AI is shown.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "classify/spam_check.h"

namespace velmio {
namespace {

using spam::MailView;
using spam::Reason;
using std::nullopt;

// The skeletons come from ICU's confusables data, so another ICU release can change a result here
// with no change in this project's code. Most rows therefore compare two skeletons, since what the
// look-alike step needs is that both spellings meet, not how the skeleton is written.
TEST(Look, PinsTheConfusableSkeletonsOfThisIcu) {
  EXPECT_EQ(spam::look("\xD0\xB0"), spam::look("a"));  // Cyrillic a
  // A skeleton can be longer than its input: the one letter m becomes the two letters rn. It
  // serves for comparing only and isn't text to show a user.
  EXPECT_EQ(spam::look("m"), "rn");
  EXPECT_EQ(spam::look("rn"), "rn");
  // Two steps are needed to meet here: capitals are folded, and the digit 1 shares its skeleton
  // with the letter l. Without the folding, a brand written in mixed case would slip past a
  // lower-case key.
  EXPECT_EQ(spam::look("PayPa1"), spam::look("paypal"));
  EXPECT_EQ(spam::look("examp1e-bank.com"), spam::look("example-bank.com"));
  // The limit of the folding: a lower-case i and l stay apart, so paypai doesn't count as paypal
  // written in other letters.
  EXPECT_NE(spam::look("paypal"), spam::look("paypai"));
  EXPECT_EQ(spam::look(""), "");
  EXPECT_EQ(spam::look("AB\xFF"), "ab\xFF");  // ill-formed: only lower-cased
}

// A claim needs a brand key in the name, no word besides it that isn't filler, and a sender domain
// that isn't tied to the brand. The result is the word to quote in the reason: the piece as the
// sender wrote it if it equals the key apart from case, as with PAYPAL, else the plain key.
TEST(NameClaimsBrand, NeedsOnlyTheKeyAndFillerWordsFromAForeignDomain) {
  // In "PayPal: Support" the colon sticks to its piece, so the lower-case key is returned. "Amazon
  // Apple" claims nothing because neither brand is filler beside the other. The two rows with a
  // paypal domain use the same name as the first row, so only the domain turns the claim off
  // there.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"PayPal Support", "evil.test", "PayPal"},
      {"The PAYPAL security team", "evil.test", "PAYPAL"},
      {"PayPal: Support", "evil.test", "paypal"},  // no piece is the key as written
      {"PayPal Credit", "evil.test", nullopt},
      {"paypal.com", "evil.test", nullopt},  // "com" is no filler word
      {"Support", "evil.test", nullopt},
      {"PayPal Support", "mail.paypal.com", nullopt},
      {"PayPal Support", "paypal.ru", nullopt},  // the brand's key as the sender's own label
      {"Amazon Apple", "evil.test", nullopt},
      {"", "evil.test", nullopt},
  };
  for (const auto& [name, domain, want] : cases) EXPECT_EQ(spam::name_claims_brand(name, domain), want) << name;
}

// The rows below fill this aggregate by position, so a new field belongs at the end or every row
// has to change.
struct Case {
  const char* name;
  MailView mail;
  // Domains of earlier correspondents, listed in ascending order. The order matters when several
  // match: examp1e-bank.com has the skeleton of both example-bank.com and exarnple-bank.com, and
  // the sentence names the first.
  std::vector<std::string> known;
  // The word model's chance of spam. With nullopt the model has no say, and 0.5 comes to the same:
  // the wording's 40 points stay 40.
  std::optional<double> p;
  // The plain sum of the steps, with no limits applied: a passed sender check alone gives -15 and
  // the last row reaches 205. Bringing it into 0 to 99 is the work of spam::settle.
  std::int64_t score;
  // The flag in each reason is true for signs of a scam. spam::settle relies on it: below the spam
  // threshold it keeps only the flagged sentences, so a wrong flag changes what the user is told
  // even when the score is right.
  std::vector<Reason> reasons;
};

const std::vector<Addr> kOtherReply{{"", "help@other.test"}};
// The host differs from mail.example.com, yet both belong to example.com, so the step compares
// organisations and not whole hosts.
const std::vector<Addr> kOwnReply{{"", "help@lists.example.com"}};
// Holds enough listed phrases to reach the wording's cap of 40. The model rows all start from that
// 40: a chance of 0.005 brings it to 0, 0.05 to 20, 0.5 leaves it, and 0.995 lifts it to 50.
const std::string kLure = "Good news: you have won! To claim your prize from the lottery, reply.";

MailView from(std::string_view addr, std::string_view name = "") {
  MailView m;
  m.from_addr = addr;
  m.from_name = name;
  // A result of "none" is worth no points, while "pass" takes 15 off, so a row built on this mail
  // shows the points of its own step alone.
  m.auth = "none";
  return m;
}
// The mail is taken by value, so each row changes its own copy. The change is a plain function
// pointer, which only a lambda without captures converts to; that is why the values the lambdas
// use, such as kLure and kOtherReply, are constants at namespace scope.
MailView with(MailView m, void (*change)(MailView&)) {
  change(m);
  return m;
}

// The sentence is the same for 15 points and for 40, and it stays in the list even when a clean
// model has taken all the wording's points away.
const Reason kWording{"It uses wording common in spam.", false};
// Added only when the model speaks for spam, from 0.7 upwards in these rows; a clean or undecided
// model leaves no sentence.
const Reason kModel{"It reads like spam you've seen before.", false};

// The steps add up independently, apart from the wording and the model, which judge the same
// words. A chance of 0.995 is worth 50 alone, but after 40 points of wording it adds only the 10
// that are left.
TEST(CheckMail, ScoresEachStepWithItsSentence) {
  // Many rows come in pairs on either side of a limit. "HELLO THERE X 2026" has 5 + 5 + 1 = 11
  // capitals and scores nothing, one more letter makes 12 and scores 10; digits and spaces don't
  // count, and a single small letter turns the step off.
  const Case cases[] = {
      {"nothing found", from("a@example.com", "Ann"), {}, nullopt, 0, {}},
      {"auth pass alone", with(from("a@example.com"), [](MailView& m) { m.auth = "pass"; }), {}, nullopt, -15, {}},
      {"auth fail", with(from("a@Example.com"), [](MailView& m) { m.auth = "fail"; }), {}, nullopt, 45,
       {{"Your email provider couldn't confirm this really came from example.com.", true}}},
      {"auth weak", with(from("a@example.com"), [](MailView& m) { m.auth = "weak"; }), {}, nullopt, 10,
       {{"example.com's sender check didn't fully pass.", false}}},
      {"provider's mark", with(from("a@example.com"), [](MailView& m) { m.provider_spam = true; }), {}, nullopt, 45,
       {{"Your email provider marked this as likely spam.", false}}},
      {"a brand's subdomain with the brand in the name", from("service@mail.paypal.com", "PayPal"), {}, nullopt, 0,
       {}},
      {"the brand's domain as a subdomain of another", from("x@paypal.com.evil.test"), {}, nullopt, 70,
       {{"The address paypal.com.evil.test is made to look like paypal.com, but it isn't.", true}}},
      {"the brand's key on a foreign top-level domain", from("x@paypal.ru", "PayPal Support"), {}, nullopt, 0, {}},
      {"the brand's key in look-alike letters", from("x@paypa1.com"), {}, nullopt, 70,
       {{"The address paypa1.com is made to look like paypal.com, but it isn't.", true}}},
      {"m written as rn", from("x@rnicrosoft.com"), {}, nullopt, 70,
       {{"The address rnicrosoft.com is made to look like microsoft.com, but it isn't.", true}}},
      {"a correspondent's domain with a Cyrillic letter", from("x@ex\xD0\xB0mple-bank.com"),
       {"aaa.test", "example-bank.com", "zzz.test"}, nullopt, 70,
       {{"The address ex\xD0\xB0mple-bank.com is made to look like example-bank.com, but it isn't.", true}}},
      {"the first correspondent's domain in ascending order", from("x@examp1e-bank.com"),
       {"example-bank.com", "exarnple-bank.com"}, nullopt, 70,
       {{"The address examp1e-bank.com is made to look like example-bank.com, but it isn't.", true}}},
      {"the correspondent's own domain", from("x@example-bank.com"), {"example-bank.com"}, nullopt, 0, {}},
      {"a brand support name from a foreign domain", from("x@evil.test", "PayPal Support"), {}, nullopt, 50,
       {{"It says it's from PayPal, but it was sent from evil.test.", true}}},
      {"a brand with a word that is not filler", from("x@evil.test", "PayPal Credit"), {}, nullopt, 0, {}},
      {"a name written like a domain", from("x@evil.test", "paypal.com"), {}, nullopt, 0, {}},
      {"the name is the address in other case", from("bob@example.com", "BOB@Example.COM"), {}, nullopt, 0, {}},
      {"another address in the name, first piece only",
       from("bob@example.com", "bob@example.com admin@bank.test other@x.test"), {}, nullopt, 40,
       {{"The name shows admin@bank.test, but it was really sent by bob@example.com.", true}}},
      {"Reply-To at another organisation", with(from("a@mail.example.com"), [](MailView& m) { m.reply_to = kOtherReply; }),
       {}, nullopt, 15, {{"Replies would go to other.test, not mail.example.com.", false}}},
      {"Reply-To at the same organisation", with(from("a@mail.example.com"), [](MailView& m) { m.reply_to = kOwnReply; }),
       {}, nullopt, 0, {}},
      {"a misleading link",
       with(from("a@news.test"), [](MailView& m) { m.html = R"(<a href="http://evil.test">paypal.com</a>)"; }), {},
       nullopt, 50, {{"A link shows paypal.com, but really goes to evil.test.", true}}},
      {"one phrase", with(from("a@example.com"), [](MailView& m) { m.subject = "Please VERIFY your account"; }), {},
       nullopt, 15, {kWording}},
      {"a phrase across subject and text, and twice, counts once",
       with(from("a@example.com"),
            [](MailView& m) {
              // Subject and text are searched as one, so the phrase appears once across the seam
              // and once inside the text. Counting both would give 2 x 25, cut to the cap of 40;
              // the expected 25 shows that a phrase counts once.
              m.subject = "you have";
              m.text = "won. you have won";
            }),
       {}, nullopt, 25, {kWording}},
      {"wording capped at 40", with(from("a@example.com"), [](MailView& m) { m.text = kLure; }), {}, nullopt, 40,
       {kWording}},
      {"a clean model cancels the wording", with(from("a@example.com"), [](MailView& m) { m.text = kLure; }), {},
       0.005, 0, {kWording}},
      {"a fairly clean model takes off up to 20", with(from("a@example.com"), [](MailView& m) { m.text = kLure; }), {},
       0.05, 20, {kWording}},
      {"an undecided model changes nothing", with(from("a@example.com"), [](MailView& m) { m.text = kLure; }), {},
       0.5, 40, {kWording}},
      {"a spam model adds only what the wording left", with(from("a@example.com"), [](MailView& m) { m.text = kLure; }),
       {}, 0.995, 50, {kWording, kModel}},
      {"a spam model alone adds 50", from("a@example.com"), {}, 0.995, 50, {kModel}},
      {"a likely-spam model adds 45", from("a@example.com"), {}, 0.95, 45, {kModel}},
      {"a leaning model adds 20", from("a@example.com"), {}, 0.7, 20, {kModel}},
      {"eleven capitals", with(from("a@example.com"), [](MailView& m) { m.subject = "HELLO THERE X 2026"; }), {},
       nullopt, 0, {}},
      {"twelve capitals", with(from("a@example.com"), [](MailView& m) { m.subject = "HELLO THERE XY 2026"; }), {},
       nullopt, 10, {{"The subject is all capitals.", false}}},
      {"capitals with one small letter", with(from("a@example.com"), [](MailView& m) { m.subject = "HELLO THERE XYz"; }),
       {}, nullopt, 0, {}},
      {"three exclamation marks", with(from("a@example.com"), [](MailView& m) { m.subject = "Hi! Now! Go!"; }), {},
       nullopt, 10, {{"The subject shouts for attention.", false}}},
      {"two exclamation marks", with(from("a@example.com"), [](MailView& m) { m.subject = "Hi!!"; }), {}, nullopt, 0,
       {}},
      {"two dollars", with(from("a@example.com"), [](MailView& m) { m.subject = "Save $$ today"; }), {}, nullopt, 10,
       {{"The subject shouts for attention.", false}}},
      {"every reason in the order found",
       with(from("x@paypa1.com", "PayPal Support"),
            [](MailView& m) {
              m.auth = "fail";
              // This one subject sets off three steps: a phrase for 20, twenty capitals for 10 and
              // three exclamation marks for 10. With 45 for the failed check, 70 for the
              // look-alike address and 50 for the claimed name, that makes 205.
              m.subject = "URGENT ACTION REQUIRED!!!";
            }),
       {}, nullopt, 45 + 70 + 50 + 20 + 10 + 10,
       {{"Your email provider couldn't confirm this really came from paypa1.com.", true},
        {"The address paypa1.com is made to look like paypal.com, but it isn't.", true},
        {"It says it's from PayPal, but it was sent from paypa1.com.", true},
        kWording,
        {"The subject is all capitals.", false},
        {"The subject shouts for attention.", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = spam::check_mail(c.mail, c.known, c.p);
    EXPECT_EQ(got.score, c.score);
    // Vectors compare in order, so moving a step inside check_mail fails the last row even if the
    // points stay the same.
    EXPECT_EQ(got.reasons, c.reasons);
  }
}

// The HTML comes first because it is what a mail program shows; the plain part may say something
// else and is used only when the HTML shows nothing.
TEST(ForAi, ShowsWhatAReaderSeesOfTheHtmlElseTheText) {
  MailView m = from("a@example.com");
  m.text = "plain";
  m.html = "<p>Hello <b>there</b></p><script>x()</script>";
  EXPECT_EQ(spam::for_ai(m), "Hello there");
  // This HTML isn't an empty string but has nothing to see. A test for emptiness alone would hand
  // the AI a blank mail instead of the plain text.
  m.html = " \n\t ";
  EXPECT_EQ(spam::for_ai(m), "plain");
}

}  // namespace
}  // namespace velmio
