// The whole-word test and the conditions of a rule over one message, as tables; the small
// operations on the actions and the AI text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "rules/matching.h"

// Cases name only the fields they need; g++ 12 warns about the others even in designated
// initializers, where leaving them to their defaults is the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmio {
namespace {

using rules::has_words;

// has_words gets the text and the term as they are; neither is lower-cased on the way, as the
// "case counts" row shows. A term counts only where no letter or digit touches either end, and
// letters and digits of other scripts join just as ASCII ones do. In "xab ab ab" the term "ab ab"
// first occurs at byte 1, where the x joins it, and again at byte 4, inside the first occurrence.
// A search that resumed after the rejected occurrence would miss the second one.
TEST(HasWords, FindsATermOnlyAsWholeWords) {
  struct Case {
    std::string_view name, text, term;
    bool found;
  };
  const Case cases[] = {
      {"alone", "invoice due", "invoice", true},
      {"a longer word", "invoices due", "invoice", false},
      {"the second occurrence counts", "invoices and the invoice", "invoice", true},
      {"'#' separates", "re: invoice#42", "invoice", true},
      {"'-' separates", "e-invoice", "invoice", true},
      {"'_' separates", "invoice_2024", "invoice", true},
      {"a digit joins", "2024invoice", "invoice", false},
      {"an accented letter joins", "caf\u00e9", "caf", false},
      {"a Greek letter joins", "\u03b1invoice", "invoice", false},
      {"an Arabic-Indic digit joins", "invoice\u0663", "invoice", false},
      {"'@' and '.' separate", "ann@acme.com", "acme", true},
      {"a phrase needs its own spacing", "mark  as read", "mark as read", false},
      {"overlapping occurrences are tried", "xab ab ab", "ab ab", true},
      {"case counts", "Invoice", "invoice", false},
      {"an empty term", "invoice", "", false},
      {"an empty text", "", "invoice", false},
      {"an ill-formed byte is no letter", "\xff" "invoice\xc3", "invoice", true},
  };
  // The expectations don't stop the test, so one run reports each failing row, and the trace tells
  // which one it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_words(c.text, c.term), c.found);
  }
}

// One message as the store will hand it over: texts already lower-cased.
RuleMail sample_mail() {
  RuleMail m;
  // Name and address lie in one string, so a single from condition can hit either. Lower-casing
  // matters here because has_words compares case as written: with "LEE" left in capitals, the "ann
  // lee" row would fail.
  m.from = text::lower("Ann LEE alee@billing.acme.com");
  // The first list is To and the second Cc. The quotation marks in Bob's name must come through
  // unescaped for the row that looks for them.
  m.to = RuleMail::recipients({Addr{"Bob \"B\" Smith", "Bob@x.org"}}, {Addr{"", "carol@y.org"}});
  m.subject = "re: invoice for march";
  // "attached" and "pay" occur only here and "march" only in the subject, so the rows below can
  // tell which text a word was found in.
  m.text = "please pay the attached invoice";
  return m;
}

