// Which new mail raises a notification: the choice by setting and account, grouping, details,
// the right-now phrases, robot addresses and the person test on raw headers.
#include "classify/alerts.h"

#include <gtest/gtest.h>

namespace velmio {
namespace {

// Feeds hand-made mails, settings and raw headers to the alert rules and compares the results with
// tables of expected answers; no engine, store or network is involved. The mails come from one
// helper that fixes sender, preview and account 7, so a case varies just the thread, the subject
// and the two flags. The choice tests compare thread ids where selection matters and whole alerts
// where the wording does. The word, address and header checks are also tested on their own.
NewMail mail(std::string thread, std::string subject, bool person = true, bool needs_you = false) {
  NewMail m;
  m.thread_id = std::move(thread);
  m.from = Addr{"Ann", "ann@example.org"};
  m.subject = std::move(subject);
  m.preview = "See you";
  m.account_id = 7;
  m.from_person = person;
  m.needs_you = needs_you;
  return m;
}

// An alert that opens no thread, such as the summary of many mails, becomes "-", so it cannot pass
// for a single mail's alert.
std::vector<std::string> threads_of(const std::vector<Alert>& alerts) {
  std::vector<std::string> out;
  for (const Alert& a : alerts) out.push_back(a.opens ? a.opens->thread_id : "-");
  return out;
}

TEST(ChooseAlerts, TheAccountsChoiceThenTheSetting) {
  // One mail for each way of being chosen: "person" passes as written by a person, "list" passes
  // only when everything does, and "urgent" also passes as important because it needs you.
  const std::vector<NewMail> batch = {mail("person", "Lunch?"), mail("list", "Weekly news", false),
                                      mail("urgent", "Hi", true, true)};
  struct Case {
    const char* name;
    alerts::AlertSettings settings;
    const char* account;
    std::vector<std::string> want;
  };
  alerts::AlertSettings people;
  people.which = "people";
  alerts::AlertSettings important;
  important.which = "important";
  alerts::AlertSettings off;
  off.alerts = false;
  alerts::AlertSettings quiet;
  quiet.quiet_now = true;
  // The account's own value beats the general setting, and "default" or an unknown value falls
  // back to it. The unknown case uses "important" as the setting, so that falling back gives one
  // mail and could not be mistaken for "all". Alerts off and quiet now are stronger than both,
  // even against an account set to "all".
  const Case cases[] = {
      {"all by default", {}, "default", {"person", "list", "urgent"}},
      {"people", people, "default", {"person", "urgent"}},
      {"account all over people: the newsletter too", people, "all", {"person", "list", "urgent"}},
      {"account none", {}, "none", {}},
      {"account important over all", {}, "important", {"urgent"}},
      {"an unknown account value follows the setting", important, "sometimes", {"urgent"}},
      {"alerts off", off, "all", {}},
      {"quiet now", quiet, "all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(threads_of(alerts::choose_alerts(c.settings, c.account, "Work", batch)), c.want);
  }
}

TEST(ChooseAlerts, MoreThanThreeBecomeOneSummary) {
  std::vector<NewMail> batch = {mail("a", "1"), mail("b", "2"), mail("c", "3")};
  EXPECT_EQ(threads_of(alerts::choose_alerts({}, "default", "Work", batch)), (std::vector<std::string>{"a", "b", "c"}));
  // Three mails still give three alerts; the fourth crosses the limit and replaces them all with
  // one. That alert names the count and the account, opens no thread, and has its last field false
  // because sound is off.
  batch.push_back(mail("d", "4"));
  alerts::AlertSettings silent;
  silent.sound = false;
  const auto four = alerts::choose_alerts(silent, "default", "Work", batch);
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0], (Alert{"4 new emails", "", "Work", std::nullopt, false}));
}

TEST(ChooseAlerts, DetailsPreviewAndNoSubject) {
  NewMail nameless = mail("t", "");
  // Without a name the address becomes the title, and an empty subject gets a placeholder. The
  // third text stays empty because the preview is off by default.
  nameless.from.name.clear();
  alerts::AlertSettings s;
  EXPECT_EQ(alerts::choose_alerts(s, "default", "Work", {nameless}),
            (std::vector<Alert>{{"ann@example.org", "(no subject)", "", AlertTarget{7, "t"}, true}}));
  s.preview = true;
  EXPECT_EQ(alerts::choose_alerts(s, "default", "Work", {mail("t", "Lunch?")}),
            (std::vector<Alert>{{"Ann", "Lunch?", "See you", AlertTarget{7, "t"}, true}}));
  // The preview is still switched on from the step above, which shows that hiding details wins
  // over it. The account's label takes the third place, and the alert still opens its thread.
  s.details = false;
  EXPECT_EQ(alerts::choose_alerts(s, "default", "me@example.com", {mail("t", "Lunch?")}),
            (std::vector<Alert>{{"New email", "", "me@example.com", AlertTarget{7, "t"}, true}}))
      << "no sender or subject, and no preview either";
}

TEST(ChooseAlerts, ImportantMeansNeedsYouARightNowPhraseOrACodeNumber) {
  // The mails do not need you by flag, so the subject decides. "Your Code is here" passes without
  // a number, while "Code 4821" needs its digits: four are enough, two are too few and nine too
  // many.
  const std::pair<const char*, bool> cases[] = {
      {"Your code 123456", true},
      {"Your Code is here", true},
      {"Code 4821 for your sign-in", true},
      {"Promo code SAVE20 inside", false},     // letters with two digits are no code number
      {"Use code 12 today", false},            // too short
      {"Code 123456789", false},               // too long
      {"Codes 123456", false},                 // "code" as a whole word only
      {"Here is your OTP", true},
      {"Your otp", true},
      {"Hotpot recipes", false},               // "otp" inside a longer word
      {"\u00e9otp club", false},               // a Unicode letter joins the word
      {"2FA enabled", true},
      {"Unusual sign-in from Paris", true},
      {"Lunch tomorrow", false},
  };
  alerts::AlertSettings s;
  s.which = "important";
  for (const auto& [subject, want] : cases) {
    // A batch of one gives one alert or none, so the size is the yes or no.
    EXPECT_EQ(alerts::choose_alerts(s, "default", "Work", {mail("t", subject)}).size(), want ? 1u : 0u) << subject;
  }
}

TEST(IsRightNow, WholeWordsWithUnicodeLettersAndDigits) {
  // A letter or digit next to the phrase, in any script, makes it part of a longer word; a full
  // stop or the end of the text does not. In "x otpotp otp" the hits inside "otpotp" are rejected
  // and the search must go on to the last word.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"otp", "otp", true},        {"my otp.", "otp", true},  {"otp2", "otp", false},
      {"\u0436otp", "otp", false}, {"x otpotp otp", "otp", true}, {"", "otp", false},
  };
  for (const auto& [text, phrase, want] : cases) EXPECT_EQ(alerts::is_right_now(text, phrase), want) << text;
}

