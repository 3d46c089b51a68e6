// Server discovery for a new address: the built-in directory of well-known providers, MX and SRV
// look-ups, autoconfig documents and IMAP probes, tried one after another, cheapest first.
//
// Discovery never fails: every source that errs, times out or answers something unusable counts
// as a source that found nothing, and the last answer is the nothing-found record asking for
// manual entry. Each network step has its own limit (4 s per DNS look-up and per document, 5 s
// per IMAP probe), so the worst case stays around half a minute.
//
// Everything here is free of shared mutable state: several discoveries may run at once. The engine
// command handlers ("find_provider", "sign_in_providers") are thin wrappers over `look_up`,
// `answer` and `sign_in_providers` below.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http.h"
#include "model/model.h"
#include "model/read.h"
#include "net/dns.h"
#include "net/net.h"
#include "signin/signin.h"
#include "net/tls.h"

namespace velmio {

// How the person proves who they are, written as one JSON string.
enum class Method { Password, AppPassword, Bridge, Browser, BrowserSoon, Unsupported, Manual };
// "password", "app_password", "bridge", "browser", "browser_soon", "unsupported", "manual".
std::string_view method_text(Method method);
// Read from exactly one of those words; written as it.
bool read_value(rd::In in, Method& out);
template <class J>
void write_value(rd::Out<J> out, Method m) { out.slot = std::string(method_text(m)); }
OrderedJson describe_value(rd::Schema&, const Method*);

// One discovery answer.
struct Found {
  std::string provider;  // directory id or "other"
  std::string name;
  Method method = Method::Manual;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security;
  std::vector<std::string> usernames;
  std::vector<std::string> steps;  // "title|detail|link|label"; link may be the word "link"
  std::optional<std::string> link;
  std::optional<std::string> link_label;
  std::optional<std::string> note;
  std::string source;  // "list", "mail_records", "directory", "domain", "server_records", "guess", "none"
  std::optional<std::string> browser;