// matches judges the whole message, while could_match judges by what the headers tell. The two
// differ in three rows: a word found nowhere, a wanted attachment, and an excluded word that
// stands in the text. In these could_match stays true, since the headers alone can't settle the
// question. No row has matches true and could_match false; a rule ruled out early by its headers
// must be one that could not have matched.
TEST(RuleWhen, ConditionsOverOneMessage) {
  struct Case {
    std::string_view name;
    RuleWhen when;
    bool matches, could_match;
  };
  // Terms are trimmed and lower-cased before the test, so "  ALEE \t" finds alee. A blank term
  // matches nothing, which works out differently on the two sides: a blank from makes the rule
  // fail, a blank not_words excludes nothing.
  const Case cases[] = {
      {"no condition at all", {}, true, true},
      {"the whole address", {.from = {"alee@billing.acme.com"}}, true, true},
      {"the part before '@'", {.from = {"alee"}}, true, true},
      {"the domain", {.from = {"billing.acme.com"}}, true, true},
      {"one label of the domain", {.from = {"acme"}}, true, true},
      {"a term ending inside a label", {.from = {"acm"}}, false, false},
      {"a display name in capitals", {.from = {"ann lee"}}, true, true},
      {"a term in capitals with spaces around", {.from = {"  ALEE \t"}}, true, true},
      {"a term of spaces only", {.from = {"   "}}, false, false},
      {"the second term of a list", {.from = {"zed", "alee"}}, true, true},
      {"a recipient's name", {.to = {"bob"}}, true, true},
      {"a Cc address", {.to = {"carol@y.org"}}, true, true},
      {"a name holding quotation marks", {.to = {"bob \"b\" smith"}}, true, true},
      {"the JSON key name", {.to = {"name"}}, false, false},
      {"the JSON key address", {.to = {"address"}}, false, false},
      {"a subject word", {.subject = {"Invoice"}}, true, true},
      {"a subject phrase not there", {.subject = {"march invoice"}}, false, false},
      {"words only in the subject", {.words = {"march"}}, true, true},
      {"words only in the text", {.words = {"attached"}}, true, true},
      {"words found nowhere: the headers can't tell", {.words = {"receipt"}}, false, true},
      {"an attachment while none is known", {.has_attachment = true}, false, true},
      {"not from the sender", {.not_from = {"acme"}}, false, false},
      {"not from someone else", {.not_from = {"zed"}}, true, true},
      {"not_words found in the text", {.from = {"alee"}, .not_words = {"pay"}}, false, true},
      {"a blank not_words excludes nothing", {.not_words = {"  "}}, true, true},
      {"every condition must hold", {.from = {"alee"}, .subject = {"zzz"}}, false, false},
  };
  const RuleMail mail = sample_mail();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.when.matches(mail), c.matches);
    EXPECT_EQ(c.when.could_match(mail), c.could_match);
  }
}

TEST(RuleMail, RecipientsAreNamesAndAddressesLowerCased) {
  EXPECT_EQ(RuleMail::recipients({Addr{"\u00c9mile", "E@x.org"}, Addr{"", "f@y.org"}}, {Addr{"G\\H", "g@z.org"}}),
            "\u00e9mile e@x.org,  f@y.org, g\\h g@z.org");
  EXPECT_EQ(RuleMail::recipients({}, {}), "");
}

// The folder name is trimmed and compared without regard to case, but as a whole: "  Junk \n"
// becomes the spam action, "Junk mail" stays a folder. When the target is turned, move_to is
// emptied as well, and the other actions, such as star, are kept. A name that isn't turned keeps
// its own spaces and case.
TEST(RuleThen, TidiedTurnsAJunkTargetIntoTheSpamAction) {
  struct Case {
    std::string_view name;
    RuleThen given, want;
  };
  const Case cases[] = {
      {"Junk with spaces", {.move_to = "  Junk \n"}, {.spam = true}},
      {"SPAM", {.move_to = "SPAM", .star = true}, {.spam = true, .star = true}},
      {"spam already set", {.move_to = "spam", .spam = true}, {.spam = true}},
      {"Junk mail stays", {.move_to = "Junk mail"}, {.move_to = "Junk mail"}},
      {"Spam folder stays", {.move_to = "Spam folder"}, {.move_to = "Spam folder"}},
      {"other folders keep spaces and case", {.move_to = " Receipts "}, {.move_to = " Receipts "}},
      {"no folder", {.archive = true, .tab = "general"}, {.archive = true, .tab = "general"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole RuleThen is compared, so a row also fails if tidying changes an action it should
    // leave alone.
    EXPECT_EQ(c.given.tidied(), c.want);
  }
  // Equal actions form one group: texts compare byte for byte.
  EXPECT_NE((RuleThen{.move_to = "Receipts"}), (RuleThen{.move_to = "receipts"}));
  // A field that is set on one side only is enough to make two actions differ.
  EXPECT_NE((RuleThen{.tab = "general"}), (RuleThen{}));
  EXPECT_EQ((RuleThen{.move_to = "Receipts", .mute = true}), (RuleThen{.move_to = "Receipts", .mute = true}));
}

// A missing text and a blank one give the same answer, so a caller has one case to test for. The
// trim covers Unicode white space: the no-break space in the second line goes too. Inner spaces
// stay.
TEST(Rule, AiWordsAreTheTrimmedTextOrNothing) {
  EXPECT_EQ(Rule{}.ai_words(), std::nullopt);
  EXPECT_EQ(Rule{.ai = " \u00a0 "}.ai_words(), std::nullopt);
  EXPECT_EQ(Rule{.ai = "  newsletters about cars\n"}.ai_words(), "newsletters about cars");
}

}  // namespace
}  // namespace velmio
