// The question-reading instruction and its answer schema: the text byte for byte against its
// golden file, and the schema's whole shape, the same on every call.
#include "question/prompt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace velmio {
namespace {

using Json = nlohmann::json;

TEST(QuestionPrompt, TheInstructionIsTheGoldenTextByteForByte) {
  std::ifstream file(std::string(VELMIO_TEST_DATA) + "/question/reading_prompt.txt", std::ios::binary);
  ASSERT_TRUE(file) << "golden file missing";
  std::ostringstream bytes;
  bytes << file.rdbuf();
  const std::string golden = bytes.str();
  EXPECT_EQ(question::kReadingPrompt, golden);
  EXPECT_EQ(question::kReadingPrompt.size(), 475u);
  EXPECT_EQ(question::kReadingPrompt.find('\n'), std::string_view::npos);
}

TEST(QuestionPrompt, TheSchemaHasExactlyItsFourPropertiesInOrder) {
  const Json first = question::fallback_schema();
  EXPECT_EQ(first, question::fallback_schema());
  const Json expected = Json::parse(R"({
    "type": "object",
    "additionalProperties": false,
    "required": ["kind", "names", "date_phrase", "words"],
    "properties": {
      "kind": {"type": "string", "enum": ["list", "fact", "catch_up", "plan"]},
      "names": {"type": "array", "items": {"type": "string"}},
      "date_phrase": {"type": "string"},
      "words": {"type": "array", "items": {"type": "string"}}
    }
  })");
  // Arrays compare in order, so this holds the order of "required" and "enum" too.
  EXPECT_EQ(first, expected) << first.dump(2);
  EXPECT_EQ(first["required"].dump(), R"(["kind","names","date_phrase","words"])");
  EXPECT_EQ(first["properties"]["kind"]["enum"].dump(), R"(["list","fact","catch_up","plan"])");
}

}  // namespace
}  // namespace velmio
