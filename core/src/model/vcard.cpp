// vCard reading and writing (RFC 2426, with the quoted-printable values of vCard 2.1 writers).
#include "model/vcard.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/utf8.h"
#include "ics/ics.h"

namespace velmio::people {

namespace {

// Changes only a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// Gives 0 to 15, or -1 for a character that is no hex digit; decode_quoted_printable tells an
// escape from a plain "=" by that sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "=XX" gives the byte XX; any other "=" stays. The bytes are then read as UTF-8, so a broken
// sequence shows as U+FFFD instead of reaching the store as ill-formed text.
std::string decode_quoted_printable(std::string_view v) {
  std::string bytes;
  bytes.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Both digits must lie inside the text, so a "=" among the last two characters is copied as it
    // stands.
    if (v[i] == '=' && i + 2 < v.size()) {
      const int hi = hex_value(v[i + 1]);
      const int lo = hex_value(v[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(v[i]);
  }
  // Repaired only once all bytes are gathered, because one character may span several escapes:
  // "=C3=A9" is two bytes but a single letter.
  return utf8::repaired(bytes);
}

std::string without_cr(std::string_view s) {
  std::string out(s);
  std::erase(out, '\r');
  return out;
}

std::string without_prefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return std::string(s);
}

// The name of the structured N: prefix, given, additional, family, suffix, the non-empty ones.
std::string structured_name(std::string_view value) {
  // Split before unescaping; the other way round, an escaped ";" inside a part would be taken for
  // a separator.
  const std::vector<std::string> parts = split_unescaped(value);
  std::string out;
  // The value lists family, given, additional, prefix, suffix, so these indexes put it in spoken
  // order: "Doe;Jane;;Dr.;" becomes "Dr. Jane Doe". Writers may leave off trailing parts, hence
  // the bounds check.
  for (const std::size_t index : {3U, 1U, 2U, 0U, 4U}) {
    if (index >= parts.size()) continue;
    const std::string part(text::trim(unescape(parts[index])));
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// A logical line being built, with what the quoted-printable soft-break test needs kept as it
// grows so that a long run of joined lines stays linear.
class LogicalLine {
 public:
  bool empty() const { return !open_; }
  const std::string& text() const { return text_; }

  void start(std::string_view line) {
    text_.assign(line);
    open_ = true;
    colon_ = std::string::npos;
    quoted_printable_ = false;
    look_for_colon(0);
  }

  // Only the added text is searched for the colon, since the earlier part is known to hold none or
  // the colon is already found. Searching from the start each time would make many joined lines
  // quadratic.
  void append(std::string_view more) {
    const std::size_t from = text_.size();
    text_.append(more);
    look_for_colon(from);
  }

  // A soft line break of a quoted-printable value: the line ends in "=" and its property part
  // names QUOTED-PRINTABLE.
  bool soft_break() const { return quoted_printable_ && text_.ends_with('='); }
  // Needs a non-empty text; parse_vcards calls it only after soft_break() has seen the final "=".
  void drop_last() { text_.pop_back(); }

  void clear() {
    text_.clear();
    open_ = false;
  }

 private:
  // Decides once per logical line, at its first colon. Only the text before that colon is looked
  // at, so a value that merely mentions QUOTED-PRINTABLE does not turn on soft breaks.
  void look_for_colon(std::size_t from) {
    if (colon_ != std::string::npos) return;
    const std::size_t at = text_.find(':', from);
    if (at == std::string::npos) return;
    colon_ = at;
    quoted_printable_ = ascii_upper(std::string_view(text_).substr(0, at)).find("QUOTED-PRINTABLE") != std::string::npos;
  }

  std::string text_;
  bool open_ = false;
  std::size_t colon_ = std::string::npos;
  bool quoted_printable_ = false;
};

// Builds cards from logical lines handed to line() in text order. card_ holds a value only between
// a card's BEGIN and its END, and only END moves it into cards_, so a card that is never closed is
// not returned.
class Reader {
 public:
  void line(std::string_view logical) {
    std::optional<std::size_t> colon;
    // A colon inside double quotes belongs to a parameter, not to the separator: in
    // TEL;X="a:b":123 the value is 123.
    bool quoted = false;
    for (std::size_t i = 0; i < logical.size(); ++i) {
      if (logical[i] == '"') quoted = !quoted;
      if (logical[i] == ':' && !quoted) {
        colon = i;
        break;
      }
    }
    if (!colon) return;
    const std::string_view property = logical.substr(0, *colon);
    std::string_view value = logical.substr(*colon + 1);

    const std::size_t semi = property.find(';');
    std::string_view name = property.substr(0, semi);
    // Drops a group prefix, so "item1.EMAIL" is handled as EMAIL.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name.remove_prefix(dot + 1);
    const std::string upper_name = ascii_upper(name);
    const std::string_view raw_params = semi == std::string_view::npos ? std::string_view{} : property.substr(semi + 1);
    // Tested before any decoding, so the line is kept with its group, parameters and encoding and
    // can be written out again unchanged. Outside a card nothing is kept; such a line goes on to
    // apply(), which ignores it.
    if (card_ && !own(upper_name)) {
      std::string kept(logical);
      std::erase(kept, '\r');
      card_->extra.lines.push_back(std::move(kept));
      return;
    }
    // Declared out here because value may become a view of it and has to stay valid until apply()
    // returns.
    std::string decoded;
    if (semi != std::string_view::npos) {
      const std::string params = ascii_upper(property.substr(semi + 1));
      // Every parameter is ignored but this one; a search over all of them finds it in any.
      if (params.find("QUOTED-PRINTABLE") != std::string::npos) {
        decoded = decode_quoted_printable(value);
        value = decoded;
      }
    }
    apply(upper_name, value, raw_params);
  }

  // Moves the cards out, so call it once, after the last line.
  std::vector<Card> take() { return std::move(cards_); }

 private:
  // The properties the address book reads (and BEGIN, END and VERSION, which it writes itself).
  static bool own(std::string_view name) {
    for (std::string_view known : {"BEGIN", "END", "VERSION", "FN", "N", "EMAIL", "TEL", "ORG", "NOTE", "UID"}) {
      if (name == known) return true;
    }
    return false;
  }

  void apply(const std::string& name, std::string_view value, std::string_view params) {
    if (name == "BEGIN") {
      // A BEGIN of another kind leaves the current card alone. BEGIN:VCARD starts afresh even when
      // a card is open, and clears structured_ so that one card's N cannot name the next.
      if (ascii_iequals(text::trim(value), "VCARD")) {
        card_ = Card{};
        structured_.clear();
      }
      return;
    }
    if (name == "END") {
      if (card_ && ascii_iequals(text::trim(value), "VCARD")) {
        // FN takes precedence over N. The choice waits for END because the two may come in either
        // order, or FN may be missing or blank.
        if (text::trim(card_->name).empty()) card_->name = structured_;
        cards_.push_back(std::move(*card_));
        card_.reset();
      }
      return;
    }
    if (!card_) return;
    Card& card = *card_;
    // For the single-valued properties a later line replaces an earlier one; EMAIL and TEL lines
    // add up.
    if (name == "FN") {
      card.name = unescape(text::trim(value));
    } else if (name == "N") {
      structured_ = structured_name(value);
    } else if (name == "EMAIL") {
      // The address is cleaned before it is stored, and the stored form is also the key for its
      // parameters, because export_vcards looks them up by the person's address. If an address
      // comes twice, the later parameters win.
      card.emails.emplace_back(text::trim(without_prefix(unescape(text::trim(value)), "mailto:")));
      // The parameters this writer gives every address carry nothing to keep.
      if (!params.empty() && !ascii_iequals(params, "TYPE=INTERNET") && !ascii_iequals(params, "TYPE=INTERNET,PREF"))
        card.extra.email_params.insert_or_assign(card.emails.back(), without_cr(params));
    } else if (name == "TEL") {
      card.phones.emplace_back(text::trim(without_prefix(unescape(text::trim(value)), "tel:")));
      if (!params.empty()) card.extra.phone_params.insert_or_assign(card.phones.back(), without_cr(params));
    } else if (name == "ORG") {
      // Only the first component, the organisation itself, is kept: "Acme;Sales" gives "Acme".
      // front() is valid because split_unescaped returns at least one piece, even for an empty
      // value.
      card.company = std::string(text::trim(unescape(split_unescaped(value).front())));
    } else if (name == "NOTE") {
      // Not trimmed, unlike the other values, so leading and trailing white space of a note
      // survives.
      card.notes = unescape(value);
    } else if (name == "UID") {
      card.uid = unescape(text::trim(value));
    }
  }

  std::vector<Card> cards_;
  std::optional<Card> card_;
  std::string structured_;
};

bool blank(std::string_view line) { return text::trim(line).empty(); }

// Appends the line `head` `value` folded so that no physical line passes 75 octets, never inside a
// character.
void append_folded(std::string& out, std::string_view head, std::string_view value) {
  // Head and value are joined first because the head's octets count towards the 75 as well.
  std::string line;
  line.reserve(head.size() + value.size());
  line.append(head);
  line.append(value);
  std::size_t length = 0;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t start = at;
    utf8::next_char(line, at);
    const std::size_t octets = at - start;
    // Tested before the character is written, so a multi-byte character that would cross the limit
    // moves whole to the next line. The space that opens a continuation counts as its first octet:
    // 100 ASCII octets become a line of 75 and one of 26.
    if (length + octets > 75) {
      out += "\r\n ";
      length = 1;
    }
    out.append(std::string_view(line).substr(start, octets));
    length += octets;
  }
  out += "\r\n";
}

}  // namespace

// vCard 3.0 and iCalendar code TEXT values alike.
std::string escape(std::string_view text) { return ics::escape(text); }

std::string unescape(std::string_view text) { return ics::unescape(text); }

std::vector<std::string> split_unescaped(std::string_view text) {
  // Starts with one empty piece, so empty text gives one piece and "a;" gives "a" and an empty
  // one.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 == text.size()) break;
      // The pair is copied with its backslash, so each piece can still be passed to unescape:
      // "a\;b;c" gives "a\;b" and "c".
      pieces.back() += text.substr(i, 2);
      ++i;
    } else if (text[i] == ';') {
      pieces.emplace_back();
    } else {
      pieces.back() += text[i];
    }
  }
  return pieces;
}

std::vector<Card> parse_vcards(std::string_view text) {
  Reader reader;
  LogicalLine logical;
  // The soft-break test has to come first: after one, the next physical line continues the value
  // even without leading white space. If that line is blank, nothing is added, and the break is
  // over because its "=" is gone.
  auto physical = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!logical.empty() && logical.soft_break()) {
      logical.drop_last();
      const std::size_t first = line.find_first_not_of(" \t");
      logical.append(first == std::string_view::npos ? std::string_view{} : line.substr(first));
    } else if (!logical.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
      // Removes just the one character that marks the fold; any further white space belongs to the
      // text.
      logical.append(line.substr(1));
    } else if (!blank(line)) {
      // A logical line is known to be complete only when another one starts, so the previous one
      // is handed over here and the last one after the loop.
      if (!logical.empty()) reader.line(logical.text());
      logical.start(line);
    }
  };
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      physical(text.substr(start));
      break;
    }
    physical(text.substr(start, end - start));
    start = end + 1;
  }
  if (!logical.empty()) reader.line(logical.text());
  return reader.take();
}

