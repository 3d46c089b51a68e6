#include "accounts/graph.h"

#include "accounts/signin.h"
#include "base/base64.h"
#include "secrets/secrets.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "signin/signin.h"
#include "store/accounts.h"

namespace velmio::accounts {

namespace {

constexpr std::string_view kSettingsPath = "/mailboxSettings";

// before + status + after, built by appending (GCC 12's -O3 warns on literal + string joins).
std::string with_status(std::string_view before, long status, std::string_view after = "") {
  std::string text(before);
  text.append(std::to_string(status));
  text.append(after);
  return text;
}

}  // namespace

std::pair<std::string, std::string> bearer(std::string_view token) {
  std::string value("Bearer ");
  value.append(token);
  return {"Authorization", std::move(value)};
}

std::string graph_send_url(std::string_view settings_url) {
  std::string url(settings_url);
  if (url.ends_with(kSettingsPath)) url.resize(url.size() - kSettingsPath.size());
  url += "/sendMail";
  return url;
}

Result<std::string> graph_token_for(const Services& s, const Account& account, std::string_view scope) {
  auto secret = s.secrets.get(secrets::account_secret(account.id));
  if (!secret) return fail(secret.error());
  if (!*secret) return fail(CoreError::needs_sign_in(account.email));
  const std::string refresh_token = std::move(**secret);
  auto config = s.sign_in.config_for(account.auth);
  if (!config) return fail(config.error());

  SignInService& sign_in = s.sign_in;
  return sign_in.other_grant(account.id, [&]() -> Result<std::string> {
    auto response = tokens_for_scope(sign_in, *config, refresh_token, scope);
    if (!response) return fail(response.error());
    const long status = response->status;
    if (status == 400 || status == 401) return fail(CoreError::needs_sign_in(account.email));
    if (status < 200 || status > 299) return fail(CoreError::network(with_status("the sign-in service answered ", status)));
    auto reply = signin::read_token_reply(response->body);
    if (!reply) return fail(CoreError::network("the sign-in service gave a bad answer"));
    if (reply->refresh_token && *reply->refresh_token != refresh_token) {
      // The account may have gone while the request was out: its secret must not come back.
      auto still = store::account(s.store, account.id);
      if (!still) return fail(still.error());
      if (still->sync_id != account.sync_id) return fail(CoreError::not_found("account"));
      auto saved = sign_in.write_back(account.id, [&] {
        return s.secrets.set(secrets::account_secret(account.id), *reply->refresh_token);
      });
      if (!saved) return fail(saved.error());
    }
    return std::move(reply->access_token);
  });
}

Result<void> graph_send(const Services& s, const Account& account, std::string_view message_bytes) {
  auto token = graph_token_for(s, account, kGraphMailSend);
  if (!token) return fail(token.error());
  auto config = s.sign_in.config_for(account.auth);
  if (!config) return fail(config.error());
  http::Request request;
  request.method = "POST";
  request.url = graph_send_url(config->graph_settings_url);
  request.headers = {bearer(*token), {"content-type", "text/plain"}};
  request.body = base64::encode(message_bytes);
  auto response = s.sign_in.plain_http().send(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299)
    return fail(CoreError::invalid(with_status("Microsoft didn't accept that (error ", response->status, ").")));
  return {};
}

Result<Json> reply_json(const Services& s, const http::Request& request, const Account& account) {
  auto response = s.sign_in.plain_http().send(request);
  if (!response) return fail(response.error());
  const long status = response->status;
  if (status == 401 || status == 403) return fail(CoreError::needs_sign_in(account.email));
  if (status < 200 || status > 299)
    return fail(CoreError::invalid(with_status("Your provider didn't accept that (error ", status, ").")));
  Json body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return Json(nullptr);
  return body;
}

}  // namespace velmio::accounts
