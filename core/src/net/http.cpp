#include "net/http.h"
#include "base/ascii.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace velmio::http {

struct Client::State {
  ClientOptions options;
  // The program's TLS client configuration; its certificate store (built-in roots plus the
  // extra ones, parsed once) is shared by every connection of this client.
  std::shared_ptr<tls::Config> tls;
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

struct Easy {
  CURL* h = (global_init(), curl_easy_init());
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  curl_slist* connect_to = nullptr;
  Easy() = default;
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    curl_slist_free_all(connect_to);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

struct Sink {
  Response* response;
  std::size_t cap;
  bool over_cap = false;
  CURL* handle = nullptr;
  const std::function<bool(long, const Headers&)>* accept_head = nullptr;
  bool head_refused = false;
  const std::function<bool(const Response&, std::string_view)>* receive = nullptr;
  std::size_t received = 0;
  bool receiver_stopped = false;
  // quiet_limit: when the last sign of life (the start, the final head, a body piece) was seen.
  std::chrono::milliseconds quiet_limit{0};
  std::chrono::steady_clock::time_point last_sign{std::chrono::steady_clock::now()};
  bool went_quiet = false;
};

// Called by the library at least once a second while a transfer runs, data or not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (std::chrono::steady_clock::now() - sink->last_sign < sink->quiet_limit) return 0;
  sink->went_quiet = true;
  return 1;  // aborts the transfer
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->received + n > sink->cap) {
    sink->over_cap = true;
    return 0;  // ends the transfer with a write error
  }
  sink->received += n;
  sink->last_sign = std::chrono::steady_clock::now();
  if (sink->receive != nullptr && *sink->receive) {
    if (sink->response->status == 0) curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &sink->response->status);
    if (!(*sink->receive)(*sink->response, std::string_view(data, n))) {
      sink->receiver_stopped = true;
      return 0;
    }
    return n;
  }
  sink->response->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  auto* response = sink->response;
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 100 || status >= 200) sink->last_sign = std::chrono::steady_clock::now();
  }
  // The blank line ends a head; a redirect the library follows itself or an interim 1xx answer
  // is followed by another one, so only a final status is judged.
  if ((line == "\r\n" || line == "\n") && sink->accept_head != nullptr && *sink->accept_head) {
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    bool interim = status >= 100 && status < 200;
    if (!interim && !(*sink->accept_head)(status, response->headers)) {
      sink->head_refused = true;
      return 0;  // ends the transfer before the body
    }
    return n;
  }
  // Each response of a redirect chain (and an interim 1xx) starts with its status line; only the
  // headers of the last one are kept.
  if (line.starts_with("HTTP/")) {
    response->headers.clear();
    response->status = 0;  // known again once the head is complete
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  response->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

// "host:port:address", the address of an IPv6 pin in brackets.
std::string resolve_entry(const Pin& pin) {
  std::string entry = pin.host;
  entry.append(":").append(std::to_string(pin.port)).append(":");
  if (pin.address.v6) {
    entry.append("[").append(pin.address.text()).append("]");
  } else {
    entry += pin.address.text();
  }
  return entry;
}

// Gives each new TLS context of the library our trust store and version range. The store
// replaces whatever the library set up, so no file or directory of the system is consulted.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* ours = static_cast<SSL_CTX*>(static_cast<const tls::Config*>(user)->native());
  SSL_CTX_set1_cert_store(ctx, SSL_CTX_get_cert_store(ours));
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return CURLE_SSL_CONNECT_ERROR;
  }
  return CURLE_OK;
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii::iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

Result<Client> Client::make(ClientOptions options) {
  auto config = tls::client_config(options.tls);
  if (!config) return fail(config.error());
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->tls = std::move(*config);
  return Client(std::move(state));
}

const ClientOptions& Client::options() const { return state_->options; }

namespace {

// The URL with its host written as `host` (the ASCII form the guard checked), so the library
// requests exactly the pinned name and never converts an international one itself; none when
// the URL won't take it.
std::optional<std::string> with_host(const std::string& url, const std::string& host) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

}  // namespace

namespace {

// One exchange's handle with everything its callbacks write to; kept at one address while the
// transfer runs.
struct Transfer {
  Easy easy;
  Response response;
  Sink sink{&response, 0};
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string url;
};

// Puts the request and the client's settings on the transfer's handle.
Result<void> prepare(const ClientOptions& o, const tls::Config& tls, const Request& request, Transfer& t) {
  t.url = request.url;
  if (o.pin) {
    auto target = net::web_host(request.url, true);
    if (!target || target->host != o.pin->host || target->port != o.pin->port) {
      return fail(CoreError::invalid("That address is not the one this connection was checked for."));
    }
    if (!net::IpAddress::parse(o.pin->host)) {
      auto ascii = with_host(request.url, o.pin->host);
      if (!ascii) return fail(CoreError::invalid("That address is not the one this connection was checked for."));
      t.url = std::move(*ascii);
    }
  }
  Easy& easy = t.easy;
  if (easy.h == nullptr) return fail(CoreError::network("could not start an HTTP request"));
  CURL* h = easy.h;
  t.sink = Sink{&t.response, o.max_body_bytes, false, h, &request.accept_head, false, &request.receive_body};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  auto limit = request.time_limit.value_or(o.time_limit);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, o.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
  if (!o.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every coding this libcurl decodes
  // An announced length over the cap ends the exchange at once, except where the caller judges
  // the head first: then the status decides, and counting the body keeps the cap.
  if (!request.accept_head) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body_bytes));

