// Search language, filters and the shared text-matching rules; see search.h.
#include "search/search.h"
#include "base/ascii.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include "base/text.h"
#include "base/utf8.h"

namespace velmio {

namespace {

using utf8::next_char;

// ---------------------------------------------------------------- folding

// The Latin letters that have no canonical decomposition but must still fold to a plain letter
// (Æ, Ø, Đ, Ł, ı, the ligatures Ĳ and Œ, long s...). Every other character of these ranges either
// decomposes or stays as it is (×, ÷, Þ, ß).
char32_t plain_letter(char32_t c) {
  // Callers pass a single character that is already free of its accent or never had a
  // decomposition. Anything outside U+00C0 to U+017F comes back unchanged, plain ASCII letters
  // included.
  if (c < 0xC0 || c > 0x17F) return c;
  if (c >= 0xC0 && c <= 0xFF) {
    const char32_t lower = (c >= 0xE0) ? c - 0x20 : c;  // fold both halves onto the upper table
    // The lower half is moved down by 0x20, so é (0xE9) is looked up as 0xC9 and gives e. ÿ (0xFF)
    // lands on 0xDF, the code of ß, which is why ß is tested on c and not on the shifted value: ÿ
    // must go on to the y at the end.
    if (lower == 0xD7 || lower == 0xDE || c == 0xDF) return c;  // ×, ÷, Þ, þ, ß stay
    if (lower <= 0xC6) return U'a';
    if (lower == 0xC7) return U'c';
    if (lower <= 0xCB) return U'e';
    if (lower <= 0xCF) return U'i';
    if (lower == 0xD0) return U'd';
    if (lower == 0xD1) return U'n';
    if (lower <= 0xD8) return U'o';
    if (lower <= 0xDC) return U'u';
    return U'y';  // Ý, ý, ÿ
  }
  struct Range {
    char32_t last;
    char32_t letter;
  };
  // Each entry gives the last code of a run and the run starts after the entry before it, so the
  // entries must stay in ascending order. The first one not below c wins: ł (0x142) passes 0x138
  // and stops at 0x142, giving l.
  static constexpr Range ranges[] = {
      {0x105, U'a'}, {0x10D, U'c'}, {0x111, U'd'}, {0x11B, U'e'}, {0x123, U'g'}, {0x127, U'h'},
      {0x133, U'i'}, {0x135, U'j'}, {0x138, U'k'}, {0x142, U'l'}, {0x14B, U'n'}, {0x153, U'o'},
      {0x159, U'r'}, {0x161, U's'}, {0x167, U't'}, {0x173, U'u'}, {0x175, U'w'}, {0x178, U'y'},
      {0x17E, U'z'}, {0x17F, U's'},
  };
  for (const Range& r : ranges) {
    if (c <= r.last) return r.letter;
  }
  return c;
}

// Simple lower case. The only character whose full lower case differs from its simple one
// unconditionally is U+0130, and folding always decomposes that one first, so the simple mapping
// gives the full result here.
void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(ascii::lower(static_cast<char>(c)));
    return;
  }
  utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

// Looked up once, on first use, and shared by all threads afterwards. ICU owns the instance, so it
// must not be closed. A failed lookup stays null for the life of the process, and fold_char then
// handles characters as if they had no decomposition.
const UNormalizer2* nfd() {
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFDInstance(&status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Appends the folded form of one character: decompose, drop the marks, map what is left to a plain
// letter, lower-case it. Both é as one character and e followed by U+0301 end as e, so the two
// spellings match each other. A lone mark below U+1100 appends nothing.
void fold_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    append_lower(out, c);
    return;
  }
  // From U+1100 on, only the block U+1E00 to U+1FFF (more accented Latin and Greek) is decomposed.
  // The rest is just lower-cased, so a Hangul syllable stays whole instead of falling apart into
  // its letters.
  if (c >= 0x1100 && !(c >= 0x1E00 && c <= 0x1FFF)) {
    append_lower(out, c);
    return;
  }
  UChar decomposed[32];
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = nfd();
  const std::int32_t length =
      n == nullptr ? -1 : unorm2_getDecomposition(n, static_cast<UChar32>(c), decomposed, 32, &status);
  // ICU answers a negative length for a character without a decomposition. A result too long for
  // the buffer sets an error status and takes the same way out.
  if (length < 0 || U_FAILURE(status)) {  // no decomposition: the character itself
    if (!is_mark(static_cast<UChar32>(c))) append_lower(out, plain_letter(c));
    return;
  }
  // U16_NEXT moves i on by one or two units, so the loop has no step of its own.
  for (std::int32_t i = 0; i < length;) {
    UChar32 part = 0;
    U16_NEXT(decomposed, i, length, part);
    if (is_mark(part)) continue;
    append_lower(out, plain_letter(static_cast<char32_t>(part)));
  }
}

// Kana and Han characters, which are written without spaces between words. Terms that start with
// one are looked for as substrings, since word boundaries say nothing about them. Hangul is not
// among the ranges.
bool is_cjk_start(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

// ---------------------------------------------------------------- the search language

void push_operator_or_word(SearchFilters& f, std::string_view token) {
  // Only the first colon splits, so the value may hold more of them: from:a:b asks for a:b.
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) {
    f.words.emplace_back(token);
    return;
  }
  const std::string keyword = text::lower(token.substr(0, colon));
  const std::string_view value = token.substr(colon + 1);
  // Quotes reach this point as part of the token, so from:"Ann Lee" gives the term Ann Lee. Each
  // such token adds a term, while a later in: replaces the folder of an earlier one.
  if ((keyword == "from" || keyword == "to") && !value.empty()) {
    std::string_view v = value;
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    (keyword == "from" ? f.from : f.to).emplace_back(v);
    return;
  }
  const std::string lowered = text::lower(value);
  if (keyword == "has" &&
      (lowered == "file" || lowered == "files" || lowered == "attachment" || lowered == "attachments")) {
    f.has_attachment = true;
    return;
  }
  if (keyword == "is" && lowered == "unread") {
    f.unread = true;
    return;
  }
  if (keyword == "is" && lowered == "starred") {
    f.starred = true;
    return;
  }
  if (keyword == "in" && !value.empty()) {
    // Other names are kept lower-cased and unchecked.
    if (lowered == "spam") f.folder = "junk";
    else if (lowered == "bin" || lowered == "deleted") f.folder = "trash";
    else f.folder = lowered;
    return;
  }
  // Whatever is no known operator is searched for as it was typed, colon included: re:hello,
  // has:time, or from: with nothing after it.
  f.words.emplace_back(token);
}

// The byte offset of the first non-white-space character at or after `at`.
std::size_t skip_white_space(std::string_view s, std::size_t at) {
  // Each character is read through a copy of the offset, so at stays on the first character that
  // is not white space.
  while (at < s.size()) {
    std::size_t next = at;
    if (!text::is_white_space(next_char(s, next))) break;
    at = next;
  }
  return at;
}

}  // namespace

