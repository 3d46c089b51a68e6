// MX and SRV look-ups through the one DNS client (net/dns.h).
#include <arpa/nameser.h>
#include <ares.h>

#include <algorithm>

#include "net/dns.h"
#include "providers/providers.h"

namespace velmio::providers {
namespace {

std::string strip_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<std::string> mail_records(std::string_view domain, const Dns& dns) {
  auto bytes = net::dns_query(std::string(domain), ns_t_mx, dns);
  if (!bytes) return {};
  ares_mx_reply* mx = nullptr;
  if (ares_parse_mx_reply(bytes->data(), static_cast<int>(bytes->size()), &mx) != ARES_SUCCESS) return {};
  std::vector<std::pair<unsigned short, std::string>> list;
  for (auto* r = mx; r; r = r->next) list.emplace_back(r->priority, r->host ? r->host : "");
  ares_free_data(mx);
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> hosts;
  for (auto& [pref, host] : list) hosts.push_back(std::move(host));
  return hosts;
}

std::optional<std::string> published_server(std::string_view domain, const Dns& dns) {
  auto bytes = net::dns_query("_imaps._tcp." + std::string(domain) + ".", ns_t_srv, dns);
  if (!bytes) return std::nullopt;
  ares_srv_reply* srv = nullptr;
  if (ares_parse_srv_reply(bytes->data(), static_cast<int>(bytes->size()), &srv) != ARES_SUCCESS) return std::nullopt;
  std::optional<std::string> found;
  for (auto* r = srv; r; r = r->next) {
    if (r->port != 993) continue;
    std::string target = strip_dots(r->host ? r->host : "");
    if (real_host(target)) found = std::move(target);
    break;  // only the first answer on port 993 counts
  }
  ares_free_data(srv);
  return found;
}

}  // namespace velmio::providers