  secure_curl_handle(h, tls);

  if (o.pin && !net::IpAddress::parse(o.pin->host)) {  // an address literal has no name to resolve
    easy.resolve = curl_slist_append(nullptr, resolve_entry(*o.pin).c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, easy.resolve);
  }
  if (o.pin) curl_easy_setopt(h, CURLOPT_PROXY, "");  // a proxy would resolve the name itself, past the check
  for (const std::string& entry : o.connect_to) easy.connect_to = curl_slist_append(easy.connect_to, entry.c_str());
  if (easy.connect_to != nullptr) curl_easy_setopt(h, CURLOPT_CONNECT_TO, easy.connect_to);

  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  easy.headers = curl_slist_append(easy.headers, "Expect:");  // no 100-continue round trip
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  const std::string& m = request.method;
  bool with_body = !request.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
  if (m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (with_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t.sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t.sink);
  if (o.quiet_limit.count() > 0) {
    t.sink.quiet_limit = o.quiet_limit;
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t.sink);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  return {};
}

// What an ended transfer means for its caller.
Result<Response> outcome(const ClientOptions& o, Transfer& t, CURLcode rc) {
  CURL* h = t.easy.h;
  Response& response = t.response;
  if (t.sink.head_refused) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body.clear();
    return std::move(response);
  }
  if (t.sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail(CoreError::network(too_large_text(o.max_body_bytes)));
  }
  if (t.sink.receiver_stopped) return fail(CoreError::network("The answer was not read to its end."));
  if (t.sink.went_quiet) return fail(CoreError::network("The server stopped answering."));
  if (rc != CURLE_OK) return fail(CoreError::network(t.errbuf[0] != '\0' ? std::string(t.errbuf) : curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return std::move(response);
}

}  // namespace

Result<Response> Client::send(const Request& request) const {
  const ClientOptions& o = state_->options;
  auto t = std::make_unique<Transfer>();
  if (auto ready = prepare(o, *state_->tls, request, *t); !ready) return fail(ready.error());
  CURLcode rc = curl_easy_perform(t->easy.h);
  return outcome(o, *t, rc);
}

Client::First Client::send_first(std::span<const Request> requests) const {
  const ClientOptions& o = state_->options;
  if (requests.empty()) return First{0, fail(CoreError::invalid("There is nothing to send."))};
  global_init();
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi) return First{0, fail(CoreError::network("could not start an HTTP request"))};
  std::vector<std::unique_ptr<Transfer>> transfers;
  // Every handle leaves the multi handle before either is cleaned up; taking out one whose
  // exchange is still under way closes its connection, so the abandoned requests really end.
  struct Detach {
    CURLM* multi;
    std::vector<std::unique_ptr<Transfer>>& transfers;
    ~Detach() {
      for (auto& t : transfers) curl_multi_remove_handle(multi, t->easy.h);
    }
  } detach{multi.get(), transfers};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto t = std::make_unique<Transfer>();
    if (auto ready = prepare(o, *state_->tls, requests[i], *t); !ready) return First{i, fail(ready.error())};
    if (curl_multi_add_handle(multi.get(), t->easy.h) != CURLM_OK) {
      return First{i, fail(CoreError::network("could not start an HTTP request"))};
    }
    transfers.push_back(std::move(t));
  }
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      return First{0, fail(CoreError::network("could not run the HTTP requests"))};
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (std::size_t i = 0; i < transfers.size(); ++i) {
        if (transfers[i]->easy.h == msg->easy_handle) return First{i, outcome(o, *transfers[i], msg->data.result)};
      }
    }
    // Each handle has its own time limit, so some transfer always ends.
    if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
      return First{0, fail(CoreError::network("could not run the HTTP requests"))};
    }
  }
}

std::string too_large_text(std::size_t max_body_bytes) {
  return "The response is larger than " + std::to_string(max_body_bytes) + " bytes.";
}

void secure_curl_handle(void* curl_easy, const tls::Config& config) {
  CURL* h = static_cast<CURL*>(curl_easy);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(&config)));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
}

namespace {

// The engine's clients never fail to build: without their settings they fall back to a plain
// client (still on the built-in roots).
Client client_or_default(ClientOptions options) {
  if (auto c = Client::make(std::move(options))) return std::move(*c);
  return *Client::make({});
}

}  // namespace

Client web_client(const tls::Options& tls) {
  ClientOptions o;
  o.user_agent = "Mail";
  o.max_redirects = 2;
  o.tls = tls;
  return client_or_default(std::move(o));
}

Client plain_client(const tls::Options& tls) {
  ClientOptions o;
  o.tls = tls;
  return client_or_default(std::move(o));
}

}  // namespace velmio::http

namespace velmio::net {

std::optional<http::Client> public_pinned_client(std::string_view address, std::chrono::milliseconds time_limit,
                                                 bool allow_http, const tls::Options& tls, Resolver& resolver) {
  auto target = web_host(address, allow_http);
  if (!target) return std::nullopt;
  auto checked = public_web_address(address, allow_http, Clock::now() + time_limit, resolver);
  if (!checked) return std::nullopt;
  http::ClientOptions o;
  o.time_limit = time_limit;
  o.max_redirects = 0;
  o.tls = tls;
  o.pin = http::Pin{target->host, target->port, checked->ip};
  auto client = http::Client::make(std::move(o));
  if (!client) return std::nullopt;
  return std::move(*client);
}

}  // namespace velmio::net
