// The settings-file JSON reader and writer. A recursive descent over RFC 8259's grammar, its
// depth capped by JsonLimits:
//   value  = object / array / string / number / "true" / "false" / "null"
//   number = [ "-" ] ( "0" / digit1-9 *digit ) [ "." 1*digit ] [ ( "e" / "E" ) [ "+" / "-" ] 1*digit ]
#include "connections/json_text.h"

#include <algorithm>
#include <unordered_set>

#include "base/utf8.h"

namespace velmio::connections {

namespace {

using Kind = JsonValue::Kind;

// Reads one value in a single forward pass. A rule starts with at_ on its first character and
// leaves it just past its last; false means that error_ is set and the whole read stops, so a
// half-filled value never leaves the class. The text and the limits are not copied, so both must
// outlive the reader, and at_ is not reset, so a reader serves for one call of whole().
class Reader {
 public:
  Reader(std::string_view text, const JsonLimits& limits) : s_(text), limits_(limits) {}

  std::variant<JsonValue, JsonError> whole() {
    // The size is tested first, so an oversized text is not scanned. Checking the UTF-8 of the
    // whole text up front is what lets string() copy bytes one at a time.
    if (s_.size() > limits_.max_bytes) return JsonError{0, "the file is too large"};
    if (!utf8::is_valid(s_)) return JsonError{0, "the text is not UTF-8"};
    JsonValue v;
    space();
    if (!value(v, 0)) return error_;
    space();
    // For "{} x" the error stands at offset 3, the first character after the white space.
    if (at_ < s_.size()) return JsonError{at_, "text after the value"};
    return v;
  }

 private:
  // Marks the place where at_ stands now, so a caller that has already stepped over the offending
  // character reports the one after it. The constant false lets a rule refuse and return in one
  // statement.
  bool refuse(std::string reason) {
    error_ = JsonError{at_, std::move(reason)};
    return false;
  }
  bool more() const { return at_ < s_.size(); }
  // Needs more() to hold; there is no bounds check here.
  char peek() const { return s_[at_]; }
  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  bool word(std::string_view w) {
    // substr stops at the end of the text, so "tru" compares unequal instead of reading past it.
    // In "trueish" the word matches, and the rest is refused by whoever called value().
    if (s_.substr(at_, w.size()) != w) return refuse("an unknown word");
    at_ += w.size();
    return true;
  }

  // `depth` counts the containers around this value: 0 at the top, so the outermost object or
  // array is checked as 1 and max_depth of them may nest. The cap bounds the recursion, and with
  // it the stack a hostile or broken file can use.
  bool value(JsonValue& out, unsigned depth) {
    if (!more()) return refuse("a value is missing");
    switch (peek()) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out.kind = Kind::String;
        return string(out.text);
      case 't':
        out.kind = Kind::True;
        return word("true");
      case 'f':
        out.kind = Kind::False;
        return word("false");
      case 'n':
        out.kind = Kind::Null;
        return word("null");
      default:
        // Every other character ends up here, so number() also refuses stray ones: in [1,] the
        // bracket after the comma is "not a value".
        out.kind = Kind::Number;
        return number(out.text);
    }
  }

  bool digits() {
    const std::size_t from = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > from;
  }

  // Checks the form but keeps the characters, with no conversion, so 1.50 or a thirty-digit
  // integer is written back exactly as it was read.
  bool number(std::string& out) {
    const std::size_t from = at_;
    if (more() && peek() == '-') ++at_;
    // A leading 0 is the whole integer part. In [01] the number is 0, and array() then refuses the
    // 1 because a comma or ] is missing.
    if (more() && peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return refuse("not a value");
    }
    if (more() && peek() == '.') {
      ++at_;
      if (!digits()) return refuse("a digit is missing after the point");
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (more() && (peek() == '+' || peek() == '-')) ++at_;
      if (!digits()) return refuse("a digit is missing in the exponent");
    }
    out.assign(s_.substr(from, at_ - from));
    return true;
  }

  bool hex4(char32_t& out) {
    // at_ never passes the end, so this subtraction can't wrap around.
    if (s_.size() - at_ < 4) return refuse("a \\u escape is cut short");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      // Makes room for four more bits per digit: 00e9 grows through 0, 0 and 0xE to 0xE9.
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<char32_t>(c - 'A' + 10);
      else return refuse("a \\u escape holds a character that is not hex");
    }
    return true;
  }

