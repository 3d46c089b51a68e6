// Discovery's run and its readers: autoconfig documents (a plain text scan, no XML parser: the
// document is outside input and only a handful of tags matter), the records built without a
// directory row, and the answers of the two commands.
#include "providers/providers.h"
#include "base/ascii.h"
#include "base/replace.h"
#include "base/decimal.h"
#include "base/utf8.h"

#include "imap/connection.h"

namespace velmio::providers {
namespace {

constexpr std::string_view kOther = "other";
constexpr std::string_view kYourProvider = "Your email provider";
constexpr std::string_view kRefusedNote =
    "If it's refused, check that IMAP is switched on in your provider's settings, or whether it asks for an app "
    "password.";
constexpr std::string_view kOwnPageNote = "This provider only allows sign-in through its own page, which this app can't do yet.";
constexpr std::string_view kNothingNote =
    "We couldn't find the settings for this address. Your email provider's help pages will list them.";

// The pieces after each "<" + element, each cut at its closing tag (a piece without one stays).
std::vector<std::string_view> blocks(std::string_view doc, std::string_view element) {
  const std::string open = std::string("<").append(element);
  const std::string close = std::string("</").append(element).append(">");
  std::vector<std::string_view> out;
  std::size_t at = doc.find(open);
  while (at != std::string_view::npos) {
    const std::size_t start = at + open.size();
    const std::size_t next = doc.find(open, start);
    std::string_view piece = doc.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (const auto end = piece.find(close); end != std::string_view::npos) piece = piece.substr(0, end);
    out.push_back(piece);
    at = next;
  }
  return out;
}

// port = ["+"] 1*DIGIT, within 0..65535
std::optional<std::uint16_t> read_port(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.size() > 5) return std::nullopt;
  const auto v = decimal::parse_unsigned(s, 65535);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

bool is_imap(std::string_view block) { return block.find("type=\"imap\"") != std::string_view::npos; }

Found other(std::string_view email, std::string_view source) {
  Found f;
  f.provider = std::string(kOther);
  f.name = std::string(kYourProvider);
  f.usernames = {std::string(email)};
  f.source = std::string(source);
  return f;
}

}  // namespace

std::optional<std::string> tag(std::string_view block, std::string_view name) {
  const std::string open = std::string("<").append(name).append(">");
  const auto a = block.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  const auto from = a + open.size();
  const auto b = block.find("</" + std::string(name) + ">", from);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(ascii::trim(block.substr(from, b - from)));
}

std::optional<Found> parse_settings(std::string_view doc, std::string_view email) {
  // Names and user names are shown and stored as JSON text: a document that is not UTF-8 is
  // unreadable, like any other broken one.
  if (!utf8::is_valid(doc) || !utf8::is_valid(email)) return std::nullopt;
  const auto incoming = blocks(doc, "incomingServer");
  const auto outgoing = blocks(doc, "outgoingServer");

  std::optional<std::string_view> imap;
  for (const auto b : incoming) {
    if (is_imap(b) && tag(b, "socketType") == "SSL") {
      imap = b;
      break;
    }
  }
  if (!imap) return std::nullopt;
  const auto host = tag(*imap, "hostname");
  const auto port_text = tag(*imap, "port");
  if (!host || !port_text) return std::nullopt;
  const auto port = read_port(*port_text);
  if (!port || !real_host(*host)) return std::nullopt;

  Found f = other(email, "directory");
  f.imap_host = ascii::lower(*host);
  f.imap_port = *port;
  f.usernames.clear();

  std::optional<std::string_view> smtp;
  for (const std::string_view want : {"SSL", "STARTTLS"}) {
    for (const auto b : outgoing) {
      const auto h = tag(b, "hostname");
      if (tag(b, "socketType") == want && h && real_host(*h)) {
        smtp = b;
        break;
      }
    }
    if (smtp) break;
  }
  if (smtp) {
    f.smtp_host = ascii::lower(tag(*smtp, "hostname").value_or(""));
    const auto p = tag(*smtp, "port");
    f.smtp_port = p ? read_port(*p).value_or(0) : 0;
    f.smtp_security = tag(*smtp, "socketType") == "STARTTLS" ? SmtpSecurity::Starttls : SmtpSecurity::Tls;
  }

  const auto at = email.find('@');
  const std::string_view local = email.substr(0, at);
  const std::string_view domain = at == std::string_view::npos ? std::string_view{} : email.substr(at + 1);
  std::string user = tag(*imap, "username").value_or("%EMAILADDRESS%");
  user = text::replace_all(user, "%EMAILADDRESS%", email);
  user = text::replace_all(user, "%EMAILLOCALPART%", local);
  user = text::replace_all(user, "%EMAILDOMAIN%", domain);
  f.usernames.push_back(user);
  if (user != email) f.usernames.emplace_back(email);

  bool password = false;
  for (const auto b : incoming) {
    if (is_imap(b) && tag(b, "socketType") == "SSL" &&
        (b.find("password-cleartext") != std::string_view::npos || b.find("<authentication>plain") != std::string_view::npos)) {
      password = true;
    }
  }
  f.method = password ? Method::Password : Method::BrowserSoon;
  f.note = std::string(password ? kRefusedNote : kOwnPageNote);

  const auto d = doc.find("<displayName>");
  if (d != std::string_view::npos) {
    const auto from = d + std::string_view("<displayName>").size();
    const auto e = doc.find("</displayName>", from);
    if (e != std::string_view::npos) {
      const auto name = ascii::trim(doc.substr(from, e - from));
      if (!name.empty()) f.name = std::string(name);
    }
  }
  return f;
}

Found found_by_server(std::string_view email, std::string_view host, std::string_view source) {
  Found f = other(email, source);
  f.method = Method::Password;
  f.imap_host = std::string(host);
  f.note = std::string(kRefusedNote);
  return f;
}

Found nothing_found(std::string_view email) {
  Found f = other(email, "none");
  f.method = Method::Manual;
  f.note = std::string(kNothingNote);
  return f;
}

bool server_may_be_used(std::string_view host, std::uint16_t port, bool check, std::chrono::milliseconds time_limit,
                        net::Resolver& resolver) {
  if (!check) return true;
  auto list = resolver.resolve(host, port, net::Clock::now() + time_limit);
  return list && net::all_public(*list);
}

std::optional<Found> settings_at(std::string_view address, std::string_view email, std::string_view source,
                                 const Discovery& d) {
  std::optional<http::Client> own;
  const http::Client* client = d.plain_http;
  if (source == "domain" && d.check_server_addresses) {
    own = net::public_pinned_client(address, d.document_limit, false, d.tls,
                                    d.resolver ? *d.resolver : net::system_resolver());
    if (!own) return std::nullopt;
    client = &*own;
  } else if (!client) {
    own = http::plain_client(d.tls);
    client = &*own;
  }
  http::Request req;
  req.url = std::string(address);
  req.time_limit = d.document_limit;
  auto resp = client->send(req);
  if (!resp || resp->status < 200 || resp->status > 299) return std::nullopt;
  auto found = parse_settings(resp->body, email);
  if (found) found->source = std::string(source);
  return found;
}

nlohmann::ordered_json answer(Found found, std::span<const MailSignIn> sign_ins, bool can_open_pages) {
  return offered(std::move(found), sign_ins, can_open_pages).to_json();
}

Found look_up(std::string_view text, const Discovery& d) {
  const std::string_view email = ascii::trim(text);
  const auto at = email.rfind('@');
  if (at == std::string_view::npos) return nothing_found(email);
  const auto domain = clean_domain(email.substr(at + 1));
  if (!domain) return nothing_found(email);

  for (const auto& row : known_providers()) {
    for (const auto dom : row.domains) {
      if (dom == *domain) return from_known(row, email, false);
    }
  }
  const auto records = mail_records(*domain, d.dns);
  if (const auto* row = known_from_records(records)) return from_known(*row, email, true);

  if (auto f = settings_at(d.autoconfig_base + "/" + *domain, email, "directory", d)) return *f;
  if (!records.empty()) {
    const auto parent = parent_domain(records.front());
    if (parent && *parent != *domain) {
      if (auto f = settings_at(d.autoconfig_base + "/" + *parent, email, "directory", d)) return *f;
    }
  }
  std::string own_document = d.domain_document;
  own_document = text::replace_all(own_document, "{domain}", *domain);
  if (auto f = settings_at(own_document, email, "domain", d)) return *f;

  if (const auto host = published_server(*domain, d.dns)) {
    const bool usable = d.resolver ? server_may_be_used(*host, 993, d.check_server_addresses, d.dns.time_limit, *d.resolver)
                                   : server_may_be_used(*host, 993, d.check_server_addresses, d.dns.time_limit);
    if (usable) return found_by_server(email, *host, "server_records");
  }
  for (const std::string& host : {"imap." + *domain, "mail." + *domain}) {
    const auto deadline = net::Clock::now() + d.probe_limit;
    const bool answered = d.probe ? d.probe(host, deadline)
                                  : imap::answers(host, 993, d.check_server_addresses, deadline, d.tls).has_value();
    if (answered) return found_by_server(email, host, "guess");
  }
  return nothing_found(email);
}

bool can_sign_in_with(std::span<const MailSignIn> sign_ins, bool can_open_pages, std::string_view provider) {
  if (!can_open_pages) return false;
  for (const auto& s : sign_ins) {
    if (s.provider == provider) return true;
  }
  return false;
}

Found offered(Found found, std::span<const MailSignIn> sign_ins, bool can_open_pages) {
  if (can_sign_in_with(sign_ins, can_open_pages, found.provider)) {
    found.browser = found.provider;
    if (found.method == Method::BrowserSoon) {
      found.method = Method::Browser;
      found.note.reset();
    }
  }
  return found;
}

std::map<std::string, bool> sign_in_providers(std::span<const MailSignIn> sign_ins, bool can_open_pages) {
  std::map<std::string, bool> out;
  for (const auto& s : sign_ins) out[s.provider] = can_open_pages;
  return out;
}

}  // namespace velmio::providers