std::string export_vcards(std::span<const Person> people, const std::map<std::int64_t, CardExtra>& extras) {
  static const CardExtra kNone;
  std::string out;
  for (const Person& p : people) {
    const auto found = extras.find(p.id);
    const CardExtra& extra = found == extras.end() ? kNone : found->second;
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    append_folded(out, "UID:", escape(p.uid));
    // vCard 3.0 requires FN, so a person without a name is shown by their first address.
    const std::string& shown = (p.name.empty() && !p.emails.empty()) ? p.emails.front() : p.name;
    append_folded(out, "FN:", escape(shown));
    const std::vector<std::string_view> words = text::split_white_space(p.name);
    std::string family;
    std::string given;
    // The last word is taken as the family name and the rest as given names: "Ana Maria Lopez" is
    // written as "Lopez;Ana Maria;;;". A single word becomes the family name, and no words give
    // ";;;;".
    if (!words.empty()) {
      family = escape(words.back());
      for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (i > 0) given += ' ';
        given += words[i];
      }
      // Each part is escaped before the separators are added; escaping the joined value would turn
      // the separators into text.
      given = escape(given);
    }
    family += ';';
    family += given;
    family += ";;;";
    append_folded(out, "N:", family);
    for (std::size_t i = 0; i < p.emails.size(); ++i) {
      const auto params = extra.email_params.find(p.emails[i]);
      if (params != extra.email_params.end()) {
        append_folded(out, "EMAIL;" + params->second + ":", escape(p.emails[i]));
      } else {
        // These defaults match the parameters that Reader::apply skips, so reading an exported
        // card back creates no extra for them.
        append_folded(out, i == 0 ? "EMAIL;TYPE=INTERNET,PREF:" : "EMAIL;TYPE=INTERNET:", escape(p.emails[i]));
      }
    }
    for (const std::string& phone : p.phones) {
      const auto params = extra.phone_params.find(phone);
      append_folded(out, params == extra.phone_params.end() ? std::string("TEL:") : "TEL;" + params->second + ":",
                    escape(phone));
    }
    if (!p.company.empty()) append_folded(out, "ORG:", escape(p.company));
    if (!p.notes.empty()) append_folded(out, "NOTE:", escape(p.notes));
    // Written without escape: the lines were kept in their coded form, and coding them again would
    // double the backslashes.
    for (const std::string& line : extra.lines) append_folded(out, "", line);
    out += "END:VCARD\r\n";
  }
  return out;
}