// ---------------------------------------------------------------- JSON

nlohmann::json to_json(const SearchFilters& f) {
  // An unset value is written as null, so every key is present in the output.
  auto optional = [](const auto& value) -> nlohmann::json {
    if (!value) return nullptr;
    return *value;
  };
  nlohmann::json out = nlohmann::json::object();
  out["words"] = f.words;
  out["similar"] = f.similar;
  out["from"] = f.from;
  out["to"] = f.to;
  out["with"] = f.with;
  out["after"] = optional(f.after);
  out["before"] = optional(f.before);
  out["has_attachment"] = f.has_attachment;
  out["unread"] = f.unread;
  out["starred"] = f.starred;
  out["folder"] = optional(f.folder);
  out["include_bin"] = f.include_bin;
  out["account"] = optional(f.account);
  return out;
}

// The keys are the ones to_json writes; a filter added to one belongs in the other too, and the
// array size in the signature changes with it.
const std::array<rd::Field<SearchFilters>, 13>& record_fields(SearchFilters*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array<rd::Field<SearchFilters>, 13> fields{
      field<&SearchFilters::words>("words", P::Defaulted),
      field<&SearchFilters::similar>("similar", P::Defaulted),
      field<&SearchFilters::from>("from", P::Defaulted),
      field<&SearchFilters::to>("to", P::Defaulted),
      field<&SearchFilters::with>("with", P::Defaulted),
      field<&SearchFilters::after>("after", P::OptionalDefaulted),
      field<&SearchFilters::before>("before", P::OptionalDefaulted),
      field<&SearchFilters::has_attachment>("has_attachment", P::Defaulted),
      field<&SearchFilters::unread>("unread", P::Defaulted),
      field<&SearchFilters::starred>("starred", P::Defaulted),
      field<&SearchFilters::folder>("folder", P::OptionalDefaulted),
      field<&SearchFilters::include_bin>("include_bin", P::Defaulted),
      field<&SearchFilters::account>("account", P::OptionalDefaulted),
  };
  return fields;
}

