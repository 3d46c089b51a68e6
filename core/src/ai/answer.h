// The JSON object inside a model's answer. Every back end hands back one text that must hold a
// JSON object; models wrap it in a code fence, or in a sentence before and a word after, and this
// cuts it out. It does not check that the result is JSON: the caller's reader does that.
//
// Pure, no allocation; any thread.
#pragma once

#include <string_view>

namespace velmio::ai {

// A view into `text` (valid as long as it is), found in this order on the text trimmed of Unicode
// white space at both ends:
//   1. the trimmed text itself when it starts with "{" and ends with "}";
//   2. after the first code fence (three backquotes): the rest, without a leading "json" when the
//      rest is longer than three bytes, cut at the next fence, trimmed, when it starts with "{";
//   3. from the first "{" to the last "}" when a "}" follows the first "{";
//   4. otherwise the trimmed text.
std::string_view without_code_fence(std::string_view text);

}  // namespace velmio::ai
