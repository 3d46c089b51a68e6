// The two known provider configurations and the host rule for access tokens.
#include "signin/signin.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/ascii.h"
#include "base/hex.h"

namespace velmio {
// Supplies the pieces of an OAuth browser sign-in: provider configurations, the PKCE challenge,
// form encoding, query reading and the parsing of token answers. A configuration gives the
// addresses and scopes to ask for, query_value() takes single values out of the redirect,
// read_token_reply() turns the server's answer into tokens, and signed_in_address() finds the mail
// address in the id token. Malformed answers give an empty result. The token host check reads the
// same configurations, so a changed mail host changes the check too.
MailSignIn MailSignIn::microsoft(std::string client_id) {
  MailSignIn m;
  m.provider = "microsoft";
  m.authorize_url = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  m.token_url = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  m.client_id = std::move(client_id);
  m.scope =
      "openid email offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
      "https://outlook.office.com/SMTP.Send";
  m.extra_params = {{"prompt", "select_account"}};
  m.imap_host = "outlook.office365.com";
  m.imap_port = 993;
  m.imap_security = Security::Tls;
  m.smtp_host = "smtp.office365.com";
  m.smtp_port = 587;
  // Port 587 starts in plain text and switches to TLS with STARTTLS, unlike 993, where TLS begins
  // at once; port and mode must change together.
  m.smtp_security = SmtpSecurity::Starttls;
  m.more_scopes =
      "https://graph.microsoft.com/MailboxSettings.ReadWrite https://graph.microsoft.com/Calendars.ReadWrite "
      "https://graph.microsoft.com/Mail.Send";
  m.graph_settings_url = "https://graph.microsoft.com/v1.0/me/mailboxSettings";
  return m;
}

MailSignIn MailSignIn::google(std::string client_id, std::string client_secret) {
  MailSignIn m;
  m.provider = "google";
  m.authorize_url = "https://accounts.google.com/o/oauth2/v2/auth";
  m.token_url = "https://oauth2.googleapis.com/token";
  m.client_id = std::move(client_id);
  m.client_secret = std::move(client_secret);
  m.scope =
      "openid email https://mail.google.com/ https://www.googleapis.com/auth/gmail.settings.basic "
      "https://www.googleapis.com/auth/calendar.events";
  // Without offline access Google sends no refresh token, and without the consent prompt it may
  // leave it out when the user has agreed before.
  m.extra_params = {{"access_type", "offline"}, {"prompt", "consent"}};
  m.imap_host = "imap.gmail.com";
  m.imap_port = 993;
  m.imap_security = Security::Tls;
  m.smtp_host = "smtp.gmail.com";
  m.smtp_port = 465;
  m.smtp_security = SmtpSecurity::Tls;
  m.vacation_url = "https://gmail.googleapis.com/gmail/v1/users/me/settings/vacation";
  m.calendar_api_url = "https://www.googleapis.com";
  return m;
}

namespace signin {

// Makes the S256 challenge: the 32 raw digest bytes, not their hex form, become 43 URL-safe Base64
// characters with the padding left off.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), base64::Alphabet::Url,
                        base64::Padding::Without);
}


// Matches a whole host name without regard to case: "IMAP.gmail.com" passes for google, while
// "gmail.com" does not.
bool token_may_go_to(std::string_view provider, std::string_view host) {
  std::optional<MailSignIn> config;
  if (provider == "microsoft") config = MailSignIn::microsoft("");
  if (provider == "google") config = MailSignIn::google("", "");
  if (!config) return false;
  return ascii::iequals(host, config->imap_host) || ascii::iequals(host, config->smtp_host);
}

Result<void> check_token_server(const Account& account, std::string_view host) {
  if (account.auth == "password" || token_may_go_to(account.auth, host)) return {};
  return fail(CoreError::invalid("This inbox signs in through its provider, so it only connects to the provider's own servers."));
}

namespace {

using Json = nlohmann::json;

// An optional text member: absent or null is none; another kind makes the whole answer unreadable.
bool optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Undoes form encoding in one pass: "a%20b+c" becomes "a b c". A percent sign without two hex
// digits after it is kept, so "5%" comes back unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex::digit_value(text[i + 1]) >= 0 &&
               hex::digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex::digit_value(text[i + 1]) * 16 + hex::digit_value(text[i + 2])));
      // Skips the two digits just used, so decoded output is never decoded again: "%2541" gives
      // "%41", not "A".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<TokenReply> read_token_reply(std::string_view body) {
  const Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto access = j.find("access_token");
  if (access == j.end() || !access->is_string()) return std::nullopt;
  TokenReply reply;
  reply.access_token = access->get<std::string>();
  if (!optional_text(j, "refresh_token", reply.refresh_token) || !optional_text(j, "id_token", reply.id_token))
    return std::nullopt;
  if (auto it = j.find("expires_in"); it != j.end() && !it->is_null()) {
    // The unsigned case goes first because the library's integer test is true for unsigned numbers
    // too, and a value above the signed maximum has to be refused before the cast.
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      reply.expires_in = static_cast<std::int64_t>(v);
    } else if (it->is_number_integer()) {
      reply.expires_in = it->get<std::int64_t>();
    } else {
      // A fraction or a quoted "3600" refuses the whole answer, while an absent or null member
      // just leaves expires_in untouched.
      return std::nullopt;
    }
  }
  return reply;
}

std::optional<std::string> signed_in_address(std::string_view id_token) {
  const auto first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  // An id token is header.payload.signature, and the claims are in the middle part.
  std::string_view payload = id_token.substr(first + 1);
  if (const auto next = payload.find('.'); next != std::string_view::npos) payload = payload.substr(0, next);
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto bytes = base64::decode(payload, base64::Alphabet::Url, base64::Padding::Without);
  if (!bytes) bytes = base64::decode(payload, base64::Alphabet::Standard, base64::Padding::Without);
  if (!bytes) return std::nullopt;
  const Json j = Json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Claims claims;
  if (!optional_text(j, "email", claims.email) || !optional_text(j, "preferred_username", claims.preferred_username))
    return std::nullopt;
  // The email claim wins whenever it is present, even if it has no @; the other claim is then not
  // tried and the result is none.
  const auto& chosen = claims.email ? claims.email : claims.preferred_username;
  if (!chosen || chosen->find('@') == std::string::npos) return std::nullopt;
  return chosen;
}

CoreError signin_failed(std::string_view reason) { return CoreError::invalid(std::string(reason) + " Please try again."); }

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    for (char ch : text) {
      // Without the cast a byte above 127 could be negative and index kHex out of range; as
      // unsigned, 0xC3 is written as %C3.
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~') {
        out.push_back(ch);
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    encode(out, key);
    out.push_back('=');
    encode(out, value);
  }
  return out;
}

// Walks the pairs from left to right and returns the first match, so later duplicates of a name
// are ignored.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) != name) continue;
    // A bare name such as "code" gives an empty text, which callers can tell from the none of an
    // absent name.
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace signin
}  // namespace velmio