namespace search {

// The reader's own error is dropped: whatever was wrong with the value, the caller gets the same
// bad request.
Result<SearchFilters> filters_from_json(const nlohmann::json& value) {
  auto filters = rd::from_value<SearchFilters>(value);
  if (!filters) return fail(CoreError::bad_request());
  return std::move(*filters);
}

// ---------------------------------------------------------------- parse_plain

SearchFilters parse_plain(std::string_view input) {
  SearchFilters f;
  const std::string_view s = text::trim(input);
  std::size_t at = 0;
  while (at < s.size()) {
    // A token that begins with a quote is taken literally and never read as an operator, so
    // "from:ann" in quotes is a word to search for. An unclosed quote takes the rest of the input.
    if (s[at] == '"') {  // a phrase, up to the next quote or the end
      const std::size_t close = s.find('"', at + 1);
      const std::size_t end = close == std::string_view::npos ? s.size() : close;
      f.words.emplace_back(s.substr(at + 1, end - at - 1));
      at = close == std::string_view::npos ? s.size() : close + 1;
    } else {  // up to white space outside quotes; quotes stay part of the token
      const std::size_t start = at;
      // White space inside quotes does not end the token, which keeps from:"Ann Lee" in one piece
      // for push_operator_or_word.
      bool quoted = false;
      while (at < s.size()) {
        std::size_t next = at;
        const char32_t c = next_char(s, next);
        if (!quoted && text::is_white_space(c)) break;
        if (c == U'"') quoted = !quoted;
        at = next;
      }
      push_operator_or_word(f, s.substr(start, at - start));
    }
    at = skip_white_space(s, at);
  }
  // Runs after the whole input is read, because the folder may be named anywhere in it. An unset
  // folder equals neither name and leaves the flag false.
  f.include_bin = f.folder == "junk" || f.folder == "trash";
  return f;
}

// ---------------------------------------------------------------- text matching

std::string fold(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t at = 0; at < input.size();) fold_char(out, next_char(input, at));
  return out;
}

// Digits count as well: 2024 passes, while !! does not. The matching and query code skips terms
// that fail here, as they hold no word to look for.
bool has_letters(std::string_view input) {
  for (std::size_t at = 0; at < input.size();) {
    if (text::is_alphabetic_or_numeric(next_char(input, at))) return true;
  }
  return false;
}

// The result points into the input, which must outlive it. Callers pass folded text; a combining
// mark left in would count as a separator and cut its word in two.
std::vector<std::string_view> words_of(std::string_view input) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t here = at;
    const bool letter = text::is_alphabetic_or_numeric(next_char(input, at));
    if (!letter && in_word) words.push_back(input.substr(start, here - start));
    if (letter && !in_word) start = here;
    in_word = letter;
  }
  if (in_word) words.push_back(input.substr(start));
  return words;
}

// Looks for the term's words next to each other and in order. All but the last must be equal; the
// last may be just the start of a word unless whole is set. Among the words annual, report, draft,
// the term "annual rep" is found without whole and not found with it. A term without words is
// always found, so callers test has_letters first.
bool has_run(std::span<const std::string_view> words, std::string_view term, bool whole) {
  const std::vector<std::string_view> wanted = words_of(term);
  if (wanted.empty()) return true;
  if (words.size() < wanted.size()) return false;
  const std::size_t last = wanted.size() - 1;
  for (std::size_t start = 0; start + wanted.size() <= words.size(); ++start) {
    bool match = true;
    for (std::size_t i = 0; i < last && match; ++i) match = words[start + i] == wanted[i];
    if (!match) continue;
    const std::string_view tail = words[start + last];
    if (whole ? tail == wanted[last] : tail.starts_with(wanted[last])) return true;
  }
  return false;
}