std::string extra_json(const CardExtra& extra) {
  // The empty text reads back as an empty extra, since extra_from_json finds no JSON object in it.
  if (extra.empty()) return {};
  nlohmann::json j = nlohmann::json::object();
  j["lines"] = extra.lines;
  j["email_params"] = extra.email_params;
  j["phone_params"] = extra.phone_params;
  // Replaced, not refused: a value taken from a file may hold bytes that are not UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CardExtra extra_from_json(std::string_view text) {
  CardExtra extra;
  // With exceptions turned off, malformed text gives a discarded value, which is no object and so
  // takes the same way out as any other wrong type.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return extra;
  if (const auto lines = j.find("lines"); lines != j.end() && lines->is_array()) {
    for (const auto& line : *lines) {
      // get<std::string>() throws on any other type, so elements that are not strings are skipped
      // and the rest still load.
      if (line.is_string()) extra.lines.push_back(line.get<std::string>());
    }
  }
  const auto read_map = [&j](const char* key, std::map<std::string, std::string>& into) {
    const auto found = j.find(key);
    if (found == j.end() || !found->is_object()) return;
    for (auto it = found->begin(); it != found->end(); ++it) {
      if (it.value().is_string()) into.emplace(it.key(), it.value().get<std::string>());
    }
  };
  read_map("email_params", extra.email_params);
  read_map("phone_params", extra.phone_params);
  return extra;
}

}  // namespace velmio::people