  bool escape(std::string& out) {
    if (!more()) return refuse("an escape is cut short");
    const char c = s_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return refuse("an unknown escape");
    }
    char32_t cp = 0;
    if (!hex4(cp)) return false;
    // A low half may come only after a high one, which the branch below consumes together with it;
    // one met here stands alone and has no character.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return refuse("a lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low = 0;
      if (s_.substr(at_, 2) != "\\u") return refuse("a lone high surrogate");
      at_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return refuse("a lone high surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8::append(out, cp);
    return true;
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    out.clear();
    while (more()) {
      const char c = s_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
      // be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return refuse("a control character inside a string");
      ++at_;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out += c;  // the text was checked as UTF-8 as a whole
      }
    }
    return refuse("a string is not closed");
  }

  bool array(JsonValue& out, unsigned depth) {
    if (depth > limits_.max_depth) return refuse("nested too deep");
    out.kind = Kind::Array;
    ++at_;
    space();
    if (more() && peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      JsonValue item;
      space();
      if (!value(item, depth)) return false;
      out.items.push_back(std::move(item));
      space();
      if (!more()) return refuse("an array is not closed");
      const char c = s_[at_++];
      if (c == ']') return true;
      if (c != ',') return refuse("a comma or ] is missing");
    }
  }

  bool object(JsonValue& out, unsigned depth) {
    if (depth > limits_.max_depth) return refuse("nested too deep");
    out.kind = Kind::Object;
    ++at_;
    space();
    if (more() && peek() == '}') {
      ++at_;
      return true;
    }
    std::unordered_set<std::string> names;
    for (;;) {
      space();
      if (!more() || peek() != '"') return refuse("a member name is missing");
      const std::size_t name_at = at_;
      std::string name;
      if (!string(name)) return false;
      if (!names.insert(name).second) {
        // Moves back so that the error points at the repeated name, not past it.
        at_ = name_at;
        return refuse("a member name is repeated");
      }
      space();
      if (!more() || s_[at_] != ':') return refuse("a colon is missing");
      ++at_;
      space();
      JsonValue v;
      if (!value(v, depth)) return false;
      out.members.emplace_back(std::move(name), std::move(v));
      space();
      if (!more()) return refuse("an object is not closed");
      const char c = s_[at_++];
      if (c == '}') return true;
      if (c != ',') return refuse("a comma or } is missing");
    }
  }

  std::string_view s_;
  const JsonLimits& limits_;
  std::size_t at_ = 0;
  JsonError error_;
};

void indent(std::string& out, unsigned level) { out.append(2 * static_cast<std::size_t>(level), ' '); }

// `level` is the depth of the line the value starts on. The opening bracket goes where the output
// stands, the contents one level deeper, and the closing bracket back at `level`; the caller adds
// the comma or line feed after it.
void write(std::string& out, const JsonValue& v, unsigned level) {
  switch (v.kind) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::False:
      out += "false";
      return;
    case Kind::True:
      out += "true";
      return;
    case Kind::Number:
      out += v.text;
      return;
    case Kind::String:
      out += json_string(v.text);
      return;
    case Kind::Array:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        indent(out, level + 1);
        write(out, v.items[i], level + 1);
        out += i + 1 < v.items.size() ? ",\n" : "\n";
      }
      indent(out, level);
      out += ']';
      return;
    case Kind::Object: {
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      // Sorting pointers leaves the value itself unchanged and copies no members. Names go out in
      // byte order, so "args" comes before "command" and "type" whatever order they were set in.
      std::vector<const std::pair<std::string, JsonValue>*> sorted;
      sorted.reserve(v.members.size());
      for (const auto& m : v.members) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      out += "{\n";
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        indent(out, level + 1);
        out += json_string(sorted[i]->first);
        out += ": ";
        write(out, sorted[i]->second, level + 1);
        out += i + 1 < sorted.size() ? ",\n" : "\n";
      }
      indent(out, level);
      out += '}';
      return;
    }
  }
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view name) {
  // Shares the const search. The cast is sound because this overload runs on an object that is not
  // const.
  return const_cast<JsonValue*>(static_cast<const JsonValue&>(*this).find(name));
}

// Replaces the value in place, or adds the member at the end, which keeps names unique. Adding can
// move the members in memory, so pointers from an earlier find() on this object must be fetched
// again.
void JsonValue::set(std::string_view name, JsonValue value) {
  if (JsonValue* there = find(name)) {
    *there = std::move(value);
    return;
  }
  members.emplace_back(std::string(name), std::move(value));
}

void JsonValue::erase(std::string_view name) {
  std::erase_if(members, [name](const auto& m) { return m.first == name; });
}

std::variant<JsonValue, JsonError> parse_json(std::string_view text, const JsonLimits& limits) {
  return Reader(text, limits).whole();
}

std::string pretty(const JsonValue& value) {
  std::string out;
  write(out, value, 0);
  out += '\n';
  return out;
}

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string valid = utf8::repaired(text);
  std::string out = "\"";
  for (const char c : valid) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      // `continue` goes on to the next character of the loop, skipping the plain append at its
      // foot; a `break` here would write the character twice.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // DEL as well: TOML, which takes these literals too, forbids it raw.
    if (u < 0x20 || u == 0x7F) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace velmio::connections
