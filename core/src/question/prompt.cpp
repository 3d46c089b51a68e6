/*
 * Builds the JSON Schema that holds a model's answer to four required fields, with one shared
 * constant giving both lists of texts their shape and a fixed set of kinds.
 */
#include "question/prompt.h"

namespace velmio::question {

nlohmann::json fallback_schema() {
  using nlohmann::json;
  const json texts = {{"type", "array"}, {"items", {{"type", "string"}}}};
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::array({"kind", "names", "date_phrase", "words"})},
      {"properties",
       {
           {"kind", {{"type", "string"}, {"enum", json::array({"list", "fact", "catch_up", "plan"})}}},
           {"names", texts},
           {"date_phrase", {{"type", "string"}}},
           {"words", texts},
       }},
  };
}

}  // namespace velmio::question
