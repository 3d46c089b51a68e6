// Out-of-office replies through the providers' web APIs (graph.h's reply_json): Gmail with
// the account's mail access token, Graph with a token for its mailbox-settings permission.
#include "accounts/out_of_office.h"

#include "accounts/graph.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"

namespace velmio::accounts {

namespace {

enum class Provider { Gmail, Graph, Other };

Provider provider_of(const Account& account) {
  if (account.auth == "google") return Provider::Gmail;
  if (account.auth == "microsoft") return Provider::Graph;
  return Provider::Other;
}

// A request to one of the provider's addresses, with the bearer token and a JSON body if any.
http::Request api_request(std::string method, std::string url, std::string_view token, const Json* body = nullptr) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {bearer(token), {"Accept", "application/json"}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump();
  }
  return request;
}

// Where the provider keeps the setting, and a token that may read and change it.
struct Place {
  std::string url;
  std::string token;
};

Result<Place> gmail_place(const Services& s, const Account& account) {
  auto token = s.sign_in.password(account.id);
  if (!token) return fail(token.error());
  auto config = s.sign_in.config_for(account.auth);
  if (!config) return fail(config.error());
  return Place{config->vacation_url, std::move(*token)};
}

Result<Place> graph_place(const Services& s, const Account& account) {
  auto token = graph_token_for(s, account, kGraphMailboxSettings);
  if (!token) return fail(token.error());
  auto config = s.sign_in.config_for(account.auth);
  if (!config) return fail(config.error());
  return Place{config->graph_settings_url, std::move(*token)};
}

std::string replies_url(const Place& graph) {
  std::string url = graph.url;
  url.append("/automaticRepliesSetting");
  return url;
}

}  // namespace

Result<Json> auto_reply_get(const Services& s, std::int64_t account_id) {
  auto account = store::account(s.store, account_id);
  if (!account) return fail(account.error());
  const Provider provider = provider_of(*account);
  if (provider == Provider::Other) return autoreply::unsupported_answer(autoreply::unsupported(*account));

  autoreply::AutoReply reply;
  if (provider == Provider::Gmail) {
    auto place = gmail_place(s, *account);
    if (!place) return fail(place.error());
    auto settings = reply_json(s, api_request("GET", place->url, place->token), *account);
    if (!settings) return fail(settings.error());
    reply = autoreply::from_vacation(*settings);
  } else {
    auto place = graph_place(s, *account);
    if (!place) return fail(place.error());
    auto setting = reply_json(s, api_request("GET", replies_url(*place), place->token), *account);
    if (!setting) return fail(setting.error());
    reply = autoreply::from_graph(*setting);
  }
  return Json{{"supported", true}, {"reply", rd::write<Json>(reply)}};
}

Result<void> auto_reply_set(const Services& s, std::int64_t account_id, const autoreply::AutoReply& reply) {
  auto account = store::account(s.store, account_id);
  if (!account) return fail(account.error());
  if (auto checked = autoreply::check(reply, s.unix_now()); !checked) return fail(checked.error());
  const Provider provider = provider_of(*account);
  if (provider == Provider::Other)
    return fail(CoreError::invalid("Out-of-office replies for this inbox are set on your provider's website."));

  // The page shows only part of the provider's setting: the rest is read first and sent back as
  // it was, and a failed read writes nothing.
  if (provider == Provider::Gmail) {
    auto place = gmail_place(s, *account);
    if (!place) return fail(place.error());
    auto current = reply_json(s, api_request("GET", place->url, place->token), *account);
    if (!current) return fail(current.error());
    const Json settings = autoreply::to_vacation(reply, autoreply::restricts_to_domain(*current));
    auto put = reply_json(s, api_request("PUT", place->url, place->token, &settings), *account);
    if (!put) return fail(put.error());
    return {};
  }
  auto place = graph_place(s, *account);
  if (!place) return fail(place.error());
  auto current = reply_json(s, api_request("GET", replies_url(*place), place->token), *account);
  if (!current) return fail(current.error());
  const Json change{{"automaticRepliesSetting",
                     autoreply::to_graph(reply, s.unix_now(), autoreply::answers_no_outside_sender(*current))}};
  auto patch = reply_json(s, api_request("PATCH", place->url, place->token, &change), *account);
  if (!patch) return fail(patch.error());
  return {};
}

}  // namespace velmio::accounts
