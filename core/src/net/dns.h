// DNS questions asked with c-ares: one resolver per look-up, from the system's configuration or
// the servers a caller names (a test's local server), driven by poll() until the answer or the
// look-up's limit. Any thread; nothing is shared between look-ups.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::net {

// Where DNS questions go and how long each may take. Empty servers: the system's configuration,
// read again for each look-up; otherwise c-ares's server list form ("127.0.0.1:5353").
struct Dns {
  std::string servers{};
  std::chrono::milliseconds time_limit{std::chrono::seconds(4)};
};

// The raw answer to one question of class IN and the given type (ns_t_mx, ns_t_srv, ...), or
// none on any failure or when the limit passes.
std::optional<std::vector<unsigned char>> dns_query(const std::string& name, int type, const Dns& dns);

// The TXT records of a name, each record's character-strings joined as one text, in answer order.
// None on any failure, a name without TXT records, or a time-out.
std::optional<std::vector<std::string>> txt_records(std::string_view name, const Dns& dns);

}  // namespace velmio::net
