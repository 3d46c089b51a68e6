// Fuzz target for the link checks and the heuristic spam check: any bytes, read as HTML, link text,
// a sender's name and address and a subject, give a result without crashing or hanging, and the
// results keep their form: tag removal leaves no ">", a domain read from link text has a dot and
// only host characters, and a misleading link names two such domains.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "classify/domains.h"
#include "classify/links.h"
#include "classify/spam_check.h"
#include "require.h"

namespace {
void require_domain(std::string_view d) {
  require(!d.empty() && d.find('.') != std::string_view::npos);
  require(d.find_first_of("@:/? \"'<>") == std::string_view::npos);
  require(velmio::utf8::is_valid(d));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace spam = velmio::spam;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the sender's address, the rest the HTML.
  const std::size_t line = input.find('\n');
  const std::string_view sender = input.substr(0, line);
  const std::string_view html = line == std::string_view::npos ? std::string_view() : input.substr(line + 1);

  const std::string stripped = spam::strip_tags(input);
  require(stripped.size() <= input.size());
  require(stripped.find('>') == std::string::npos);
  if (const auto d = spam::domain_in_text(input)) require_domain(*d);
  for (const bool authenticated : {false, true}) {
    if (const auto link = spam::misleading_link(html, spam::domain_of(sender), authenticated)) {
      require_domain(link->shown);
      require_domain(link->target);
    }
  }

  (void)spam::look(input);
  const std::vector<velmio::Addr> reply_to{{"", std::string(html.substr(0, 64))}};
  spam::MailView mail;
  mail.from_name = html.substr(0, 200);
  mail.from_addr = sender;
  mail.reply_to = reply_to;
  mail.subject = sender;
  mail.text = html;
  mail.html = html;
  mail.auth = size % 2 == 0 ? "pass" : "fail";
  const std::vector<std::string> known{"example.com", std::string(sender)};
  const auto check = spam::check_mail(mail, known, size % 3 == 0 ? std::optional<double>(0.95) : std::nullopt);
  require(check.reasons.size() <= 11);
  return 0;
}