namespace velmio {

std::string_view method_text(Method method) {
  switch (method) {
    case Method::Password: return "password";
    case Method::AppPassword: return "app_password";
    case Method::Bridge: return "bridge";
    case Method::Browser: return "browser";
    case Method::BrowserSoon: return "browser_soon";
    case Method::Unsupported: return "unsupported";
    case Method::Manual: return "manual";
  }
  return "manual";
}

namespace {
constexpr std::array kMethods{Method::Password,    Method::AppPassword, Method::Bridge, Method::Browser,
                              Method::BrowserSoon, Method::Unsupported, Method::Manual};
}  // namespace

bool read_value(rd::In in, Method& out) {
  if (!in->is_string()) return false;
  const auto& word = in->get_ref<const std::string&>();
  for (Method m : kMethods) {
    if (method_text(m) == word) {
      out = m;
      return true;
    }
  }
  return false;
}

OrderedJson describe_value(rd::Schema&, const Method*) {
  return rd::enum_kind({"password", "app_password", "bridge", "browser", "browser_soon", "unsupported", "manual"});
}

const std::array<rd::Field<Found>, 15>& record_fields(Found*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&Found::provider>("provider", P::Required),
      field<&Found::name>("name", P::Required),
      field<&Found::method>("method", P::Required),
      field<&Found::imap_host>("imap_host", P::Required),
      field<&Found::imap_port>("imap_port", P::Required),
      field<&Found::smtp_host>("smtp_host", P::Required),
      field<&Found::smtp_port>("smtp_port", P::Required),
      field<&Found::smtp_security>("smtp_security", P::Required),
      field<&Found::usernames>("usernames", P::Required),
      field<&Found::steps>("steps", P::Required),
      field<&Found::link>("link", P::Optional),
      field<&Found::link_label>("link_label", P::Optional),
      field<&Found::note>("note", P::Optional),
      field<&Found::source>("source", P::Required),
      field<&Found::browser>("browser", P::Optional),
  };
  return f;
}

nlohmann::ordered_json Found::to_json() const { return rd::write<OrderedJson>(*this); }

}  // namespace velmio
