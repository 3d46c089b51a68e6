// The HTML tokenizer; see html_tokenizer.h.
//
// Design: each state of the standard's tokenization section is one case of `step`, named as the
// standard names it, and reads the byte at `pos` (or the end of the input). A case either consumes
// it or leaves it for the next state (the standard's "reconsume"). Runs of ordinary bytes in the
// text, comment and attribute states are taken in one go up to the next byte that matters there.
// The only states that look ahead are the markup declaration ("--", "DOCTYPE", "[CDATA["), the
// keyword after a doctype's name ("PUBLIC", "SYSTEM") and the named character reference (the
// longest name in the table): when the input fed so far ends before they can decide, `step` stops
// and the same state runs again on the next feed, so feeding in pieces never changes a token.
#include "parse/html_tokenizer.h"

#include "base/utf8.h"
#include "parse/html_entities_internal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <utility>

namespace velmio::parse {

namespace {

constexpr int kEnd = -1;  // the end of the input, in place of a byte
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A start tag with more attributes than this checks for repeated names in a set: a hostile tag
// with a hundred thousand attributes must not cost a comparison of every pair.
constexpr std::size_t kLinearNameCheck = 16;

enum class State : std::uint8_t {
  Data, Rcdata, Rawtext, ScriptData, Plaintext,
  TagOpen, EndTagOpen, TagName,
  RcdataLessThan, RcdataEndTagOpen, RcdataEndTagName,
  RawtextLessThan, RawtextEndTagOpen, RawtextEndTagName,
  ScriptDataLessThan, ScriptDataEndTagOpen, ScriptDataEndTagName,
  ScriptDataEscapeStart, ScriptDataEscapeStartDash,
  ScriptDataEscaped, ScriptDataEscapedDash, ScriptDataEscapedDashDash,
  ScriptDataEscapedLessThan, ScriptDataEscapedEndTagOpen, ScriptDataEscapedEndTagName,
  ScriptDataDoubleEscapeStart, ScriptDataDoubleEscaped, ScriptDataDoubleEscapedDash,
  ScriptDataDoubleEscapedDashDash, ScriptDataDoubleEscapedLessThan, ScriptDataDoubleEscapeEnd,
  BeforeAttributeName, AttributeName, AfterAttributeName, BeforeAttributeValue,
  AttributeValueDoubleQuoted, AttributeValueSingleQuoted, AttributeValueUnquoted,
  AfterAttributeValueQuoted, SelfClosingStartTag,
  BogusComment, MarkupDeclarationOpen,
  CommentStart, CommentStartDash, Comment, CommentLessThan, CommentLessThanBang,
  CommentLessThanBangDash, CommentLessThanBangDashDash, CommentEndDash, CommentEnd, CommentEndBang,
  Doctype, BeforeDoctypeName, DoctypeName, AfterDoctypeName,
  AfterDoctypePublicKeyword, BeforeDoctypePublicIdentifier,
  DoctypePublicIdentifierDoubleQuoted, DoctypePublicIdentifierSingleQuoted, AfterDoctypePublicIdentifier,
  BetweenDoctypePublicAndSystemIdentifiers, AfterDoctypeSystemKeyword, BeforeDoctypeSystemIdentifier,
  DoctypeSystemIdentifierDoubleQuoted, DoctypeSystemIdentifierSingleQuoted, AfterDoctypeSystemIdentifier,
  BogusDoctype,
  CharacterReference, NamedCharacterReference, AmbiguousAmpersand, NumericCharacterReference,
  HexadecimalCharacterReferenceStart, DecimalCharacterReferenceStart,
  HexadecimalCharacterReference, DecimalCharacterReference,
};

// ASCII classes of the standard (its "ASCII whitespace" of the tokenizer leaves out CR, which
// preprocessing has already turned into LF).
bool is_space(int c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_alpha(int c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lowered(int c) { return static_cast<char>(is_upper(c) ? c + ('a' - 'A') : c); }

// The bytes that end a run of ordinary input in a state.
struct Stops {
  std::array<bool, 256> at{};
};
constexpr Stops stops_of(std::string_view bytes) {
  Stops s;
  for (char c : bytes) s.at[static_cast<unsigned char>(c)] = true;
  return s;
}
using namespace std::string_view_literals;
constexpr Stops kDataStops = stops_of("<&"sv);  // a NUL here is kept for the receiver
constexpr Stops kRcdataStops = stops_of("<&\0"sv);
constexpr Stops kRawtextStops = stops_of("<\0"sv);
constexpr Stops kPlaintextStops = stops_of("\0"sv);
constexpr Stops kEscapedStops = stops_of("-<\0"sv);
constexpr Stops kTagNameStops = stops_of("\t\n\f />\0"sv);
constexpr Stops kAttributeNameStops = stops_of("\t\n\f />=\0"sv);
constexpr Stops kDoubleQuotedStops = stops_of("\"&\0"sv);
constexpr Stops kSingleQuotedStops = stops_of("'&\0"sv);
constexpr Stops kUnquotedStops = stops_of("\t\n\f &>\0"sv);
constexpr Stops kBogusCommentStops = stops_of(">\0"sv);
constexpr Stops kCommentStops = stops_of("<-\0"sv);

// Numeric references to 0x80-0x9F name the windows-1252 characters there, as old pages meant
// them; 0 means the code stays as it is.
constexpr std::array<char32_t, 32> kC1Replacements = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool is_attribute_value(State s) {
  return s == State::AttributeValueDoubleQuoted || s == State::AttributeValueSingleQuoted ||
         s == State::AttributeValueUnquoted;
}

using html_entities::NamedReference;

struct NameMatch {
  const NamedReference* reference = nullptr;  // the longest name the text starts with
  bool decided = true;                        // false: more input could match a longer name
};

// The longest name of the table that `text` starts with. Names in [lo, hi) share the first `i`
// characters; being sorted, the one of exactly that length (if any) comes first and the rest are
// ordered by their character `i`, so each character narrows the range with two binary searches.
NameMatch longest_name(std::string_view text, bool input_ended) {
  const NamedReference* lo = std::begin(html_entities::kNamedReferences);
  const NamedReference* hi = std::end(html_entities::kNamedReferences);
  NameMatch match;
  for (std::size_t i = 0;; ++i) {
    if (i == text.size()) {
      match.decided = input_ended;
      return match;
    }
    const auto key = [i](const NamedReference& r) {
      return r.name.size() > i ? static_cast<int>(static_cast<unsigned char>(r.name[i])) : -1;
    };
    const int c = static_cast<unsigned char>(text[i]);
    lo = std::lower_bound(lo, hi, c, [&](const NamedReference& r, int v) { return key(r) < v; });
    hi = std::upper_bound(lo, hi, c, [&](int v, const NamedReference& r) { return v < key(r); });
    if (lo == hi) return match;
    if (lo->name.size() == i + 1) match.reference = lo;
  }
}

}  // namespace

struct HtmlTokenizer::Machine {
  explicit Machine(HtmlTokenReceiver& r) : receiver(r) {}

  HtmlTokenReceiver& receiver;

  std::string input;  // preprocessed input not yet consumed before `pos`
  std::size_t pos = 0;
  bool ended = false;        // finish() was called
  bool done = false;         // the end-of-file token went out
  bool bom_checked = false;  // the first three bytes were looked at
  bool after_cr = false;     // the last byte fed was CR: a LF starting the next feed belongs to it

  State state = State::Data;
  State return_state = State::Data;  // where a character reference goes back to

  std::string text;  // characters not yet handed over
  HtmlStartTag tag;  // the tag being built, start or end
  bool is_end_tag = false;
  HtmlAttribute attribute;  // the attribute being built, added to `tag` when it ends
  bool in_attribute = false;
  std::unordered_set<std::string> names;  // the names in tag.attributes, once they are many
  std::string last_start_tag;             // for the "appropriate end tag" of the text states
  std::string buffer;                     // the standard's temporary buffer
  std::string comment;
  HtmlDoctype doctype;
  std::uint32_t code = 0;  // a numeric reference's value, held at 0x110000 once above U+10FFFF

  void feed(std::string_view bytes);
  void run();
  bool step();

  int current() const { return pos < input.size() ? static_cast<unsigned char>(input[pos]) : kEnd; }
  std::size_t available() const { return input.size() - pos; }
  bool input_at(std::string_view word, bool any_case) const {
    if (available() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = input[pos + i];
      if ((any_case ? lowered(c) : c) != word[i]) return false;
    }
    return true;
  }
  void consume_to(State next) {
    ++pos;
    state = next;
  }
  void take_run(const Stops& stops, std::string& out) {
    std::size_t end = pos;
    while (end < input.size() && !stops.at[static_cast<unsigned char>(input[end])]) ++end;
    out.append(input, pos, end - pos);
    pos = end;
  }
  void take_lowered_run(const Stops& stops, std::string& out) {
    for (; pos < input.size() && !stops.at[static_cast<unsigned char>(input[pos])]; ++pos) out += lowered(input[pos]);
  }

  void flush_text() {
    if (text.empty()) return;
    receiver.characters(text);
    text.clear();
  }
  void emit_end() {
    flush_text();
    done = true;
  }

  void new_tag(bool end) {
    tag.name.clear();
    tag.attributes.clear();
    tag.self_closing = false;
    is_end_tag = end;
    in_attribute = false;
    names.clear();
  }
  void start_attribute() {
    add_attribute();
    attribute.name.clear();
    attribute.value.clear();
    in_attribute = true;
  }
  // The standard drops an attribute whose name the tag already has when its name ends; adding it
  // when it ends as a whole drops the same ones, since the first of a name always stays.
  void add_attribute() {
    if (!in_attribute) return;
    in_attribute = false;
    if (is_end_tag) return;
    bool repeated = false;
    if (tag.attributes.size() < kLinearNameCheck) {
      repeated = std::any_of(tag.attributes.begin(), tag.attributes.end(),
                             [&](const HtmlAttribute& a) { return a.name == attribute.name; });
    } else {
      if (names.empty()) {
        for (const HtmlAttribute& a : tag.attributes) names.insert(a.name);
      }
      repeated = !names.insert(attribute.name).second;
    }
    if (!repeated) tag.attributes.push_back(std::move(attribute));
  }
  // The caller has set the state to Data; a start tag's receiver may switch it.
  void emit_tag() {
    add_attribute();
    flush_text();
    if (is_end_tag) {
      receiver.end_tag(tag.name);
      return;
    }
    last_start_tag = tag.name;
    switch (receiver.start_tag(tag)) {
      case AfterStartTag::Continue: break;
      case AfterStartTag::Rcdata: state = State::Rcdata; break;
      case AfterStartTag::Rawtext: state = State::Rawtext; break;
      case AfterStartTag::ScriptData: state = State::ScriptData; break;
      case AfterStartTag::Plaintext: state = State::Plaintext; break;
    }
  }
  void emit_comment() {
    flush_text();
    receiver.comment(comment);
  }
  void new_doctype() { doctype = HtmlDoctype{}; }
  void emit_doctype(bool force_quirks) {
    if (force_quirks) doctype.force_quirks = true;
    flush_text();
    receiver.doctype(doctype);
  }
  // Where a doctype's quoted identifier collects, by state.
  std::string& identifier() {
    const bool is_public = state == State::DoctypePublicIdentifierDoubleQuoted ||
                           state == State::DoctypePublicIdentifierSingleQuoted;
    return is_public ? *doctype.public_id : *doctype.system_id;
  }

  // ---- character references
  std::string& reference_target() { return is_attribute_value(return_state) ? attribute.value : text; }
  void begin_reference(State back_to) {
    ++pos;  // the "&"
    return_state = back_to;
    buffer.assign(1, '&');
    state = State::CharacterReference;
  }
  // The standard's "flush code points consumed as a character reference".
  void flush_reference() { reference_target() += buffer; }
  void end_numeric_reference() {
    char32_t c = code;
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      c = utf8::kReplacement;
    } else if (c >= 0x80 && c <= 0x9F && kC1Replacements[c - 0x80] != 0) {
      c = kC1Replacements[c - 0x80];
    }
    utf8::append(reference_target(), c);
    state = return_state;
  }
  void add_digit(int value, std::uint32_t base) { code = std::min<std::uint32_t>(code * base + value, 0x110000); }

  // The *EndTagName states of RCDATA, RAWTEXT and script data: a "</name" that ends the text only
  // when it names the start tag that began it; anything else is text after all.
  void end_tag_name(int c, State text_state) {
    const bool appropriate = (is_space(c) || c == '/' || c == '>') && tag.name == last_start_tag;
    if (appropriate && is_space(c)) return consume_to(State::BeforeAttributeName);
    if (appropriate && c == '/') return consume_to(State::SelfClosingStartTag);
    if (appropriate) {
      consume_to(State::Data);
      return emit_tag();
    }
    if (is_alpha(c)) {
      ++pos;
      tag.name += lowered(c);
      buffer += static_cast<char>(c);
      return;
    }
    text += "</";
    text += buffer;
    state = text_state;
  }
};

void HtmlTokenizer::Machine::feed(std::string_view bytes) {
  assert(!ended && "HTML fed after its end");
  if (pos > 0) {
    input.erase(0, pos);
    pos = 0;
  }
  // Newlines are normalised as the standard's input preprocessing says: CR LF and a lone CR
  // become LF.
  std::size_t i = 0;
  if (after_cr && !bytes.empty()) {
    after_cr = false;
    if (bytes[0] == '\n') i = 1;
  }
  while (i < bytes.size()) {
    const std::size_t cr = bytes.find('\r', i);
    if (cr == std::string_view::npos) {
      input.append(bytes.substr(i));
      break;
    }
    input.append(bytes.substr(i, cr - i));
    input += '\n';
    if (cr + 1 == bytes.size()) {
      after_cr = true;
      break;
    }
    i = cr + (bytes[cr + 1] == '\n' ? 2 : 1);
  }
  run();
}

void HtmlTokenizer::Machine::run() {
  if (!bom_checked) {
    if (available() < kByteOrderMark.size() && !ended) return;
    bom_checked = true;
    if (input_at(kByteOrderMark, false)) pos += kByteOrderMark.size();
  }
  while (!done) {
    if (pos >= input.size() && !ended) return;
    if (!step()) return;
  }
}

// One state's reaction to the current byte. False when it must see more input first.
bool HtmlTokenizer::Machine::step() {
  const int c = current();
  switch (state) {
    // ---- text
    case State::Data:
      if (c == '&') begin_reference(State::Data);
      else if (c == '<') consume_to(State::TagOpen);
      else if (c == kEnd) emit_end();
      else take_run(kDataStops, text);
      break;
    case State::Rcdata:
      if (c == '&') begin_reference(State::Rcdata);
      else if (c == '<') consume_to(State::RcdataLessThan);
      else if (c == 0) ++pos, text += kReplacement;
      else if (c == kEnd) emit_end();
      else take_run(kRcdataStops, text);
      break;
    case State::Rawtext:
    case State::ScriptData:
      if (c == '<') consume_to(state == State::Rawtext ? State::RawtextLessThan : State::ScriptDataLessThan);
      else if (c == 0) ++pos, text += kReplacement;
      else if (c == kEnd) emit_end();
      else take_run(kRawtextStops, text);
      break;
    case State::Plaintext:
      if (c == 0) ++pos, text += kReplacement;
      else if (c == kEnd) emit_end();
      else take_run(kPlaintextStops, text);
      break;

    // ---- tags
    case State::TagOpen:
      if (c == '!') consume_to(State::MarkupDeclarationOpen);
      else if (c == '/') consume_to(State::EndTagOpen);
      else if (is_alpha(c)) new_tag(false), state = State::TagName;
      else if (c == '?') comment.clear(), state = State::BogusComment;
      else if (c == kEnd) text += '<', emit_end();
      else text += '<', state = State::Data;
      break;
    case State::EndTagOpen:
      if (is_alpha(c)) new_tag(true), state = State::TagName;
      else if (c == '>') consume_to(State::Data);
      else if (c == kEnd) text += "</", emit_end();
      else comment.clear(), state = State::BogusComment;
      break;
    case State::TagName:
      if (is_space(c)) consume_to(State::BeforeAttributeName);
      else if (c == '/') consume_to(State::SelfClosingStartTag);
      else if (c == '>') consume_to(State::Data), emit_tag();
      else if (c == 0) ++pos, tag.name += kReplacement;
      else if (c == kEnd) emit_end();
      else take_lowered_run(kTagNameStops, tag.name);
      break;

    // ---- the end of RCDATA and RAWTEXT
    case State::RcdataLessThan:
    case State::RawtextLessThan: {
      const bool rcdata = state == State::RcdataLessThan;
      if (c == '/') buffer.clear(), consume_to(rcdata ? State::RcdataEndTagOpen : State::RawtextEndTagOpen);
      else text += '<', state = rcdata ? State::Rcdata : State::Rawtext;
      break;
    }
    case State::RcdataEndTagOpen:
    case State::RawtextEndTagOpen:
    case State::ScriptDataEndTagOpen:
    case State::ScriptDataEscapedEndTagOpen: {
      static constexpr std::pair<State, State> kNext[] = {
          {State::RcdataEndTagName, State::Rcdata},
          {State::RawtextEndTagName, State::Rawtext},
          {State::ScriptDataEndTagName, State::ScriptData},
          {State::ScriptDataEscapedEndTagName, State::ScriptDataEscaped}};
      const auto [name_state, text_state] = kNext[state == State::RcdataEndTagOpen    ? 0
                                                  : state == State::RawtextEndTagOpen ? 1
                                                  : state == State::ScriptDataEndTagOpen ? 2
                                                                                         : 3];
      if (is_alpha(c)) new_tag(true), state = name_state;
      else text += "</", state = text_state;
      break;
    }
    case State::RcdataEndTagName: end_tag_name(c, State::Rcdata); break;
    case State::RawtextEndTagName: end_tag_name(c, State::Rawtext); break;
    case State::ScriptDataEndTagName: end_tag_name(c, State::ScriptData); break;
    case State::ScriptDataEscapedEndTagName: end_tag_name(c, State::ScriptDataEscaped); break;

    // ---- script data, with "<!--" escapes in which "<script" nests once more
    case State::ScriptDataLessThan:
      if (c == '/') buffer.clear(), consume_to(State::ScriptDataEndTagOpen);
      else if (c == '!') text += "<!", consume_to(State::ScriptDataEscapeStart);
      else text += '<', state = State::ScriptData;
      break;
    case State::ScriptDataEscapeStart:
    case State::ScriptDataEscapeStartDash:
      if (c == '-') {
        text += '-';
        consume_to(state == State::ScriptDataEscapeStart ? State::ScriptDataEscapeStartDash
                                                         : State::ScriptDataEscapedDashDash);
      } else {
        state = State::ScriptData;
      }
      break;
    case State::ScriptDataEscaped:
    case State::ScriptDataDoubleEscaped: {
      const bool twice = state == State::ScriptDataDoubleEscaped;
      if (c == '-') text += '-', consume_to(twice ? State::ScriptDataDoubleEscapedDash : State::ScriptDataEscapedDash);
      else if (c == '<' && twice) text += '<', consume_to(State::ScriptDataDoubleEscapedLessThan);
      else if (c == '<') consume_to(State::ScriptDataEscapedLessThan);
      else if (c == 0) ++pos, text += kReplacement;
      else if (c == kEnd) emit_end();
      else take_run(kEscapedStops, text);
      break;
    }
    case State::ScriptDataEscapedDash:
    case State::ScriptDataEscapedDashDash:
    case State::ScriptDataDoubleEscapedDash:
    case State::ScriptDataDoubleEscapedDashDash: {
      const bool twice = state == State::ScriptDataDoubleEscapedDash || state == State::ScriptDataDoubleEscapedDashDash;
      const bool dash_dash = state == State::ScriptDataEscapedDashDash || state == State::ScriptDataDoubleEscapedDashDash;
      const State inside = twice ? State::ScriptDataDoubleEscaped : State::ScriptDataEscaped;
      if (c == '-') text += '-', consume_to(twice ? State::ScriptDataDoubleEscapedDashDash : State::ScriptDataEscapedDashDash);
      else if (c == '<' && twice) text += '<', consume_to(State::ScriptDataDoubleEscapedLessThan);
      else if (c == '<') consume_to(State::ScriptDataEscapedLessThan);
      else if (c == '>' && dash_dash) text += '>', consume_to(State::ScriptData);
      else if (c == 0) text += kReplacement, consume_to(inside);
      else if (c == kEnd) emit_end();
      else text += static_cast<char>(c), consume_to(inside);
      break;
    }
    case State::ScriptDataEscapedLessThan:
      if (c == '/') buffer.clear(), consume_to(State::ScriptDataEscapedEndTagOpen);
      else if (is_alpha(c)) buffer.clear(), text += '<', state = State::ScriptDataDoubleEscapeStart;
      else text += '<', state = State::ScriptDataEscaped;
      break;
    case State::ScriptDataDoubleEscapeStart:
    case State::ScriptDataDoubleEscapeEnd: {
      const bool start = state == State::ScriptDataDoubleEscapeStart;
      if (is_space(c) || c == '/' || c == '>') {
        text += static_cast<char>(c);
        const bool script = buffer == "script";
        consume_to(start == script ? State::ScriptDataDoubleEscaped : State::ScriptDataEscaped);
      } else if (is_alpha(c)) {
        ++pos;
        buffer += lowered(c);
        text += static_cast<char>(c);
      } else {
        state = start ? State::ScriptDataEscaped : State::ScriptDataDoubleEscaped;
      }
      break;
    }
    case State::ScriptDataDoubleEscapedLessThan:
      if (c == '/') buffer.clear(), text += '/', consume_to(State::ScriptDataDoubleEscapeEnd);
      else state = State::ScriptDataDoubleEscaped;
      break;

    // ---- attributes
    case State::BeforeAttributeName:
      if (is_space(c)) ++pos;
      else if (c == '/' || c == '>' || c == kEnd) state = State::AfterAttributeName;
      // The name starts as one character appended: GCC 12 at -O3 misreads assigning "=" as an
      // overlapping copy (-Wrestrict) once this is inlined.
      else if (c == '=') start_attribute(), attribute.name += '=', consume_to(State::AttributeName);
      else start_attribute(), state = State::AttributeName;
      break;
    case State::AttributeName:
      if (is_space(c) || c == '/' || c == '>' || c == kEnd) state = State::AfterAttributeName;
      else if (c == '=') consume_to(State::BeforeAttributeValue);
      else if (c == 0) ++pos, attribute.name += kReplacement;
      else take_lowered_run(kAttributeNameStops, attribute.name);
      break;
    case State::AfterAttributeName:
      if (is_space(c)) ++pos;
      else if (c == '/') consume_to(State::SelfClosingStartTag);
      else if (c == '=') consume_to(State::BeforeAttributeValue);
      else if (c == '>') consume_to(State::Data), emit_tag();
      else if (c == kEnd) emit_end();
      else start_attribute(), state = State::AttributeName;
      break;
    case State::BeforeAttributeValue:
      if (is_space(c)) ++pos;
      else if (c == '"') consume_to(State::AttributeValueDoubleQuoted);
      else if (c == '\'') consume_to(State::AttributeValueSingleQuoted);
      else if (c == '>') consume_to(State::Data), emit_tag();
      else state = State::AttributeValueUnquoted;
      break;
    case State::AttributeValueDoubleQuoted:
    case State::AttributeValueSingleQuoted: {
      const bool dq = state == State::AttributeValueDoubleQuoted;
      if (c == (dq ? '"' : '\'')) consume_to(State::AfterAttributeValueQuoted);
      else if (c == '&') begin_reference(state);
      else if (c == 0) ++pos, attribute.value += kReplacement;
      else if (c == kEnd) emit_end();
      else take_run(dq ? kDoubleQuotedStops : kSingleQuotedStops, attribute.value);
      break;
    }
    case State::AttributeValueUnquoted:
      if (is_space(c)) consume_to(State::BeforeAttributeName);
      else if (c == '&') begin_reference(State::AttributeValueUnquoted);
      else if (c == '>') consume_to(State::Data), emit_tag();
      else if (c == 0) ++pos, attribute.value += kReplacement;
      else if (c == kEnd) emit_end();
      else take_run(kUnquotedStops, attribute.value);
      break;
    case State::AfterAttributeValueQuoted:
      if (is_space(c)) consume_to(State::BeforeAttributeName);
      else if (c == '/') consume_to(State::SelfClosingStartTag);
      else if (c == '>') consume_to(State::Data), emit_tag();
      else if (c == kEnd) emit_end();
      else state = State::BeforeAttributeName;
      break;
    case State::SelfClosingStartTag:
      if (c == '>') tag.self_closing = true, consume_to(State::Data), emit_tag();
      else if (c == kEnd) emit_end();
      else state = State::BeforeAttributeName;
      break;

    // ---- comments
    case State::BogusComment:
      if (c == '>') consume_to(State::Data), emit_comment();
      else if (c == kEnd) emit_comment(), emit_end();
      else if (c == 0) ++pos, comment += kReplacement;
      else take_run(kBogusCommentStops, comment);
      break;
    case State::MarkupDeclarationOpen:
      if (available() < 7 && !ended) return false;  // "DOCTYPE" and "[CDATA[" are 7 bytes
      comment.clear();
      if (input_at("--", false)) pos += 2, state = State::CommentStart;
      else if (input_at("doctype", true)) pos += 7, state = State::Doctype;
      else if (input_at("[CDATA[", false)) pos += 7, comment = "[CDATA[", state = State::BogusComment;
      else state = State::BogusComment;
      break;
    case State::CommentStart:
      if (c == '-') consume_to(State::CommentStartDash);
      else if (c == '>') consume_to(State::Data), emit_comment();
      else state = State::Comment;
      break;
    case State::CommentStartDash:
    case State::CommentEndDash: {
      if (c == '-') consume_to(State::CommentEnd);
      else if (c == '>' && state == State::CommentStartDash) consume_to(State::Data), emit_comment();
      else if (c == kEnd) emit_comment(), emit_end();
      else comment += '-', state = State::Comment;
      break;
    }
    case State::Comment:
      if (c == '<') comment += '<', consume_to(State::CommentLessThan);
      else if (c == '-') consume_to(State::CommentEndDash);
      else if (c == 0) ++pos, comment += kReplacement;
      else if (c == kEnd) emit_comment(), emit_end();
      else take_run(kCommentStops, comment);
      break;
    case State::CommentLessThan:
      if (c == '!') comment += '!', consume_to(State::CommentLessThanBang);
      else if (c == '<') comment += '<', ++pos;
      else state = State::Comment;
      break;
    case State::CommentLessThanBang:
      if (c == '-') consume_to(State::CommentLessThanBangDash);
      else state = State::Comment;
      break;
    case State::CommentLessThanBangDash:
      if (c == '-') consume_to(State::CommentLessThanBangDashDash);
      else state = State::CommentEndDash;
      break;
    case State::CommentLessThanBangDashDash:
      state = State::CommentEnd;  // a nested "<!--" only reports an error
      break;
    case State::CommentEnd:
      if (c == '>') consume_to(State::Data), emit_comment();
      else if (c == '!') consume_to(State::CommentEndBang);
      else if (c == '-') comment += '-', ++pos;
      else if (c == kEnd) emit_comment(), emit_end();
      else comment += "--", state = State::Comment;
      break;
    case State::CommentEndBang:
      if (c == '-') comment += "--!", consume_to(State::CommentEndDash);
      else if (c == '>') consume_to(State::Data), emit_comment();
      else if (c == kEnd) emit_comment(), emit_end();
      else comment += "--!", state = State::Comment;
      break;

    // ---- doctypes
    case State::Doctype:
      if (is_space(c)) consume_to(State::BeforeDoctypeName);
      else if (c == kEnd) new_doctype(), emit_doctype(true), emit_end();
      else state = State::BeforeDoctypeName;
      break;
    case State::BeforeDoctypeName:
      if (is_space(c)) ++pos;
      else if (c == '>') new_doctype(), consume_to(State::Data), emit_doctype(true);
      else if (c == kEnd) new_doctype(), emit_doctype(true), emit_end();
      else new_doctype(), doctype.name.emplace(), state = State::DoctypeName;
      break;
    case State::DoctypeName:
      if (is_space(c)) consume_to(State::AfterDoctypeName);
      else if (c == '>') consume_to(State::Data), emit_doctype(false);
      else if (c == 0) ++pos, *doctype.name += kReplacement;
      else if (c == kEnd) emit_doctype(true), emit_end();
      else ++pos, *doctype.name += lowered(c);
      break;
    case State::AfterDoctypeName:
      if (is_space(c)) {
        ++pos;
      } else if (c == '>') {
        consume_to(State::Data), emit_doctype(false);
      } else if (c == kEnd) {
        emit_doctype(true), emit_end();
      } else {
        if (available() < 6 && !ended) return false;  // "PUBLIC" and "SYSTEM" are 6 bytes
        if (input_at("public", true)) pos += 6, state = State::AfterDoctypePublicKeyword;
        else if (input_at("system", true)) pos += 6, state = State::AfterDoctypeSystemKeyword;
        else doctype.force_quirks = true, state = State::BogusDoctype;
      }
      break;
    case State::AfterDoctypePublicKeyword:
    case State::BeforeDoctypePublicIdentifier:
    case State::AfterDoctypeSystemKeyword:
    case State::BeforeDoctypeSystemIdentifier: {
      const bool is_public = state == State::AfterDoctypePublicKeyword || state == State::BeforeDoctypePublicIdentifier;
      const bool keyword = state == State::AfterDoctypePublicKeyword || state == State::AfterDoctypeSystemKeyword;
      auto& id = is_public ? doctype.public_id : doctype.system_id;
      if (is_space(c) && keyword) consume_to(is_public ? State::BeforeDoctypePublicIdentifier : State::BeforeDoctypeSystemIdentifier);
      else if (is_space(c)) ++pos;
      else if (c == '"') id.emplace(), consume_to(is_public ? State::DoctypePublicIdentifierDoubleQuoted : State::DoctypeSystemIdentifierDoubleQuoted);
      else if (c == '\'') id.emplace(), consume_to(is_public ? State::DoctypePublicIdentifierSingleQuoted : State::DoctypeSystemIdentifierSingleQuoted);
      else if (c == '>') consume_to(State::Data), emit_doctype(true);
      else if (c == kEnd) emit_doctype(true), emit_end();
      else doctype.force_quirks = true, state = State::BogusDoctype;
      break;
    }
    case State::DoctypePublicIdentifierDoubleQuoted:
    case State::DoctypePublicIdentifierSingleQuoted:
    case State::DoctypeSystemIdentifierDoubleQuoted:
    case State::DoctypeSystemIdentifierSingleQuoted: {
      const bool dq = state == State::DoctypePublicIdentifierDoubleQuoted || state == State::DoctypeSystemIdentifierDoubleQuoted;
      const bool is_public = state == State::DoctypePublicIdentifierDoubleQuoted || state == State::DoctypePublicIdentifierSingleQuoted;
      if (c == (dq ? '"' : '\'')) consume_to(is_public ? State::AfterDoctypePublicIdentifier : State::AfterDoctypeSystemIdentifier);
      else if (c == 0) ++pos, identifier() += kReplacement;
      else if (c == '>') consume_to(State::Data), emit_doctype(true);
      else if (c == kEnd) emit_doctype(true), emit_end();
      else ++pos, identifier() += static_cast<char>(c);
      break;
    }
    case State::AfterDoctypePublicIdentifier:
    case State::BetweenDoctypePublicAndSystemIdentifiers: {
      const bool after = state == State::AfterDoctypePublicIdentifier;
      if (is_space(c) && after) consume_to(State::BetweenDoctypePublicAndSystemIdentifiers);
      else if (is_space(c)) ++pos;
      else if (c == '>') consume_to(State::Data), emit_doctype(false);
      else if (c == '"') doctype.system_id.emplace(), consume_to(State::DoctypeSystemIdentifierDoubleQuoted);
      else if (c == '\'') doctype.system_id.emplace(), consume_to(State::DoctypeSystemIdentifierSingleQuoted);
      else if (c == kEnd) emit_doctype(true), emit_end();
      else doctype.force_quirks = true, state = State::BogusDoctype;
      break;
    }
    case State::AfterDoctypeSystemIdentifier:
      if (is_space(c)) ++pos;
      else if (c == '>') consume_to(State::Data), emit_doctype(false);
      else if (c == kEnd) emit_doctype(true), emit_end();
      else state = State::BogusDoctype;  // the one error here that leaves quirks alone
      break;
    case State::BogusDoctype:
      if (c == '>') consume_to(State::Data), emit_doctype(false);
      else if (c == kEnd) emit_doctype(false), emit_end();
      else ++pos;
      break;

    // ---- character references
    case State::CharacterReference:
      if (is_alnum(c)) state = State::NamedCharacterReference;
      else if (c == '#') buffer += '#', consume_to(State::NumericCharacterReference);
      else flush_reference(), state = return_state;
      break;
    case State::NamedCharacterReference: {
      const NameMatch match = longest_name(std::string_view(input).substr(pos), ended);
      if (!match.decided) return false;
      if (match.reference == nullptr) {
        flush_reference();
        state = State::AmbiguousAmpersand;
        break;
      }
      const std::string_view name = match.reference->name;
      pos += name.size();
      const int next = current();
      // In an attribute value, "&amp=" and "&ampx" without a semicolon stay as written: old pages
      // put such text in query strings.
      if (is_attribute_value(return_state) && name.back() != ';' && (next == '=' || is_alnum(next))) {
        buffer += name;
        flush_reference();
      } else {
        reference_target() += match.reference->text;
      }
      state = return_state;
      break;
    }
    case State::AmbiguousAmpersand:
      if (is_alnum(c)) ++pos, reference_target() += static_cast<char>(c);
      else state = return_state;
      break;
    case State::NumericCharacterReference:
      code = 0;
      if (c == 'x' || c == 'X') buffer += static_cast<char>(c), consume_to(State::HexadecimalCharacterReferenceStart);
      else state = State::DecimalCharacterReferenceStart;
      break;
    case State::HexadecimalCharacterReferenceStart:
    case State::DecimalCharacterReferenceStart: {
      const bool hex = state == State::HexadecimalCharacterReferenceStart;
      if (hex ? is_hex(c) : is_digit(c)) state = hex ? State::HexadecimalCharacterReference : State::DecimalCharacterReference;
      else flush_reference(), state = return_state;
      break;
    }
    case State::HexadecimalCharacterReference:
    case State::DecimalCharacterReference: {
      const bool hex = state == State::HexadecimalCharacterReference;
      if (hex ? is_hex(c) : is_digit(c)) ++pos, add_digit(hex ? hex_value(c) : c - '0', hex ? 16 : 10);
      else if (c == ';') ++pos, end_numeric_reference();
      else end_numeric_reference();
      break;
    }
  }
  return true;
}

HtmlTokenizer::HtmlTokenizer(HtmlTokenReceiver& receiver) : machine_(std::make_unique<Machine>(receiver)) {}
HtmlTokenizer::~HtmlTokenizer() = default;

void HtmlTokenizer::feed(std::string_view bytes) { machine_->feed(bytes); }

void HtmlTokenizer::finish() {
  Machine& m = *machine_;
  assert(!m.ended && "HTML finished twice");
  m.ended = true;
  m.run();
  assert(m.done && "the tokenizer stopped before the end of its input");
}

void tokenize_html(std::string_view html, HtmlTokenReceiver& receiver) {
  HtmlTokenizer tokenizer(receiver);
  tokenizer.feed(html);
  tokenizer.finish();
}

}  // namespace velmio::parse
