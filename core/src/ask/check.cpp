// Checking a model's answer against its sources, and the Ask text rules; see check.h.
#include "ask/check.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>

#include "base/text.h"
#include "base/utf8.h"
#include "search/search.h"

namespace velmio::ask {

namespace {

using nlohmann::json;
using Groups = std::vector<std::string>;

// Reduces a model's JSON reply to the sentences, points and suggestions whose numbers, codes and
// facts can be found in the sources. check_answer turns each source into a Known, then judges the
// facts, the answer, the points and the suggestions in that order, because the facts that fail
// also decide what is dropped later. Texts are compared as substrings of their plain form, numbers
// as lists of digit groups. Rejected facts, and rejected items of the answer and points, gather in
// Removed, which is emptied once at the end. The functions after check_answer are separate text
// rules that share no state with it.
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_separator(char32_t c) { return c == U',' || c == U'-' || c == U'.' || c == U'/' || c == U':'; }

// The sign stays in the token that is listed as removed, but digit_groups skips it, so $50 in an
// answer is borne out by a plain 50 in a source.
bool is_currency(char32_t c) {
  return c == U'$' || c == U'\u00A3' || c == U'\u00A5' || c == U'\u09F3' || c == U'\u20AC' || c == U'\u20B9';
}

// A source as the checks read it: its plain text and the digit groups of its number tokens.
struct Known {
  std::string plain;
  // One entry per token, so that a match can't run from the end of one number into the start of
  // the next.
  std::vector<Groups> numbers;
};

Known known(std::string_view text) {
  Known k{plainly(text), {}};
  for (const std::string& token : numbers_in(k.plain)) k.numbers.push_back(digit_groups(token));
  return k;
}

// K consecutive groups of `m` equal `n` in order; or, for a three-group number with a four-digit
// group (a date), three consecutive groups of `m` are its groups in any order.
bool groups_match(const Groups& n, const Groups& m) {
  const std::size_t k = n.size();
  // An empty `n` must be refused here: std::equal over an empty range is true, so it would match
  // any number.
  if (k == 0 || m.size() < k) return false;
  // Part of a longer number is enough: 03/2024 gives {3, 2024} and matches 15/03/2024, {15, 3,
  // 2024}, at i = 1.
  for (std::size_t i = 0; i + k <= m.size(); ++i) {
    if (std::equal(n.begin(), n.end(), m.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  }
  // The four-digit group marks a date, which may be written in another order: 2024-03-15 and
  // 15/03/2024 hold the same three groups. A time such as 10:30:45 has no such group and has to
  // match in order.
  const bool dated = k == 3 && std::any_of(n.begin(), n.end(), [](const std::string& g) { return g.size() == 4; });
  if (!dated) return false;
  Groups sorted_n = n;
  // The groups sort as text, not by value ("15", "2024", "3"). That is enough, since the windows
  // below are sorted the same way and only equality counts.
  std::sort(sorted_n.begin(), sorted_n.end());
  for (std::size_t i = 0; i + 3 <= m.size(); ++i) {
    Groups window(m.begin() + static_cast<std::ptrdiff_t>(i), m.begin() + static_cast<std::ptrdiff_t>(i + 3));
    std::sort(window.begin(), window.end());
    if (window == sorted_n) return true;
  }
  return false;
}

using Against = std::vector<const Known*>;

// Only the groups count, not the separators between them: 1,250 gives {1, 250}, which matches
// 1.250 but not 1250, whose single group is {1250}.
bool number_supported(std::string_view token, const Against& sources) {
  const Groups n = digit_groups(token);
  return std::any_of(sources.begin(), sources.end(), [&](const Known* s) {
    return std::any_of(s->numbers.begin(), s->numbers.end(), [&](const Groups& m) { return groups_match(n, m); });
  });
}

// The code is folded because `plain` is folded too; a code that stands inside a longer word of the
// source also counts as found.
bool code_supported(std::string_view code, const Against& sources) {
  const std::string folded = search::fold(code);
  return std::any_of(sources.begin(), sources.end(),
                     [&](const Known* s) { return s->plain.find(folded) != std::string::npos; });
}

// The numbers of the text no source bears out, in order, then its codes and addresses.
std::vector<std::string> unsupported(std::string_view text, const Against& sources) {
  std::vector<std::string> out;
  // A code with digits in it can be tested twice: AB1234 yields the number 1234 here and the whole
  // code in the loop below, and each may be reported.
  for (std::string& n : numbers_in(text)) {
    if (!number_supported(n, sources)) out.push_back(std::move(n));
  }
  for (std::string& c : codes_in(text)) {
    if (!code_supported(c, sources)) out.push_back(std::move(c));
  }
  return out;
}

// The items already found unsupported, each plain form once.
class Removed {
 public:
  // The first spelling met is the one listed; later ones with the same plain form are ignored, so
  // callers may add an item again freely.
  void add(const std::string& item) {
    std::string plain = plainly(item);
    if (std::find(plains_.begin(), plains_.end(), plain) != plains_.end()) return;
    plains_.push_back(std::move(plain));
    items_.push_back(item);
  }
  // Moves the list out while `plains_` stays filled, so it has to come after the last add.
  std::vector<std::string> take() { return std::move(items_); }

 private:
  std::vector<std::string> items_;
  // Runs parallel to `items_`: the entry at an index is the plain form of the item at that index.
  std::vector<std::string> plains_;
};

// Whether the plain text holds any of the plain items.
bool mentions(const std::string& plain_text, const std::vector<std::string>& plain_items) {
  // A plain substring search that ignores word borders: the item 12 is also found in 2012. An
  // empty item would be found in every text.
  return std::any_of(plain_items.begin(), plain_items.end(),
                     [&](const std::string& item) { return plain_text.find(item) != std::string::npos; });
}

std::vector<std::string> plains_of(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const std::string& item : items) out.push_back(plainly(item));
  return out;
}

// The pointer leads into the JSON value itself, so it is good only while that value lives
// unchanged. Null stands for a missing key, another type or a non-object alike.
const std::string* string_at(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

const json* array_at(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

// The sentences of a text: each ends after . ! or ? followed by white space or the end, and after
// every 。！？; trimmed, the empty ones dropped.
std::vector<std::string_view> sentences_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // `start` moves on even when the trimmed piece is empty, so no byte is looked at in two
  // sentences. The views point into `text` and must not outlive it.
  const auto cut = [&](std::size_t end) {
    const std::string_view s = text::trim(text.substr(start, end - start));
    if (!s.empty()) out.push_back(s);
    start = end;
  };
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8::next_char(text, at);
    // These full-width marks need no white space after them, as the scripts that use them usually
    // leave none.
    if (c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F') {
      cut(at);
    } else if (c == U'.' || c == U'!' || c == U'?') {
      // `next` is a copy, so the look ahead doesn't consume the character. The rule keeps 3.5 in
      // one sentence, and the size test comes first so that nothing is read past the end.
      std::size_t next = at;
      if (at == text.size() || text::is_white_space(utf8::next_char(text, next))) cut(at);
    }
  }
  // Takes the tail that has no closing mark; after a final mark the rest is empty and is dropped.
  cut(text.size());
  return out;
}

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::string plainly(std::string_view text) {
  const std::string folded = search::fold(text);
  std::string out;
  out.reserve(folded.size());
  // A run of white space is only remembered, and written as one space when another character
  // follows. Leading and trailing runs therefore vanish: "  7   8 " becomes "7 8".
  bool space = false;
  for (std::size_t at = 0; at < folded.size();) {
    const std::size_t here = at;
    const char32_t c = utf8::next_char(folded, at);
    if (text::is_white_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(folded, here, at - here);
  }
  return out;
}

// Builds one token at a time and closes it at the first character that can't belong to it. "Paid
// $1,250.00, on 3/4." gives $1,250.00 and 3/4: the comma and the full stop are first taken in,
// then dropped by `finish`.
std::vector<std::string> numbers_in(std::string_view text) {
  std::vector<std::string> out;
  std::string token;
  const auto finish = [&] {
    while (!token.empty() && is_separator(static_cast<unsigned char>(token.back()))) token.pop_back();
    const auto digits = std::count_if(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A single digit is no token, so small counts such as "3 items" or $5 are never checked
    // against the sources.
    if (digits >= 2 && std::find(out.begin(), out.end(), token) == out.end()) out.push_back(token);
    token.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8::next_char(text, at);
    if (is_digit(c)) {
      token += static_cast<char>(c);
    } else if (is_separator(c)) {
      if (!token.empty()) token += static_cast<char>(c);
    } else if (is_currency(c)) {
      // A sign opens a token only when none is open. In 50€ it closes the 50 and is itself
      // dropped, not carried over to the next number.
      if (token.empty()) {
        utf8::append(token, c);
      } else {
        finish();
      }
    } else {
      finish();
    }
  }
  finish();
  return out;
}

std::vector<std::string> digit_groups(std::string_view token) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < token.size();) {
    if (token[i] < '0' || token[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < token.size() && token[end] >= '0' && token[end] <= '9') ++end;
    // Stops before the last digit so that a run of zeros keeps one: 007 gives 7 and 000 gives 0.
    // Without this, 03 and 3 would differ as text.
    std::size_t first = i;
    while (first + 1 < end && token[first] == '0') ++first;
    out.emplace_back(token.substr(first, end - first));
    i = end;
  }
  return out;
}

std::vector<std::string> codes_in(std::string_view text) {
  const auto splits = [](char32_t c) {
    return text::is_white_space(c) || c == U'"' || c == U'(' || c == U')' || c == U',' || c == U';';
  };
  // Sizes are in bytes, which equal characters here because any byte outside A-Z and 0-9 is
  // refused. Pieces of digits alone are left to numbers_in; a word in capitals such as HELLO does
  // count as a code.
  const auto is_code = [](std::string_view piece) {
    if (piece.size() < 5 || piece.size() > 8) return false;
    bool letter = false;
    for (char c : piece) {
      if (c >= 'A' && c <= 'Z') {
        letter = true;
      } else if (c < '0' || c > '9') {
        return false;
      }
    }
    return letter;
  };
  const auto is_address = [](std::string_view piece) {
    const std::size_t at = piece.rfind('@');
    return at != std::string_view::npos && piece.find('.', at + 1) != std::string_view::npos;
  };

  // The bytes of a mark to trim at the start or the end of a piece (0: none there).
  const auto mark_at_start = [](std::string_view p) -> std::size_t {
    // This quotation mark takes three bytes in UTF-8 and must go as a whole; the other marks are
    // one byte each.
    if (p.starts_with("\u2019")) return 3;
    return !p.empty() && std::string_view("!'.:?").find(p.front()) != std::string_view::npos ? 1 : 0;
  };
  const auto mark_at_end = [](std::string_view p) -> std::size_t {
    if (p.ends_with("\u2019")) return 3;
    return !p.empty() && std::string_view("!'.:?").find(p.back()) != std::string_view::npos ? 1 : 0;
  };

  std::vector<std::string> out;
  const auto take = [&](std::string_view p) {
    while (const std::size_t n = mark_at_start(p)) p.remove_prefix(n);
    while (const std::size_t n = mark_at_end(p)) p.remove_suffix(n);
    // Tested after trimming, so the full stop that ends a sentence neither lengthens a code nor
    // serves as the dot of an address. Empty pieces between neighbouring splitters fail both
    // tests.
    if (is_code(p) || is_address(p)) out.emplace_back(p);
  };
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    if (splits(utf8::next_char(text, at))) {
      take(text.substr(start, here - start));
      start = at;
    }
  }
  take(text.substr(start));
  return out;
}

std::optional<std::int64_t> integer_of(const json& value) {
  // Must come before the signed test, since is_number_integer is also true for unsigned values and
  // one above the signed maximum would turn negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A reply that is no object needs no special case: the lookups return null, nothing is kept and
// the result is marked not found.
Checked check_answer(const json& reply, std::span<const Source> sources) {
  std::map<std::int64_t, Known> by_id;
  for (const Source& s : sources) by_id.insert_or_assign(s.first, known(s.second));
  Against all;
  // The pointers lead into the map's nodes, so `by_id` must not change from here on.
  for (const auto& [id, k] : by_id) all.push_back(&k);

  Checked out;
  Removed removed;

  // Facts: each must stand, in plain form, in the source it names.
  std::vector<std::string> forbidden_facts;
  if (const json* facts = array_at(reply, "facts")) {
    for (const json& fact : *facts) {
      const std::string* raw = string_at(fact, "text");
      if (raw == nullptr) continue;
      const std::string text(text::trim(*raw));
      // An empty fact has to be skipped: as a forbidden item it would be mentioned by every
      // sentence.
      if (text.empty()) continue;
      const auto named = fact.find("source");
      const auto source = named != fact.end() ? integer_of(*named) : std::nullopt;
      const auto it = source ? by_id.find(*source) : by_id.end();
      // Only the named source counts. A fact that stands in source 2 but names source 1, or names
      // none, is removed.
      if (it != by_id.end() && it->second.plain.find(plainly(text)) != std::string::npos) continue;
      removed.add(text);
      forbidden_facts.push_back(text);
    }
  }
  // Kept apart from the answer's unsupported items: points and suggestions are tested against
  // these facts, while their numbers and codes are checked afresh against the sources.
  const std::vector<std::string> plain_facts = plains_of(forbidden_facts);

  // The answer: every sentence that mentions a forbidden item goes.
  const std::string* answer_text = string_at(reply, "answer");
  const std::string_view answer = answer_text != nullptr ? std::string_view(*answer_text) : std::string_view();
  std::vector<std::string> forbidden = forbidden_facts;
  // The answer is checked as a whole, then cut by what failed. With no 450 in the sources, "The
  // fee is 450. Pay 450 now. Thanks." leaves "Thanks."
  for (std::string& item : unsupported(answer, all)) forbidden.push_back(std::move(item));
  const std::vector<std::string> plain_forbidden = plains_of(forbidden);
  std::vector<std::string_view> kept;
  for (std::string_view sentence : sentences_of(answer)) {
    if (!mentions(plainly(sentence), plain_forbidden)) kept.push_back(sentence);
  }
  out.answer = joined(kept);
  for (const std::string& item : forbidden) removed.add(item);

  // Points: each against the sources it names, or all of them when it names none.
  if (const json* points = array_at(reply, "points")) {
    for (const json& point : *points) {
      const std::string* raw = string_at(point, "text");
      if (raw == nullptr) continue;
      Checked::Point p{std::string(text::trim(*raw)), {}};
      Against own;
      if (const json* ids = array_at(point, "ids")) {
        for (const json& id : *ids) {
          const auto n = integer_of(id);
          const auto it = n ? by_id.find(*n) : by_id.end();
          if (it == by_id.end()) continue;
          p.ids.push_back(*n);
          own.push_back(&it->second);
        }
      }
      // A point whose ids are all unknown ends up with no sources of its own and is checked
      // against all of them, like one that names none.
      const std::vector<std::string> missing = unsupported(p.text, own.empty() ? all : own);
      if (!missing.empty()) {
        for (const std::string& item : missing) removed.add(item);
        continue;
      }
      // Nothing is added to `removed` here, since a failed fact is already listed. An empty text
      // has no numbers to fail on and is stopped only by this test.
      if (p.text.empty() || mentions(plainly(p.text), plain_facts)) continue;
      out.points.push_back(std::move(p));
    }
  }

  // Suggestions: skipped quietly when they mention what no source bears out.
  if (const json* suggestions = array_at(reply, "suggestions")) {
    for (const json& s : *suggestions) {
      // The limit counts the suggestions kept, not those read, so a rejected one leaves room for a
      // later one.
      if (out.suggestions.size() == kMaxSuggestions) break;
      if (!s.is_string()) continue;
      const std::string& text = s.get_ref<const std::string&>();
      if (mentions(plainly(text), plain_facts) || !unsupported(text, all).empty()) continue;
      out.suggestions.push_back(text);
    }
  }

  out.removed = removed.take();
  const auto said = reply.is_object() ? reply.find("not_found") : reply.end();
  const bool said_not_found = reply.is_object() && said != reply.end() && said->is_boolean() && said->get<bool>();
  // The model's own word stands even when some of the answer survived, so `not_found` can be true
  // beside a non-empty answer.
  out.not_found = said_not_found || (out.answer.empty() && out.points.empty());
  return out;
}

bool bare_yes_or_no(std::string_view question, std::string_view answer) {
  const std::string q = text::lower(text::trim(question));
  constexpr std::string_view kRequests[] = {"can you ", "could you ", "will you ", "would you ", "please "};
  if (std::none_of(std::begin(kRequests), std::end(kRequests), [&](std::string_view r) { return q.starts_with(r); })) {
    return false;
  }
  // The answer without anything but letters and digits at either end.
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  for (std::size_t at = 0; at < answer.size();) {
    const std::size_t here = at;
    if (text::is_alphabetic_or_numeric(utf8::next_char(answer, at))) {
      if (begin == std::string_view::npos) begin = here;
      end = at;
    }
  }
  if (begin == std::string_view::npos) return false;
  const std::string a = text::lower(answer.substr(begin, end - begin));
  constexpr std::string_view kBare[] = {"yes", "no", "yeah", "nope", "sure"};
  return std::find(std::begin(kBare), std::end(kBare), a) != std::end(kBare);
}

// Only the message's side is lower-cased, and the search stops at the first address that matches.
// An empty list gives false.
bool talks_with(const MessageDetail& message, std::span<const std::string> addresses) {
  const auto listed = [&](const Addr& a) {
    const std::string lowered = text::lower(a.address);
    return std::find(addresses.begin(), addresses.end(), lowered) != addresses.end();
  };
  return listed(message.from) || std::any_of(message.to.begin(), message.to.end(), listed) ||
         std::any_of(message.cc.begin(), message.cc.end(), listed);
}

std::vector<std::int64_t> message_ids(std::span<const ThreadSummary> threads) {
  std::vector<std::int64_t> out;
  for (const ThreadSummary& t : threads) {
    std::string_view rest = t.thread_id;
    if (!rest.starts_with("msg:")) continue;
    rest.remove_prefix(4);
    // from_chars reads a minus sign but no plus sign: a plus sign is taken here, and then no
    // second sign may follow.
    const bool plus = rest.starts_with('+');
    if (plus) rest.remove_prefix(1);
    // The empty test has to come first, as front() on an empty view is undefined. "msg:-5" gives
    // -5, while "msg:+-5" gives nothing.
    if (rest.empty() || (plus && rest.front() == '-')) continue;
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    // Both tests are needed: `ec` catches a number out of range, and `end` catches text left over,
    // as in "msg:12a".
    if (ec == std::errc{} && end == rest.data() + rest.size()) out.push_back(id);
  }
  return out;
}

}  // namespace velmio::ask