// Every term that holds a letter or digit must be found in the three texts; with no such term the
// answer is true.
bool matches_exactly(std::span<const std::string> terms, std::string_view first, std::string_view second,
                     std::string_view third) {
  std::string joined;
  joined.reserve(first.size() + second.size() + third.size() + 2);
  // The line breaks keep the end of one text from joining the start of the next into a word or
  // substring that neither holds.
  joined.append(first).append("\n").append(second).append("\n").append(third);
  const std::string folded = fold(joined);
  const std::vector<std::string_view> words = words_of(folded);
  for (const std::string& term : terms) {
    if (!has_letters(term)) continue;
    const std::string wanted = fold(text::trim(term));
    std::size_t at = 0;
    // words_of sees an unspaced run such as 東京都 as one word, and has_run would only find terms at
    // its start. The substring search also finds 京都 in it.
    if (!wanted.empty() && is_cjk_start(next_char(wanted, at))) {
      if (folded.find(wanted) == std::string::npos) return false;
      continue;
    }
    if (!has_run(words, wanted, false)) return false;
  }
  return true;
}

// Whole words only: "ann" names Ann Lee but not Anna Lee. The parts are joined by a space, so "ann
// lee" may run across both.
bool is_named(std::string_view asked, std::string_view first_part, std::string_view second_part) {
  if (!has_letters(asked)) return false;
  std::string name;
  name.append(first_part).append(" ").append(second_part);
  const std::string folded = fold(name);
  const std::vector<std::string_view> words = words_of(folded);
  return has_run(words, fold(text::trim(asked)), true);
}

// ---------------------------------------------------------------- full-text query

std::string index_term(std::string_view term) {
  // Quoting makes the term plain text to the query, and a quote inside it is doubled so it does
  // not end the string early. A single word gets a star and matches as a prefix, invoice becoming
  // "invoice"*, while a term with white space inside stays an exact phrase.
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  const std::string_view trimmed = text::trim(term);
  bool phrase = false;
  for (std::size_t at = 0; at < trimmed.size() && !phrase;) phrase = text::is_white_space(next_char(trimmed, at));
  if (!phrase) out.push_back('*');
  return out;
}

namespace {

// The prefix form of every term, phrases included: the exact check lets a phrase's last word go on.
std::string prefix_term(std::string_view term) {
  // The last character is either the star or the closing quote that index_term added, never one
  // from the term itself, so this test cannot be misled by a term ending in a star.
  std::string out = index_term(term);
  if (out.back() != '*') out.push_back('*');
  return out;
}

// All words are required, and at least one of the similar terms if there are any. Words {invoice}
// with similar {bill, receipt} give "invoice"* AND ("bill"* OR "receipt"*). No usable term gives
// no query rather than an empty one.
template <class Term>
std::optional<std::string> query_of(const SearchFilters& filters, Term&& term) {
  std::vector<std::string> parts;
  for (const std::string& word : filters.words) {
    if (has_letters(word)) parts.push_back(term(word));
  }
  std::string alternatives;
  for (const std::string& word : filters.similar) {
    if (!has_letters(word)) continue;
    alternatives.append(alternatives.empty() ? "(" : " OR ").append(term(word));
  }
  if (!alternatives.empty()) parts.push_back(alternatives + ")");
  if (parts.empty()) return std::nullopt;
  std::string query = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) query.append(" AND ").append(parts[i]);
  return query;
}

// Whether any term holding a letter satisfies `test` on its folded, trimmed form.
template <class Test>
bool any_term(const SearchFilters& filters, Test&& test) {
  for (const auto* list : {&filters.words, &filters.similar}) {
    for (const std::string& term : *list) {
      if (has_letters(term) && test(fold(text::trim(term)))) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> index_query(const SearchFilters& filters) { return query_of(filters, index_term); }

std::optional<std::string> own_words_query(const SearchFilters& filters) {
  // One such term in either list is enough to give up the query, since matches_exactly accepts it
  // in the middle of a word and a prefix term cannot express that. The empty answer therefore
  // means either this or that there is nothing to search for.
  const bool substring = any_term(filters, [](const std::string& folded) {
    std::size_t at = 0;
    return !folded.empty() && is_cjk_start(next_char(folded, at));
  });
  if (substring) return std::nullopt;
  return query_of(filters, prefix_term);
}

// True when no term folds to more than one word, which includes having no terms. Punctuation
// splits too, so e-mail counts as two words and makes it false.
bool own_words_alone(const SearchFilters& filters) {
  return !any_term(filters, [](const std::string& folded) { return words_of(folded).size() > 1; });
}

}  // namespace search
}  // namespace velmio