  // Every field in declaration order; absent optionals are null.
  nlohmann::ordered_json to_json() const;
  bool operator==(const Found&) const = default;
};
const std::array<rd::Field<Found>, 15>& record_fields(Found*);
inline std::string_view record_name(Found*) { return "Found"; }

// One row of the built-in directory.
struct KnownProvider {
  std::string_view id{};
  std::string_view name{};
  std::vector<std::string_view> domains{};  // exact address domains
  std::vector<std::string_view> mx{};     // a record matches the pattern or ends with "." + pattern
  std::string_view imap_host{};
  std::string_view smtp_host{};
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security{};
  Method method = Method::Password;
  bool local_part_first = false;  // usernames [local part, address] instead of [address]
  std::vector<std::string_view> steps{};
  std::optional<std::string_view> link{};
  std::optional<std::string_view> link_label{};
  std::optional<std::string_view> note{};
  // Hosts used instead when the row was found through MX records (an organisation's own domain).
  std::optional<std::string_view> business_imap_host{};
  std::optional<std::string_view> business_smtp_host{};
};

namespace providers {

// The directory, 21 rows in a fixed order.
std::span<const KnownProvider> known_providers();

// The authserv-ids a directory provider's receiving servers write into the Authentication-Results
// header they add, for an account on that provider's IMAP host (ASCII case ignored); empty for any
// other host. Only ids confirmed from the provider's own headers are listed. Limits: a provider
// that changes its id is not trusted until this table follows; for a server that adds no header
// of its own, nothing tells its header from one the sender wrote.
std::span<const std::string_view> authserv_ids(std::string_view imap_host);

// ---- names ----

// Trimmed, root dots removed, lower-cased, IDNA (UTS #46) to ASCII; must then contain a dot, not
// begin with "-" or ".", hold no "..", and only ASCII letters, digits, "-" and ".".
std::optional<std::string> clean_domain(std::string_view text);
// The last two labels ("mx.mail.example.com" -> "example.com"); none for a single label.
std::optional<std::string> parent_domain(std::string_view host);
// A domain (clean_domain) that is not "localhost", ".local", ".localhost" or an IP address.
bool real_host(std::string_view text);

// ---- DNS ----

// Where DNS questions go and how long each may take (net/dns.h).
using Dns = net::Dns;

// MX hosts of the domain, lowest preference first, answer order kept among equals; empty on any
// failure or time-out.
std::vector<std::string> mail_records(std::string_view domain, const Dns& dns = {});
// The first directory row one of the records (in order) matches; null when none.
const KnownProvider* known_from_records(std::span<const std::string> records);
// The record for a directory row.
Found from_known(const KnownProvider& row, std::string_view email, bool through_records);
// The IMAP host published by the SRV record "_imaps._tcp.<domain>.": the first answer on port 993
// whose target is a real host; none otherwise.
std::optional<std::string> published_server(std::string_view domain, const Dns& dns = {});
// With check off: true. With check on: the host resolves, within the limit, to public addresses only.
bool server_may_be_used(std::string_view host, std::uint16_t port, bool check,
                        std::chrono::milliseconds time_limit = std::chrono::seconds(4),
                        net::Resolver& resolver = net::system_resolver());

// ---- autoconfig documents ----

// The settings of an autoconfig (version 1.1) document, read as plain text: the first SSL IMAP
// server with a real host, the best SMTP server (SSL before STARTTLS). None when unusable.
std::optional<Found> parse_settings(std::string_view document, std::string_view email);
// The trimmed text of the first <name>...</name> in block (case matters); none when missing.
std::optional<std::string> tag(std::string_view block, std::string_view name);

// ---- records without a directory row ----

Found found_by_server(std::string_view email, std::string_view host, std::string_view source);
Found nothing_found(std::string_view email);

// ---- the discovery run ----

// What discovery reads of the engine, plus the seams tests use (DNS server, limits, where the
// domain's own document lives, the IMAP probe).
struct Discovery {
  std::string autoconfig_base = "https://autoconfig.thunderbird.net/v1.1";
  const http::Client* plain_http = nullptr;  // the engine's no-redirect client; null: one is built
  bool check_server_addresses = false;
  tls::Options tls{};
  Dns dns{};
  std::chrono::milliseconds document_limit{std::chrono::seconds(4)};
  std::chrono::milliseconds probe_limit{std::chrono::seconds(5)};
  // The domain's own document; "{domain}" is replaced by the address's domain.
  std::string domain_document = "https://autoconfig.{domain}/mail/config-v1.1.xml";
  // Whether an IMAP server answers at host:993 before the deadline; empty: imap::answers.
  std::function<bool(const std::string& host, net::Clock::time_point deadline)> probe{};
  net::Resolver* resolver = nullptr;  // for server_may_be_used; null: the system's
};

// GET address (no redirects followed, document_limit for the whole request); a 2xx answer is read
// by parse_settings and given `source`. None on any failure. For "domain" with addresses checked,
// only a public address is fetched (net::public_pinned_client).
std::optional<Found> settings_at(std::string_view address, std::string_view email, std::string_view source,
                                 const Discovery& discovery);

// The whole discovery: directory by domain, MX records matched against the directory, the public
// autoconfig database (domain, then the first MX host's parent domain), the domain's own
// document, the SRV record, two guessed IMAP hosts, nothing found.
Found look_up(std::string_view email, const Discovery& discovery);

// ---- what the commands answer ----

// Whether a browser sign-in can start for this provider: a configuration of that name is
// registered and the engine can open web pages.
bool can_sign_in_with(std::span<const MailSignIn> sign_ins, bool can_open_pages, std::string_view provider);
// The "find_provider" answer for a discovery result: with a usable browser sign-in, browser is set
// to the provider and "browser_soon" becomes "browser" without its note.
Found offered(Found found, std::span<const MailSignIn> sign_ins, bool can_open_pages);
// The same, as its JSON.
nlohmann::ordered_json answer(Found found, std::span<const MailSignIn> sign_ins, bool can_open_pages);
// The "sign_in_providers" answer: each registered provider -> can_open_pages (keys sorted).
std::map<std::string, bool> sign_in_providers(std::span<const MailSignIn> sign_ins, bool can_open_pages);

}  // namespace providers
}  // namespace velmio
