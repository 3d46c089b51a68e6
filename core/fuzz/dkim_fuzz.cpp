// Fuzz target for what the program itself does around the DKIM check, which runs in a child
// process of its own (velmio-dkim): any bytes, read as the checker's output, are a verdict only
// when they are exactly one of the three words; and the sender's domain, from a From address of
// any bytes (the first line) or the bytes themselves, reaches the checker through its arguments
// unchanged, never as another option. The seeds are whole messages and answers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "classify/domains.h"
#include "classify/signature.h"
#include "require.h"

namespace {

namespace spam = velmio::spam;

void carried_unchanged(const std::string& domain) {
  // An empty domain or one with a NUL byte is never sent (no argument can hold it).
  if (domain.empty() || domain.find('\0') != std::string::npos) return;
  const spam::SignatureRequest sent{domain, "127.0.0.1:5353", spam::kSignatureTimeLimit};
  const auto read = spam::read_signature_args(spam::signature_args(sent));
  require(read && read->sender_domain == domain && read->dns_servers == sent.dns_servers &&
          read->time_limit == sent.time_limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto answer = spam::read_signature_answer(input);
  if (answer) {
    require(*answer == "pass" || *answer == "fail" || *answer == "none");
    require(input == *answer || input == *answer + "\n");
  }

  const std::string_view first_line = input.substr(0, input.find('\n'));
  carried_unchanged(spam::domain_of(first_line));
  carried_unchanged(std::string(input));
  return 0;
}
