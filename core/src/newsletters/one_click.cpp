// The one-click request and page. The address a list gives is the sender's choice, so it is
// looked up once, every answer must be public, and the request goes to that very address.
#include "newsletters/one_click.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "base/fd.h"
#include "base/replace.h"
#include "base/text.h"

namespace velmio::spam {

namespace {

bool is_private(const net::IpAddress& ip, const WebGuard& guard) {
  return guard.is_private ? guard.is_private(ip) : net::private_address(ip);
}

// The link as a form's action: "&", then '"', then "<" escaped.
std::string escaped_link(std::string_view link) {
  return text::replace_all(text::replace_all(text::replace_all(link, "&", "&amp;"), "\"", "&quot;"), "<", "&lt;");
}

// A path as a file: URL, every byte but unreserved ones and "/" percent-encoded.
std::string file_url(const std::string& path) { return "file://" + text::percent_encoded(path, "-._~/"); }

}  // namespace

LinkCheck check_link(std::string_view link, const WebGuard& guard) {
  auto host = net::web_host(link, false);
  if (!host) return {};
  if (auto literal = net::IpAddress::parse(host->host)) {
    if (is_private(*literal, guard)) return {};
    return {LinkCheck::Verdict::Public, *literal};
  }
  net::Resolver& resolver = guard.resolver != nullptr ? *guard.resolver : net::system_resolver();
  auto found = resolver.resolve(host->host, host->port, net::Clock::now() + kOneClickLimit);
  if (!found || found->empty()) return {LinkCheck::Verdict::Unresolved, {}};
  for (const auto& a : *found) {
    if (is_private(a.ip, guard)) return {};
  }
  return {LinkCheck::Verdict::Public, found->front().ip};
}

std::optional<http::Client> one_click_client(std::string_view link, const net::IpAddress& address,
                                             const tls::Options& tls) {
  auto host = net::web_host(link, false);
  if (!host) return std::nullopt;
  http::ClientOptions o;
  o.time_limit = kOneClickLimit;
  o.max_redirects = 0;
  o.tls = tls;
  o.pin = http::Pin{host->host, host->port, address};
  auto client = http::Client::make(std::move(o));
  if (!client) return std::nullopt;
  return std::move(*client);
}

std::optional<std::string> one_click_page(std::int64_t message_id, std::string_view link) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  const auto path =
      folder / ("velmio-unsubscribe-" + std::to_string(message_id) + "-" + std::to_string(nanos) + ".html");
  const std::string page = "<!doctype html><meta charset=\"utf-8\"><title>Unsubscribe</title>"
                           "<form method=\"post\" action=\"" + escaped_link(link) +
                           "\"><input type=\"hidden\" name=\"List-Unsubscribe\" value=\"One-Click\">"
                           "<button>Unsubscribe</button></form><script>document.forms[0].submit()</script>";
  // A new file only: an existing one (or a link planted under the name) is never written through.
  const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return std::nullopt;
  fd::Fd file(raw);
  if (fd::write_all(file.get(), page) != 0 || file.close() != 0) return std::nullopt;
  return file_url(path.string());
}

}  // namespace velmio::spam
