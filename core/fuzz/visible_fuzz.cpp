// Fuzz target for the visible text of HTML: any bytes give a result without crashing or hanging,
// and the result keeps its form: valid UTF-8, no white space at either end, each line's white
// space collapsed to single spaces, no empty line first and never two in a row. The same bytes
// read as a style and a colour keep the readers' promises too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "classify/visible.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace visible = velmio::visible;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string out = visible::visible_text(input);
  require(velmio::utf8::is_valid(out));
  require(velmio::text::trim(out) == out);
  require(out.find("\n\n\n") == std::string::npos);
  for (std::string_view line : velmio::text::lines_of(out)) {
    std::string collapsed;
    for (std::string_view word : velmio::text::split_white_space(line)) {
      if (!collapsed.empty()) collapsed += ' ';
      collapsed += word;
    }
    require(collapsed == line);
  }

  const std::string style = velmio::ascii::lower(input);
  (void)visible::hides(style);
  if (const auto value = visible::declared(style, "color"); value && !value->empty()) {
    require(value->data() >= style.data() && value->data() + value->size() <= style.data() + style.size());
  }
  if (const auto c = visible::colour(input)) {
    require(c->size() == 7 && (*c)[0] == '#' && c->find_first_not_of("0123456789abcdef", 1) == std::string::npos);
  }
  return 0;
}
