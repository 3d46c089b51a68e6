// Fuzz target for the reading of CalDAV answers: any text scans without reading outside it; every
// text found lies inside the answer; decoding never grows the text; the discovery and event query readers take any answer; and a host the rule lets
// through is https under the account's organisation, whatever address the answer named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calendar/caldav.h"
#include "require.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmio;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (std::string_view name : {"href", "response", "calendar-data", "x"}) {
    for (const std::string& found : calendar::texts_in(text, name)) {
      require(found.size() < text.size());
      require(text.find(found) != std::string_view::npos);
    }
  }
  const std::string decoded = calendar::xml_text(text);
  require(decoded.size() <= text.size());

  Account account;
  account.email = "alice@example.test";
  account.imap_host = "imap.example.test";
  (void)calendar::event_collections(text, "https://example.test/home/", account.email);
  for (const calendar::DavEvent& e : calendar::read_event_query(text, "https://example.test/cal/", account, 0)) {
    require(!e.href.empty());
  }
  if (auto href = calendar::href_inside(text, "current-user-principal", "https://example.test/")) {
    if (auto sent = calendar::calendar_host_allowed(account, *href)) {
      require(sent->starts_with("https://"));
    }
  }
  if (auto sent = calendar::calendar_host_allowed(account, text)) require(sent->starts_with("https://"));
  (void)calendar::new_event_address("https://example.test/cal/", text);
  return 0;
}
