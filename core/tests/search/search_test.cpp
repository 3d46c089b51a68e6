// The search language, the filters' JSON forms, the full-text query and the shared matching rules.
#include "search/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmio {
namespace {

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------- parse_plain

struct ParseCase {
  const char* input;
  SearchFilters want;
};

// Takes the list by value and moves it in, so a row can pass a braced list directly.
SearchFilters words(Strings w) {
  SearchFilters f;
  f.words = std::move(w);
  return f;
}

// bin is passed separately, so each row states what include_bin must be next to the folder. It is
// true for junk and trash, and false for sent, inbox and archive.
SearchFilters in_folder(const char* folder, bool bin) {
  SearchFilters f;
  f.folder = folder;
  f.include_bin = bin;
  return f;
}

// Each row compares the complete filters, so an operator that also sets a field it shouldn't, or
// leaves its own token among the words, fails the row.
TEST(ParsePlain, OperatorsPhrasesAndWords) {
  SearchFilters from_ann;
  from_ann.from = {"Ann"};
  SearchFilters starred;
  starred.starred = true;
  SearchFilters unread;
  unread.unread = true;
  SearchFilters attachment;
  attachment.has_attachment = true;
  SearchFilters to_bob;
  to_bob.to = {"Bob Lee"};
  // A quoted empty value is still a value: from:"" gives a list holding one empty string. A bare
  // from: has no value and stays an ordinary word.
  SearchFilters from_empty;
  from_empty.from = {""};
  SearchFilters from_colon;
  from_colon.from = {"a:b"};
  // The words are expected in the order typed, with the operators between them taken out.
  SearchFilters mixed = words({"board meeting", "invoice"});
  mixed.from = {"ann@example.com"};
  mixed.has_attachment = true;

  // A quote opens a phrase only at the start of a token or right after an operator's colon. In a"b
  // c"d e the quote comes after a letter, so the token runs on through the quoted space to the d,
  // and its quotes are kept. An operator with an unknown value, such as is:read, is not an error:
  // the token becomes a word to search for.
  const ParseCase cases[] = {
      {"", {}},
      {" \t\n\u3000\u00a0 ", {}},
      {"Budget", words({"Budget"})},
      {"  budget   plan ", words({"budget", "plan"})},
      {"budget\u00a0plan\u3000q3", words({"budget", "plan", "q3"})},  // Unicode white space separates
      {"\"board meeting\"", words({"board meeting"})},
      {"\"Board  Meeting\" x", words({"Board  Meeting", "x"})},  // case and inner spaces kept
      {"\"budget plan from:ann in:junk", words({"budget plan from:ann in:junk"})},  // never closed
      {"\"\"", words({""})},
      {"\"x\"y", words({"x", "y"})},
      {"a\"b c\"d e", words({"a\"b c\"d", "e"})},  // quotes inside a token keep it whole
      {"FROM:Ann", from_ann},
      {"from:\"\"", from_empty},
      {"from:a:b", from_colon},  // only the first colon counts
      {"from:", words({"from:"})},
      {"to:\"Bob Lee\"", to_bob},
      {"IS:Starred", starred},
      {"is:UNREAD", unread},
      {"has:Attachments", attachment},
      {"has:file", attachment},
      {"is:read has:link subject:plan", words({"is:read", "has:link", "subject:plan"})},
      {"https://example.com", words({"https://example.com"})},
      {"in:junk", in_folder("junk", true)},
      {"in:spam", in_folder("junk", true)},
      {"in:Bin", in_folder("trash", true)},
      {"in:deleted", in_folder("trash", true)},
      {"in:sent", in_folder("sent", false)},
      {"in:INBOX", in_folder("inbox", false)},
      {"in:junk in:archive", in_folder("archive", false)},  // the later one replaces, bin follows it
      {"in:", words({"in:"})},
      {"\"board meeting\" from:ann@example.com has:attachment invoice", mixed},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(search::parse_plain(c.input), c.want) << "input: " << c.input << "\n got: "
                                                    << to_json(search::parse_plain(c.input)).dump();
  }
}

// ---------------------------------------------------------------- JSON

TEST(SearchFiltersJson, WritesAllKeysWithNulls) {
  // The text is compared exactly, so leaving out a key or writing an unset value as anything but
  // null fails here. An empty list is written as [], not null, which matters on the way back: the
  // reader refuses null for words.
  EXPECT_EQ(to_json(SearchFilters{}).dump(),
            R"({"account":null,"after":null,"before":null,"folder":null,"from":[],"has_attachment":false,)"
            R"("include_bin":false,"similar":[],"starred":false,"to":[],"unread":false,"with":[],"words":[]})");
}

TEST(SearchFiltersJson, RoundTrips) {
  // All thirteen fields get a value other than their default, so a field forgotten by the writer
  // or the reader shows up as a difference.
  SearchFilters f;
  f.words = {"a \"b\"", "ü"};
  f.similar = {"car", "auto"};
  f.from = {"ann"};
  f.to = {"bob"};
  f.with = {"eve"};
  f.after = -5;
  // The largest 64-bit value has no exact double, so it would come back changed if the number took
  // a detour through floating point.
  f.before = INT64_MAX;
  f.has_attachment = f.unread = f.starred = f.include_bin = true;
  f.folder = "trash";
  f.account = 7;
  const auto back = search::filters_from_json(to_json(f));
  // Stops the test on a refusal, since the next line dereferences the result.
  ASSERT_TRUE(back) << back.error().debug();
  EXPECT_EQ(*back, f);
}

// A record can come as an object or as an array whose elements stand for the fields by position.
// Missing fields keep their defaults in both forms and unknown keys of an object are skipped, but
// a value of the wrong type refuses the whole record.
TEST(SearchFiltersJson, ReadsOnlyRecordsThatFit) {
  SearchFilters array_form;
  array_form.words = {"a"};
  array_form.after = 1;
  // Copied from array_form once words and after are set, so the full-length row differs from the
  // short one only in the account, its thirteenth element.
  SearchFilters all_thirteen = array_form;
  all_thirteen.account = 3;
  SearchFilters skipped_unknown;
  skipped_unknown.unread = true;

  struct Case {
    const char* json;
    std::optional<SearchFilters> want;  // none: refused with "Bad request."
  };
  // Six elements fill the five lists and after; the rest stay at their defaults, and a fourteenth
  // element is refused. Null is accepted for the four optional values but not for lists or flags.
  // Numbers are not converted: 5.0 is refused although it is whole, "5" because it is text, and
  // 9223372036854775808 because it is one above the largest signed 64-bit value.
  const Case cases[] = {
      {"{}", SearchFilters{}},
      {"[]", SearchFilters{}},
      {R"({"unread":true,"unknown":{"x":[1,null]}})", skipped_unknown},
      {R"({"after":null,"before":null,"folder":null,"account":null})", SearchFilters{}},
      {R"([["a"],[],[],[],[],1])", array_form},
      {R"([["a"],[],[],[],[],1,null,false,false,false,null,false,3])", all_thirteen},
      {R"([["a"],[],[],[],[],1,null,false,false,false,null,false,3,0])", std::nullopt},  // too long
      {R"({"words":null})", std::nullopt},
      {R"({"words":"a"})", std::nullopt},
      {R"({"words":["a",1]})", std::nullopt},
      {R"({"unread":1})", std::nullopt},
      {R"({"has_attachment":null})", std::nullopt},
      {R"({"after":5.0})", std::nullopt},
      {R"({"account":"5"})", std::nullopt},
      {R"({"account":9223372036854775808})", std::nullopt},
      {R"({"folder":3})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"null", std::nullopt},
      {"\"in:junk\"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The text of each row is valid JSON, so a refusal comes from filters_from_json and not from
    // the parser.
    const auto got = search::filters_from_json(nlohmann::json::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(got) << c.json;
      EXPECT_EQ(*got, *c.want) << c.json;
    } else {
      // Stops here if the record was accepted, because there would be no error to read in the next
      // line.
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error(), CoreError::bad_request()) << c.json;
    }
  }
  // A key named twice refuses the record where the text is read strictly.
  EXPECT_FALSE(rd::from_text<SearchFilters>(R"({"words":["a"],"words":["b"]})"));
  // The same shape with two different keys is accepted, which shows that the refusal above is due
  // to the repeated name.
  EXPECT_TRUE(rd::from_text<SearchFilters>(R"({"words":["a"],"similar":["b"]})"));
}

// ---------------------------------------------------------------- full-text query

TEST(IndexTerm, PrefixTermsAndPhrases) {
  // A term with white space between its words becomes a phrase in quotes, matched as it stands.
  // Any other term gets an asterisk after its closing quote, which makes it a prefix. A quote
  // inside the term is doubled so that it can't end the string early: a"b becomes "a""b"*.
  const std::pair<const char*, const char*> cases[] = {
      {"invoice", "\"invoice\"*"},
      {"board meeting", "\"board meeting\""},
      {" word\t", "\" word\t\"*"},                  // white space only at the ends: still a prefix term
      {"a\"b", "\"a\"\"b\"*"},                      // quotes doubled
      {"say \"hi\"", "\"say \"\"hi\"\"\""},          // a phrase with quotes
      {"\") OR \"x", "\"\"\") OR \"\"x\""},          // cannot break out of its string
      {"caf\u00e9\u00a0bar", "\"caf\u00e9\u00a0bar\""},  // Unicode white space makes a phrase
      {"", "\"\"*"},
  };
  for (const auto& [term, want] : cases) EXPECT_EQ(search::index_term(term), want) << term;
}

// Words are joined with AND, while the similar terms form one group joined with OR. The
// parentheses keep the OR inside the group, so that a similar term can't stand in for a required
// word.
TEST(IndexQuery, JoinsTermsAndSimilarGroup) {
  struct Case {
    Strings words;
    Strings similar;
    std::optional<std::string> want;
  };
  // Entries without a letter or digit are dropped before joining, so no dangling AND or empty
  // group is left behind. With {"-", "invoice", "!!"} and {"..."} only "invoice"* remains. When
  // nothing remains there is no query at all, which a caller must tell apart from an empty string.
  const Case cases[] = {
      {{"invoice", "board meeting"}, {"car", "auto"},
       R"("invoice"* AND "board meeting" AND ("car"* OR "auto"*))"},
      {{}, {"car", "auto"}, R"(("car"* OR "auto"*))"},
      {{"-", "invoice", "!!"}, {"..."}, R"("invoice"*)"},  // punctuation-only entries are dropped
      {{"board meeting"}, {}, R"("board meeting")"},      // a phrase gets no asterisk
      {{"-"}, {"?"}, std::nullopt},
      {{}, {}, std::nullopt},
      {{"42"}, {}, R"("42"*)"},
  };
  for (const Case& c : cases) {
    SearchFilters f;
    f.words = c.words;
    f.similar = c.similar;
    EXPECT_EQ(search::index_query(f), c.want);
  }
  // A phrase typed in quotes through the search language: one word stays a prefix term.
  EXPECT_EQ(search::index_query(search::parse_plain("\"budget\" \"board meeting\"")),
            R"("budget"* AND "board meeting")");
}

// ---------------------------------------------------------------- folding and words

TEST(Fold, LowerCasesAndDropsAccents) {
  // Folding works character by character: lower case, then decomposition with the combining marks
  // dropped, then a table for letters that don't decompose. The table gives one letter for each
  // character, so Æ becomes a and the seven characters of the "dhiilos" row become seven letters,
  // with ĳ giving i and œ giving o.
  const std::pair<const char*, const char*> cases[] = {
      {"Caf\u00e9", "cafe"},
      {"\u00c6r\u00f8sk\u00f8bing", "aroskobing"},        // Æ and ø have no decomposition
      {"Stra\u00dfe", "stra\u00dfe"},                      // ß stays
      {"\u0130stanbul", "istanbul"},                       // İ decomposes, its dot falls
      {"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1", "\u03b5\u03bb\u03bb\u03b1\u03b4\u03b1"},  // Ελλάδα
      {"\u0419", "\u0438"},                                // Й becomes и
      {"\u0141\u00f3d\u017a", "lodz"},                     // Ł from the table, ó and ź decompose
      {"\u0110\u0127\u0131\u0133\u0142\u0153\u017f", "dhiilos"},
      {"\u00d7\u00f7\u00de\u00fe", "\u00d7\u00f7\u00fe\u00fe"},  // ×, ÷, Þ, þ stay (Þ lower-cased)
      {"\u1eb7 \u1e9e", "a \u00df"},                       // ặ decomposes; ẞ only lower-cases
      {"\u6771\u4eac \ud55c\uad6d", "\u6771\u4eac \ud55c\uad6d"},  // CJK and Hangul syllables kept whole
      {"\uff21\ufb01", "\uff41\ufb01"},                    // fullwidth A lower-cased, ligature kept
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},        // each character alone: no final sigma
      {"e\u0301", "e"},                                    // a loose combining mark falls
      {"Q3-Plan!", "q3-plan!"},
      {"\xff", "\xef\xbf\xbd"},                             // ill-formed bytes read as U+FFFD
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(search::fold(in), want) << in;
}

TEST(HasLetters, LettersAndNumbersOnly) {
  // A superscript two counts as a number, an underscore does not, and ill-formed bytes count as
  // neither letter nor number. One letter anywhere is enough, as in " _ a".
  const std::pair<const char*, bool> cases[] = {
      {"", false}, {"-", false}, {"...!? ()\"", false}, {"42", true}, {"\u00e9", true},
      {"\u6771", true}, {"\u00b2", true}, {" _ a", true}, {"\xff\xfe", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(search::has_letters(in), want) << in;
}

// Words keep their case and accents, so folding is a separate step. The é belongs to its word and
// the long dash ends it; text without letters or digits gives an empty list rather than one empty
// word.
TEST(WordsOf, RunsOfLettersAndDigits) {
  EXPECT_EQ(search::words_of("re: Q3-plan!"), (std::vector<std::string_view>{"re", "Q3", "plan"}));
  EXPECT_EQ(search::words_of("--"), std::vector<std::string_view>{});
  EXPECT_EQ(search::words_of("caf\u00e9\u2014bar"), (std::vector<std::string_view>{"caf\u00e9", "bar"}));
}

TEST(HasRun, WholeAndPrefixWindows) {
  // Already lower-case, as are the terms below, so the rows test only where a run may start and
  // end.
  const std::vector<std::string_view> words{"quarterly", "report", "for", "q3"};
  struct Case {
    const char* term;
    bool whole;
    bool want;
  };
  // The term is split into words, which must stand next to each other and in order. With whole
  // false only the last of them may be a prefix: "report fo" fits "report for", but "repo for"
  // fails at its first word. A term without words fits anywhere, while five words can't fit into a
  // list of four.
  const Case cases[] = {
      {"quart", false, true},       {"quart", true, false},       {"port", false, false},
      {"report for", true, true},   {"report fo", false, true},   {"repo for", false, false},
      {"for q3", true, true},       {"q3 for", false, false},     {"", true, true},
      {"--", false, true},          {"quarterly report for q3 x", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(search::has_run(words, c.term, c.whole), c.want) << c.term;
  // With no words to look at, a real term is not found, and the search must not run past the empty
  // list.
  EXPECT_FALSE(search::has_run({}, "a", false));
}

// Each term with letters must be found in the subject, the people or the body, but different terms
// may be found in different places: "quart" in the subject and "budget" in the body. Terms and
// texts are folded first, so CAFÉ finds cafe. Chinese and Japanese terms are looked for as plain
// substrings, because these scripts put no spaces between words.
TEST(MatchesExactly, WholeWordRunsAndCjkSubstrings) {
  struct Case {
    Strings terms;
    const char* subject;
    const char* body;
    bool want;
  };
  const Case cases[] = {
      {{"quart"}, "Quarterly report", "", true},
      {{"port"}, "Quarterly report", "", false},
      {{"cafe"}, "Lunch at the Caf\u00e9", "", true},
      {{"CAF\u00c9"}, "lunch at the cafe", "", true},
      {{"  quarterly rep "}, "Quarterly report", "", true},
      {{"report quarterly"}, "Quarterly report", "", false},
      {{"quart", "budget"}, "Quarterly report", "the budget is ready", true},
      {{"quart", "missing"}, "Quarterly report", "the budget is ready", false},
      {{"\u6771\u4eac"}, "", "\u6771\u4eac\u90fd\u306e\u4f1a\u8b70", true},  // 東京 inside 東京都
      {{"\u4eac\u90fd"}, "", "\u6771\u4eac\u90fd", true},                  // anywhere inside
      {{"\u30c6\u30b9\u30c8"}, "\u30c6\u30b9\u30c8\u3067\u3059", "", true},  // Katakana
      {{"\u5927\u962a"}, "", "\u6771\u4eac\u90fd", false},
      {{"-", "?!"}, "anything", "", true},  // terms without letters are ignored
      {{}, "", "", true},
      {{"ann"}, "", "", true},    // the people text is searched too
      {{"bob"}, "", "", false},
  };
  for (const Case& c : cases) {
    // The people text is the same in each row, which is why "ann" is found with an empty subject
    // and body. The message checks for an empty list first, since front() on one is undefined.
    EXPECT_EQ(search::matches_exactly(c.terms, c.subject, "Ann Lee <ann@example.com>", c.body), c.want)
        << (c.terms.empty() ? "" : c.terms.front()) << " in " << c.subject << " / " << c.body;
  }
}

TEST(IsNamed, WholeWordsOfTheName) {
  struct Case {
    const char* asked;
    bool want;
  };
  // The name is read as the words anna and lee, without regard to case or accents. A run of whole
  // words must fit, so "ann" and "anna le" fail, and so does the reversed "lee anna". Text without
  // any word names nobody, although has_run accepts an empty term.
  const Case cases[] = {
      {"", false}, {"--", false}, {"ann", false}, {"anna lee", true}, {"lee", true},
      {" ANNA ", true}, {"\u00c1nna", true}, {"lee anna", false}, {"anna le", false},
  };
  for (const Case& c : cases) EXPECT_EQ(search::is_named(c.asked, "Anna", "Lee"), c.want) << c.asked;
}

}  // namespace
}  // namespace velmio
