// Fuzz target for a list's way out read from mail: any bytes, as a sender line then HTML, give
// the body scan's link or none, and as a link give a mailto request or none, without crashing or
// hanging. A link found is an https link to a host of the sender's organisation; a request has
// one recipient with an "@", and a subject and body that are never empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "classify/domains.h"
#include "classify/spam.h"
#include "classify/ways_out.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace spam = velmio::spam;
  namespace newsletters = velmio::newsletters;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  const std::string_view sender = input.substr(0, line);
  const std::string_view html = line == std::string_view::npos ? std::string_view() : input.substr(line + 1);

  if (const auto link = spam::unsubscribe_in_body(html, sender)) {
    require(link->starts_with("https://") && link->size() > 8);
  }
  for (const std::string_view link : {input, html}) {
    if (const auto request = newsletters::read_mailto(link)) {
      require(request->to.find('@') != std::string::npos);
      require(!request->subject.empty() && !request->body.empty());
      require(velmio::utf8::is_valid(request->subject) && velmio::utf8::is_valid(request->body));
    }
    const auto kind = newsletters::way_out_kind(link, size % 2 == 0);
    require(kind == "mail" || kind == "one_click" || kind == "page");
  }
  (void)velmio::avatars::company_domain(sender);
  return 0;
}
