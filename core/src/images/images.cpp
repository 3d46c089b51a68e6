/*
 * Fetches one remote picture for a message and returns its content type and bytes. email_image
 * checks the scheme, takes a slot and calls fetch_pinned, which runs fetch_hops with the picture
 * rules for an answer's head; read_picture then judges the final answer. fetch_hops sends one
 * request at a time: it checks the host's address, pins a new client to it, and turns a redirect's
 * Location into the next address to check. Refusals share one error, while transport failures keep
 * the client's own. The slots are shared by all callers of email_image.
 */
#include "images/images.h"

#include <curl/curl.h>

#include <memory>
#include <semaphore>
#include <vector>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace velmio::images {

namespace {

// Accepts bytes 0x20 to 0x7e, and tab when tab_too is set; an empty text passes.
bool printable(std::string_view text, bool tab_too) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7e) && !(tab_too && c == '\t')) return false;
  }
  return true;
}

bool is_redirect(long status) { return status >= 300 && status <= 399; }

bool picture_head(long status, const http::Headers& headers) {
  if (status < 200 || status > 299) return false;
  for (const auto& [name, value] : headers) {
    // The first Content-Type decides, whatever the case of its name. The value is matched by exact
    // case, so "Image/png" is refused.
    if (ascii::iequals(name, "Content-Type")) return printable(value, false) && value.starts_with("image/");
  }
  return false;
}

// The Location resolved against the address that answered it; none when either won't parse.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // The handle already holds base, so a relative Location is resolved against it: from path
  // /a/b.png, "c.png" gives /a/c.png. An absolute one replaces it, and the flag lets unfamiliar
  // schemes parse so that the next hop can judge them.
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  // libcurl allocated the text, so it is copied and then released with curl_free.
  std::string text(out);
  curl_free(out);
  return text;
}

// The scheme of an absolute URL ("" when the text is not one).
std::string scheme_of(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &out, 0) != CURLUE_OK || out == nullptr) return "";
  std::string text(out);
  curl_free(out);
  return text;
}

// The one address of this hop the request may go to: the literal itself, or the first of a
// single look-up whose every answer passed the check.
std::optional<net::IpAddress> checked_address(const net::WebHost& host, const Guard& guard) {
  auto is_private = [&](const net::IpAddress& ip) {
    return guard.is_private ? guard.is_private(ip) : net::private_address(ip);
  };
  if (auto literal = net::IpAddress::parse(host.host)) {
    if (is_private(*literal)) return std::nullopt;
    return literal;
  }
  net::Resolver& resolver = guard.resolver != nullptr ? *guard.resolver : net::system_resolver();
  // The look-up has a limit of its own, apart from hops.time_limit, which covers the request.
  auto found = resolver.resolve(host.host, host.port, net::Clock::now() + kTimeLimit);
  if (!found || found->empty()) return std::nullopt;
  // One private address refuses the whole host, even when others are public.
  for (const auto& a : *found) {
    if (is_private(a.ip)) return std::nullopt;
  }
  return found->front().ip;
}

}  // namespace

std::string image_address(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must exist: "%41" gives 4 * 16 + 1 = 65, "A", while a trailing "%4" is kept as
    // it is.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex::digit_value(path[i + 1]);
      int lo = hex::digit_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += path[i];
  }
  // Validity is judged after decoding because one character may be spread over several escapes, as
  // in "%C3%A9".
  if (utf8::is_valid(bytes)) return bytes;
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) utf8::append(text, utf8::next_char(bytes, at));
  return text;
}

CoreError refused() { return CoreError::invalid("That picture can't be shown."); }

std::optional<http::Client> pinned_client(const net::WebHost& host, const net::IpAddress& address,
                                          const tls::Options& tls, const Hops& hops) {
  http::ClientOptions o;
  o.time_limit = hops.time_limit;
  o.quiet_limit = hops.quiet_limit;
  // fetch_hops follows redirects itself; a client that did so would reach the next host without
  // checked_address.
  o.max_redirects = 0;
  o.user_agent = hops.user_agent;
  o.max_body_bytes = hops.max_bytes;
  o.tls = tls;
  // A pinned client never uses a proxy (one would resolve the name itself, past the check).
  o.pin = http::Pin{host.host, host.port, address};
  auto client = http::Client::make(std::move(o));
  if (!client) return std::nullopt;
  return std::move(*client);
}

Result<http::Response> fetch_hops(std::string_view url, const Guard& guard, const Hops& hops) {
  std::string current(url);
  // With six requests allowed, a sixth answer that is still a redirect ends the loop and is
  // refused.
  for (int request = 0; request < hops.max_requests; ++request) {
    if (hops.https_only && scheme_of(current) != "https") return fail(refused());
    auto host = net::web_host(current, true);
    if (!host) return fail(refused());
    auto address = checked_address(*host, guard);
    if (!address) return fail(refused());
    auto client = pinned_client(*host, *address, guard.tls, hops);
    if (!client) return fail(refused());

    http::Request get{.url = current};
    // A redirect's body is never needed, nor the body of an answer the caller won't take.
    get.accept_head = [&hops](long status, const http::Headers& headers) {
      return !is_redirect(status) && (!hops.accept_head || hops.accept_head(status, headers));
    };
    auto response = client->send(get);
    if (!response) return fail(response.error());
    // This can also be an answer whose head accept_head turned down, so the caller must judge it
    // again, as read_picture does.
    if (!is_redirect(response->status)) return response;

    auto location = response->header("Location");
    if (!location || !printable(*location, true)) return fail(refused());
    auto next = resolve_location(current, std::string(*location));
    if (!next) return fail(refused());
    current = std::move(*next);
  }
  return fail(refused());
}

Result<http::Response> fetch_pinned(std::string_view url, const Guard& guard) {
  Hops hops;
  hops.accept_head = picture_head;
  auto response = fetch_hops(url, guard, hops);
  // The size error is known by its text alone, so the number here must stay equal to the max_bytes
  // in hops, which is kMaxBytes by default.
  if (!response && response.error().text() == http::too_large_text(kMaxBytes)) return fail(refused());
  return response;
}

Result<Picture> read_picture(const http::Response& response) {
  if (!picture_head(response.status, response.headers)) return fail(refused());
  if (response.body.size() > kMaxBytes) return fail(refused());
  // picture_head passes only when a Content-Type was found, which is why the header is read here
  // without a test.
  return Picture{std::string(*response.header("Content-Type")), response.body};
}

Result<Picture> email_image(std::string_view address, const Guard& guard) {
  std::string text(address);
  auto scheme = scheme_of(text);
  if (scheme != "http" && scheme != "https") return fail(refused());

  // One picture may hold its slot for six requests of up to 20 s each; a message with hundreds
  // of pictures waits here instead of holding hundreds of connections and threads at once.
  static std::counting_semaphore<kSlots> slots(kSlots);
  // Waits without a deadline. The scheme was checked first, so a refused address takes no slot.
  slots.acquire();
  // Gives the slot back on every way out, early returns and exceptions included.
  struct Release {
    ~Release() { slots.release(); }
  } release;

  auto response = fetch_pinned(text, guard);
  if (!response) return fail(response.error());
  return read_picture(*response);
}

}  // namespace velmio::images
