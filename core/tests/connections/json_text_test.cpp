// The settings-file JSON reader and writer: what it refuses, what it keeps exactly (numbers as
// written, strings as they decode), the layout it writes, and its limits on hostile input.
#include "connections/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmio {
namespace {

using connections::JsonValue;
using connections::parse_json;
using connections::pretty;

// The parser returns either a value or an error, so holding a value is the whole test for
// acceptance.
bool reads(std::string_view text) { return std::holds_alternative<JsonValue>(parse_json(text)); }
// A text that does not parse marks the test as failed, with the reason and the offset, and gives
// back an empty value. The caller can then go on without an exception from `std::get`.
JsonValue value_of(std::string_view text) {
  auto parsed = parse_json(text);
  if (const auto* e = std::get_if<connections::JsonError>(&parsed)) {
    ADD_FAILURE() << e->reason << " at " << e->offset << " in " << text;
    return {};
  }
  return std::get<JsonValue>(parsed);
}

TEST(SettingsJson, RefusesWhatIsNotStrictJson) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case refused[] = {
      {"a comment", "{\n  // mine\n  \"a\": 1\n}"},
      {"a block comment", "{ /* x */ \"a\": 1 }"},
      {"a trailing comma in an object", "{\"a\": 1,}"},
      {"a trailing comma in an array", "[1, 2,]"},
      {"a repeated key", "{\"a\": 1, \"b\": 2, \"a\": 3}"},
      {"a repeated key spelled with an escape", "{\"a\": 1, \"\\u0061\": 2}"},
      {"a repeated key deep inside", "{\"x\": [{\"k\": 1, \"k\": 1}]}"},
      {"single quotes", "{'a': 1}"},
      {"a leading zero", "[01]"},
      {"a bare point", "[1.]"},
      {"NaN", "[NaN]"},
      {"a plus sign", "[+1]"},
      {"a lone surrogate", "[\"\\ud800\"]"},
      {"a lone low surrogate", "[\"\\udc00x\"]"},
      {"a raw tab in a string", "[\"a\tb\"]"},
      {"bad UTF-8", "[\"\xc3\"]"},
      {"a byte-order mark", "\xef\xbb\xbf{}"},
      {"two values", "{} {}"},
      {"nothing", ""},
      {"an unclosed object", "{\"a\": 1"},
      {"deeper than the limit", std::string(200, '[') + std::string(200, ']')},
  };
  for (const Case& c : refused) EXPECT_FALSE(reads(c.text)) << c.name;
  // Together with the refused case of 200 levels, this puts the depth limit at 100 or more and
  // below 200.
  EXPECT_TRUE(reads(std::string(100, '[') + std::string(100, ']')));
  // The text is 22 bytes of valid JSON, so only the limit of 10 bytes can be the reason for
  // refusing it.
  EXPECT_FALSE(std::holds_alternative<JsonValue>(parse_json(std::string(20, ' ') + "{}", {.max_bytes = 10})));
}

TEST(SettingsJson, KeepsNumbersAsWrittenAndWritesThePrettyLayout) {
  const JsonValue doc = value_of(
      "{\"z\":{\"token\":\"s3cr\\u00e9t\\n\",\"n\":12345678901234567890,\"f\":0.10000000000000000001,"
      "\"e\":-0,\"g\":1E+400},\"a\":[],\"m\":{},\"b\":[true,false,null,\"\\ud83d\\ude00\"],\"\\u007f\":\"\\/\"}");
  EXPECT_EQ(pretty(doc),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": [\n"
            "    true,\n"
            "    false,\n"
            "    null,\n"
            "    \"\xf0\x9f\x98\x80\"\n"
            "  ],\n"
            "  \"m\": {},\n"
            "  \"z\": {\n"
            "    \"e\": -0,\n"
            "    \"f\": 0.10000000000000000001,\n"
            "    \"g\": 1E+400,\n"
            "    \"n\": 12345678901234567890,\n"
            "    \"token\": \"s3cr\xc3\xa9t\\n\"\n"
            "  },\n"
            "  \"\\u007F\": \"/\"\n"
            "}\n");
  // What it writes reads back as the same value.
  EXPECT_EQ(pretty(value_of(pretty(doc))), pretty(doc));
  // The length of 9 is given by hand and must match the bytes in the literal. The control byte and
  // DEL are escaped, the valid pair c2 85 stays as it is, and the stray ff becomes the replacement
  // character ef bf bd.
  EXPECT_EQ(connections::json_string(std::string("q\"b\\\x01\x7f\xc2\x85\xff", 9)), "\"q\\\"b\\\\\\u0001\\u007F\xc2\x85\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace velmio
