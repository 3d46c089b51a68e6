// JSON as other programs' settings files hold it, read and written without changing what they
// mean: every number keeps the exact text it was written with (a double would round big integers
// and long decimals), an object that names a key twice is refused rather than silently keeping
// one value, and strings are kept as the text they decode to. The writer lays a document out with
// two-space indents, one member or element per line, object members in ascending byte order of
// their names, and a final line feed.
//
// The grammar is RFC 8259's, strictly: no comments, no trailing commas, no leading zeros, no
// lone surrogates, UTF-8 only. Memory is bounded by JsonLimits: the text's size is checked before
// anything is built, and nesting is capped so neither the reader's nor the writer's recursion can
// grow the stack without bound.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmio::connections {

struct JsonLimits {
  // Settings files are a few kilobytes; a bigger one is not a file we should rewrite.
  std::size_t max_bytes = 4u << 20;
  // Each level costs one reader and one writer frame; real settings nest a handful deep.
  unsigned max_depth = 128;
};

struct JsonValue {
  enum class Kind { Null, False, True, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;                                       // a number's text as written, a string's value
  std::vector<JsonValue> items;                           // an array's elements
  std::vector<std::pair<std::string, JsonValue>> members;  // an object's members, each name once

  static JsonValue object() { return JsonValue{Kind::Object, {}, {}, {}}; }
  static JsonValue string(std::string s) { return JsonValue{Kind::String, std::move(s), {}, {}}; }
  static JsonValue array(std::vector<JsonValue> items) { return JsonValue{Kind::Array, {}, std::move(items), {}}; }

  bool is_object() const { return kind == Kind::Object; }
  bool is_string() const { return kind == Kind::String; }
  // The member with this name, or null (objects only).
  const JsonValue* find(std::string_view name) const;
  JsonValue* find(std::string_view name);
  // Replaces the member's value, or adds the member at the end.
  void set(std::string_view name, JsonValue value);
  // Removes the member when it is there.
  void erase(std::string_view name);

  bool operator==(const JsonValue&) const = default;
};

struct JsonError {
  std::size_t offset = 0;
  std::string reason;
};

// One JSON value making up the whole text (white space around it allowed), or where and why not.
std::variant<JsonValue, JsonError> parse_json(std::string_view text, const JsonLimits& limits = {});

// The value laid out for a person to read (two-space indents, members in byte order, a final line
// feed). Strings are written with JSON escapes for quotes, backslashes and control characters
// (DEL included) and otherwise as UTF-8; ill-formed UTF-8 in a string made in code is written as
// U+FFFD. Numbers are written as their kept text.
std::string pretty(const JsonValue& value);

// A JSON string literal of the text, with the escapes `pretty` uses.
std::string json_string(std::string_view text);

}  // namespace velmio::connections