TEST(IsRobotAddress, SixMarksAnywhereInTheAddress) {
  // Case is ignored and the mark may stand in mid-address, as in "shop-no-reply". The "do not
  // reply" forms need marks of their own: "donotreply" does not contain "noreply", nor
  // "do-not-reply" "no-reply". The singular "notification" is not a mark.
  const std::pair<const char*, bool> cases[] = {
      {"NoReply@shop.example", true},         {"shop-no-reply@example.org", true},
      {"DoNotReply@example.org", true},       {"do-not-reply@example.org", true},
      {"notifications@github.example", true}, {"team-notifications@x.example", true},
      {"MAILER-DAEMON@mx.example", true},     {"notification@example.org", false},
      {"ann@example.org", false},             {"postmaster@example.org", false},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(alerts::is_robot_address(address), want) << address;
}

TEST(LooksLikeAPerson, ListMarksAfterALineFeedAndRobots) {
  // A header mark counts when it follows a line feed, so List-Id on the very first line is not
  // seen and the mail still passes as a person's. Some marks depend on the value: Precedence
  // counts for bulk and list but not junk, and Auto-Submitted does not count when it says "no". A
  // robot sender fails whatever the header holds, and an invalid byte earlier on does not stop the
  // search.
  const std::tuple<const char*, const char*, const char*, bool> cases[] = {
      {"plain", "From: a@x.example\r\nSubject: hi\r\n", "ann@example.org", true},
      {"list-id", "From: a@x.example\r\nList-Id: <news.x.example>\r\n", "ann@example.org", false},
      {"list-unsubscribe in capitals", "From: a\r\nLIST-UNSUBSCRIBE: <mailto:u@x>\r\n", "ann@example.org", false},
      {"precedence bulk", "From: a\r\nPrecedence: bulk\r\n", "ann@example.org", false},
      {"precedence list", "From: a\r\nPrecedence: list\r\n", "ann@example.org", false},
      {"precedence junk is no list", "From: a\r\nPrecedence: junk\r\n", "ann@example.org", true},
      {"auto-submitted", "From: a\r\nAuto-Submitted: auto-replied\r\n", "ann@example.org", false},
      {"auto-submitted no", "From: a\r\nAuto-Submitted: no\r\n", "ann@example.org", true},
      {"list-id as the very first line", "List-Id: <news.x.example>\r\nFrom: a\r\n", "ann@example.org", true},
      {"a robot sender", "From: a\r\n", "noreply@example.org", false},
      {"invalid bytes", "From: \xff\r\nList-Id: x\r\n", "ann@example.org", false},
  };
  for (const auto& [name, header, sender, want] : cases)
    EXPECT_EQ(alerts::looks_like_a_person(header, sender), want) << name;
}

}  // namespace
}  // namespace velmio
