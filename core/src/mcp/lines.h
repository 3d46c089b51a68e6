// Lines out of a byte stream, as the MCP server and the stdio bridge read them: bytes go in as
// they arrive, each whole line comes out without its line feed (and without a carriage return
// directly before it), and an unfinished line waits for the next bytes. A line may not grow past
// a set length, so a peer that never sends a line feed can't make the reader hold unbounded
// memory. Linear in the bytes fed. Pure; one thread at a time per splitter.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmio::mcp {

class LineSplitter {
 public:
  // `longest`: the most bytes a line may hold, its carriage return included.
  explicit LineSplitter(std::size_t longest) : longest_(longest) {}

  // One whole line; false stops the feeding (the splitter is then done with).
  using OnLine = std::function<bool(std::string_view line)>;

  // Feeds the bytes, handing on every line they complete in order. False when `on_line` said to
  // stop or a line (finished or not) grew past `longest`; the splitter is then done with.
  bool feed(std::string_view bytes, const OnLine& on_line);

 private:
  std::size_t longest_;
  std::string pending_;      // the unfinished line
};

}  // namespace velmio::mcp
