// Fuzz target for our own DKIM check: any bytes, read as a whole message from test.example, give
// "pass", "fail" or "none" without crashing or hanging, and the key look-ups stay within the
// sender's domain and the limit of signatures. Keys come from a table, never the network: one
// key for "sel" and "s2" under test.example and other.example.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/dkim.h"
#include "require.h"

namespace {
const std::string kKey =
    "v=DKIM1; k=rsa; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDxM6gq+a8qxNmT+mGAn65FvDLEpqvzYkUX"
    "OROWnfmfzcTsQViWsW32C38Se2RzMfQRPonlvmTCEHYSfq6FVgj7EE4HK+hX0O0jmGeCPeDDozXJC6SBWpWKVXZY/3"
    "k3dYTMJmmTrPxGaedyKBjG9vvTv3jGCqW93UYRXr9aN+My/wIDAQAB";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace spam = velmio::spam;
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  std::size_t asked = 0;
  const spam::TxtLookup table = [&](const std::string& name, std::chrono::milliseconds) {
    ++asked;
    const std::string_view n(name);
    require(n.ends_with("._domainkey.test.example"));
    std::optional<std::vector<std::string>> answer;
    if (n == "sel._domainkey.test.example" || n == "s2._domainkey.test.example") answer = std::vector{kKey};
    return answer;
  };
  const std::string verdict = spam::signature_verdict(message, "test.example", table);
  require(verdict == "pass" || verdict == "fail" || verdict == "none");
  require(asked <= spam::kMostSignatures);
  return 0;
}
