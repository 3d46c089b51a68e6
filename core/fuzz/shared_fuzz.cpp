// Fuzz target for the files and links of a conversation: any HTML or plain-text body must scan
// without reading outside it, and what the scan keeps must keep its promises: at most 200 links,
// each a distinct lower-case http or https address with a dotted host, texts of at most 120
// characters, every attachment that is not inline listed, and the same links whatever text stands
// before the first tag (characters whose lower case is longer included).
//
// The input is one body: bytes up to the first NUL are the HTML, the rest the plain text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "search/shared.h"
#include "require.h"

namespace {

std::string_view host_part(std::string_view url) {
  url.remove_prefix(url.starts_with("https://") ? 8 : 7);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return url.substr(0, url.find(':'));
}

velmio::shared::Shared gather_one(const velmio::Body& body) {
  velmio::MessageDetail m;
  m.id = 1;
  m.from.address = "a@example.org";
  return velmio::shared::gather(std::vector<std::pair<velmio::MessageDetail, velmio::Body>>{{m, body}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  velmio::Body body;
  body.html = std::string(input.substr(0, nul));
  if (nul != std::string_view::npos) body.text = std::string(input.substr(nul + 1));
  body.attachments = {velmio::AttachmentInfo{"a.png", "image/png", 1, 2, true},
                      velmio::AttachmentInfo{"b.pdf", "application/pdf", 2, std::nullopt, false}};

  const auto got = gather_one(body);
  require(got.files.size() == 1 && got.files[0].part == 1);
  require(got.links.size() <= velmio::shared::kMaxLinks);
  std::set<std::string> seen;
  for (const auto& link : got.links) {
    require(link.url.starts_with("http://") || link.url.starts_with("https://"));
    require(host_part(link.url).find('.') != std::string_view::npos);
    require(seen.insert(link.url).second);
    require(velmio::text::char_count(link.text) <= velmio::shared::kMaxTextChars);
    require(link.text != link.url);
  }

  require(velmio::shared::decode_entities(input).size() <= input.size());

  // Text before the markup moves every position; it must change nothing the anchors give.
  if (!velmio::text::trim(*body.html).empty()) {
    velmio::Body moved = body;
    moved.html = "İİ ΣẞK " + *body.html;
    require(gather_one(moved).links == got.links);
  }
  return 0;
}
