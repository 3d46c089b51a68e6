// The network guard's per-address and per-link costs, and building the TLS client configuration,
// which happens once for every mail connection.
#include <benchmark/benchmark.h>

#include "net/net.h"
#include "net/tls.h"

namespace {

using velmio::net::IpAddress;

void BM_PrivateAddress(benchmark::State& state) {
  std::vector<IpAddress> addresses;
  for (const char* text : {"8.8.8.8", "10.1.2.3", "198.19.255.255", "2606:4700:4700::1111", "::ffff:192.168.0.1",
                           "2001:0:4136:e378:8000:63bf:f5ff:fffe", "2002:a00:1::", "fe80::1", "64:ff9b::8.8.8.8"}) {
    addresses.push_back(*IpAddress::parse(text));
  }
  for (auto _ : state) {
    for (const auto& a : addresses) benchmark::DoNotOptimize(velmio::net::private_address(a));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(addresses.size()));
}
BENCHMARK(BM_PrivateAddress);

void BM_WebHost(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmio::net::web_host("https://list.example.com:8443/unsubscribe?id=abc123&t=9", false));
  }
}
BENCHMARK(BM_WebHost);

void BM_TlsClientConfig(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmio::tls::client_config());
}
BENCHMARK(BM_TlsClientConfig);

}  // namespace
