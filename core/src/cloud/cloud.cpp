#include "cloud/cloud.h"

#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "net/net.h"

namespace velmio {

namespace cloud {

CoreError unreachable() {
  return CoreError::cloud("offline", "Could not reach the account server. Check your internet connection.");
}

CoreError signed_out() { return CoreError::cloud("signed_out", "You are signed out."); }

bool base_allowed(std::string_view base) {
  // web_host refuses a backslash anywhere, a text that is not an absolute URL, a user name or
  // password and any scheme but http and https; it gives the host without brackets.
  auto target = net::web_host(base, true);
  if (!target) return false;
  if (ascii::lower(base.substr(0, 6)) == "https:") return true;
  // The session token travels unencrypted only to this machine, named one of three fixed ways.
  return target->host == "localhost" || target->host == "127.0.0.1" || target->host == "::1";
}

Result<rd::StrictDoc> read_answer(long status, std::string_view body) {
  auto doc = rd::parse_strict(body);
  // An error page from something in between, or an empty success, is no answer of the server:
  // it could not be reached.
  if (!doc) return fail(unreachable());
  if (status >= 200 && status <= 299) return std::move(*doc);
  // A code or message that is missing, not text or empty falls back to a plain one: the user is
  // always told something, and callers branch on a code that is never blank.
  const Json& value = doc->root();
  auto text_of = [&value](const char* key, const char* fallback) {
    if (!value.is_object()) return std::string(fallback);
    auto it = value.find(key);
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::string(fallback);
    return it->get<std::string>();
  };
  return fail(CoreError::cloud(text_of("code", "server"), text_of("message", "The account server reported a problem.")));
}

}  // namespace cloud

Result<CloudClient> CloudClient::with_timeout(std::string_view base, std::chrono::milliseconds limit,
                                              const tls::Options& tls) {
  // The session token goes to this address: only over TLS, or to this machine.
  if (!cloud::base_allowed(base)) return fail(CoreError::invalid("The account server must use an encrypted connection."));
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  http::ClientOptions options;
  options.time_limit = limit;
  // A bearer token on a fixed address has no reason to follow a Location anywhere.
  options.max_redirects = 0;
  options.tls = tls;
  auto client = http::Client::make(std::move(options));
  if (!client) return fail(client.error());
  return CloudClient{std::string(base), std::move(*client)};
}

http::Request CloudClient::request_for(const Call& call, const SecretText* token) const {
  http::Request request;
  request.method = std::string(call.method);
  request.url = base + std::string(call.path);
  if (call.team_id) request.headers.emplace_back("x-team-id", std::to_string(*call.team_id));
  if (token != nullptr) request.headers.emplace_back("Authorization", "Bearer " + token->reveal());
  if (call.body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = call.body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (call.limit && *call.limit < http.options().time_limit) request.time_limit = *call.limit;
  return request;
}

namespace {

// The transfer library's words are not shown: the user can act on "offline" alone, and they
// might name the address.
Result<rd::StrictDoc> answer_of(const Result<http::Response>& response) {
  if (!response) return fail(cloud::unreachable());
  return cloud::read_answer(response->status, response->body);
}

}  // namespace

Result<rd::StrictDoc> CloudClient::exchange(std::string_view method, std::string_view path, const SecretText* token,
                                            std::optional<std::int64_t> team_id, const Json* body,
                                            std::optional<std::chrono::milliseconds> limit) const {
  return answer_of(http.send(request_for(Call{method, path, team_id, body, limit}, token)));
}

CloudClient::FirstAnswer CloudClient::exchange_first(std::span<const Call> calls, const SecretText* token) const {
  std::vector<http::Request> requests;
  requests.reserve(calls.size());
  for (const Call& call : calls) requests.push_back(request_for(call, token));
  auto first = http.send_first(requests);
  return FirstAnswer{first.index, answer_of(first.response)};
}

}  // namespace velmio
