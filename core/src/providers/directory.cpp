// The built-in directory of well-known providers, and the records built from it.
//
// Hosts, domains and MX patterns are the providers' public data. Rows are matched in table order,
// so a more specific MX pattern must come before a broader one of another row.
#include "providers/providers.h"
#include "base/ascii.h"

namespace velmio::providers {
namespace {

using enum Method;
constexpr SmtpSecurity kTls = SmtpSecurity::Tls;
constexpr SmtpSecurity kStarttls = SmtpSecurity::Starttls;

constexpr std::string_view kZohoNote =
    "If you use two-step sign-in, you'll need an app password. IMAP must also be switched on in Zoho Mail's settings.";

std::vector<KnownProvider> build() {
  std::vector<KnownProvider> rows;
  rows.push_back({.id = "google", .name = "Gmail", .domains = {"gmail.com", "googlemail.com"},
                  .mx = {"google.com", "googlemail.com"}, .imap_host = "imap.gmail.com", .smtp_host = "smtp.gmail.com",
                  .smtp_port = 465, .smtp_security = kTls, .method = AppPassword,
                  .steps = {"Turn on 2-Step Verification|Skip if it's already on.|"
                            "https://myaccount.google.com/signinoptions/two-step-verification|Open Google security",
                            "Create an app password|Name it Velmio.|link", "Paste it here"},
                  .link = "https://myaccount.google.com/apppasswords", .link_label = "Open App passwords",
                  .note = "Company account? Your admin may need to allow app passwords."});
  rows.push_back({.id = "microsoft", .name = "Outlook",
                  .domains = {"outlook.com", "outlook.co.uk", "outlook.fr", "outlook.de", "outlook.in", "hotmail.com",
                              "hotmail.co.uk", "hotmail.fr", "hotmail.de", "live.com", "live.co.uk", "live.fr",
                              "msn.com"},
                  .mx = {"mail.protection.outlook.com", "outlook.com", "hotmail.com"},
                  .imap_host = "outlook.office365.com", .smtp_host = "smtp-mail.outlook.com", .smtp_port = 587,
                  .smtp_security = kStarttls, .method = BrowserSoon,
                  .note = "Microsoft only allows sign-in through its own page. That's being added to this app next.",
                  .business_smtp_host = "smtp.office365.com"});
  rows.push_back({.id = "icloud", .name = "iCloud Mail", .domains = {"icloud.com", "me.com", "mac.com"},
                  .mx = {"mail.icloud.com"}, .imap_host = "imap.mail.me.com", .smtp_host = "smtp.mail.me.com",
                  .smtp_port = 587, .smtp_security = kStarttls, .method = AppPassword, .local_part_first = true,
                  .steps = {"Sign in to your Apple account||link",
                            "Create an app-specific password|It's under Sign-In and Security.", "Paste it here"},
                  .link = "https://account.apple.com", .link_label = "Open your Apple account"});
  rows.push_back({.id = "yahoo", .name = "Yahoo Mail",
                  .domains = {"yahoo.com", "yahoo.co.uk", "yahoo.ca", "yahoo.fr", "yahoo.de", "yahoo.in",
                              "yahoo.com.au", "ymail.com", "rocketmail.com"},
                  .mx = {"yahoodns.net"}, .imap_host = "imap.mail.yahoo.com", .smtp_host = "smtp.mail.yahoo.com",
                  .smtp_port = 465, .smtp_security = kTls, .method = AppPassword,
                  .steps = {"Open Yahoo security||link", "Choose Generate app password", "Paste it here"},
                  .link = "https://login.yahoo.com/account/security", .link_label = "Open Yahoo security"});
  rows.push_back({.id = "aol", .name = "AOL Mail", .domains = {"aol.com", "aim.com"}, .imap_host = "imap.aol.com",
                  .smtp_host = "smtp.aol.com", .smtp_port = 465, .smtp_security = kTls, .method = AppPassword,
                  .steps = {"Open AOL security||link", "Choose Generate app password", "Paste it here"},
                  .link = "https://login.aol.com/account/security", .link_label = "Open AOL security"});
  rows.push_back({.id = "att", .name = "AT&T Mail", .domains = {"att.net", "sbcglobal.net", "bellsouth.net"},
                  .imap_host = "imap.mail.att.net", .smtp_host = "smtp.mail.att.net", .smtp_port = 465,
                  .smtp_security = kTls, .method = AppPassword,
                  .steps = {"Open your AT&T profile|Then choose Sign-in info.|link",
                            "Add a secure mail key|One for this app is enough.", "Paste it here"},
                  .link = "https://www.att.com/acctmgmt/profileoverview", .link_label = "Open your AT&T profile"});
  struct Zoho {
    std::string_view id, tld, link;
  };
  for (const Zoho& z : {Zoho{"zoho", "com", "https://accounts.zoho.com/home#security/app_password"},
                        Zoho{"zoho_eu", "eu", "https://accounts.zoho.eu/home#security/app_password"},
                        Zoho{"zoho_in", "in", "https://accounts.zoho.in/home#security/app_password"}}) {
    // The string views below point into string literals chosen per region.
    const bool com = z.tld == "com", eu = z.tld == "eu";
    rows.push_back({.id = z.id, .name = "Zoho Mail",
                    .domains = {com ? "zoho.com" : eu ? "zoho.eu" : "zoho.in",
                                com ? "zohomail.com" : eu ? "zohomail.eu" : "zohomail.in"},
                    .mx = {com ? "zoho.com" : eu ? "zoho.eu" : "zoho.in"},
                    .imap_host = com ? "imap.zoho.com" : eu ? "imap.zoho.eu" : "imap.zoho.in",
                    .smtp_host = com ? "smtp.zoho.com" : eu ? "smtp.zoho.eu" : "smtp.zoho.in", .smtp_port = 465,
                    .smtp_security = kTls, .method = Password, .link = z.link,
                    .link_label = "Make a Zoho app password", .note = kZohoNote,
                    .business_imap_host = com ? "imappro.zoho.com" : eu ? "imappro.zoho.eu" : "imappro.zoho.in",
                    .business_smtp_host = com ? "smtppro.zoho.com" : eu ? "smtppro.zoho.eu" : "smtppro.zoho.in"});
  }
  rows.push_back({.id = "fastmail", .name = "Fastmail", .domains = {"fastmail.com", "fastmail.fm", "messagingengine.com"},
                  .mx = {"messagingengine.com"}, .imap_host = "imap.fastmail.com", .smtp_host = "smtp.fastmail.com",
                  .smtp_port = 465, .smtp_security = kTls, .method = AppPassword,
                  .steps = {"Open Fastmail security||link",
                            "Create an app password|It's under Manage app passwords. Choose email.", "Paste it here"},
                  .link = "https://app.fastmail.com/settings/security", .link_label = "Open Fastmail security"});
  rows.push_back({.id = "yandex", .name = "Yandex Mail", .domains = {"yandex.com", "yandex.ru", "ya.ru"},
                  .mx = {"yandex.net", "yandex.ru"}, .imap_host = "imap.yandex.com", .smtp_host = "smtp.yandex.com",
                  .smtp_port = 465, .smtp_security = kTls, .method = AppPassword,
                  .steps = {"Create an app password|Choose Mail.|link", "Paste it here"},
                  .link = "https://id.yandex.com/security/app-passwords", .link_label = "Open Yandex App passwords",
                  .note = "IMAP must also be switched on in Yandex Mail's settings."});
  rows.push_back({.id = "proton", .name = "Proton Mail", .domains = {"proton.me", "protonmail.com", "protonmail.ch", "pm.me"},
                  .mx = {"protonmail.ch"}, .imap_host = "127.0.0.1", .smtp_host = "127.0.0.1", .smtp_port = 1025,
                  .smtp_security = SmtpSecurity::Plain, .method = Bridge,
                  .steps = {"Install Proton Bridge|It needs a paid Proton plan. Sign in and leave it running.|link",
                            "Copy the password from Bridge|It's in this mailbox's settings, and isn't your Proton password.",
                            "Paste it here"},
                  .link = "https://proton.me/mail/bridge", .link_label = "Get Proton Mail Bridge"});
  rows.push_back({.id = "tuta", .name = "Tuta Mail",
                  .domains = {"tuta.com", "tuta.io", "tutanota.com", "tutanota.de", "tutamail.com", "keemail.me"},
                  .mx = {"tutanota.de"}, .smtp_port = 0, .smtp_security = kTls, .method = Unsupported,
                  .note = "Tuta doesn't let other mail apps connect, so this app can't reach it. You can forward your "
                          "mail to another inbox and connect that one."});
  rows.push_back({.id = "hey", .name = "HEY", .domains = {"hey.com"}, .mx = {"hey.com"}, .smtp_port = 0,
                  .smtp_security = kTls, .method = Unsupported,
                  .note = "HEY doesn't let other mail apps connect, so this app can't reach it. You can forward your "
                          "mail to another inbox and connect that one."});
  auto hosted = [&rows](std::string_view id, std::string_view name, std::vector<std::string_view> mx,
                        std::string_view imap, std::string_view smtp) {
    rows.push_back({.id = id, .name = name, .mx = std::move(mx), .imap_host = imap, .smtp_host = smtp,
                    .smtp_port = 465, .smtp_security = kTls, .method = Password});
  };
  hosted("migadu", "Migadu", {"migadu.com"}, "imap.migadu.com", "smtp.migadu.com");
  hosted("godaddy", "GoDaddy", {"secureserver.net"}, "imap.secureserver.net", "smtpout.secureserver.net");
  hosted("hostinger", "Hostinger", {"hostinger.com"}, "imap.hostinger.com", "smtp.hostinger.com");
  hosted("namecheap", "Namecheap Private Email", {"privateemail.com"}, "mail.privateemail.com", "mail.privateemail.com");
  hosted("titan", "Titan", {"titan.email"}, "imap.titan.email", "smtp.titan.email");
  hosted("rackspace", "Rackspace", {"emailsrvr.com"}, "secure.emailsrvr.com", "secure.emailsrvr.com");
  hosted("ionos", "IONOS", {"ionos.com", "ionos.de", "kundenserver.de"}, "imap.ionos.com", "smtp.ionos.com");
  return rows;
}

std::optional<std::string> copy(const std::optional<std::string_view>& v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace

std::span<const std::string_view> authserv_ids(std::string_view imap_host) {
  static constexpr std::array<std::string_view, 1> kGoogle{"mx.google.com"};
  struct Row {
    std::string_view imap_host;
    std::span<const std::string_view> ids;
  };
  static constexpr std::array<Row, 1> kRows{Row{"imap.gmail.com", kGoogle}};
  for (const Row& row : kRows)
    if (ascii::iequals(row.imap_host, imap_host)) return row.ids;
  return {};
}

std::span<const KnownProvider> known_providers() {
  static const std::vector<KnownProvider> rows = build();
  return rows;
}

const KnownProvider* known_from_records(std::span<const std::string> records) {
  for (const auto& record : records) {
    std::string_view r = record;
    while (!r.empty() && r.back() == '.') r.remove_suffix(1);
    const std::string host = ascii::lower(r);
    for (const auto& row : known_providers()) {
      for (const auto pattern : row.mx) {
        if (host == pattern) return &row;
        if (host.size() > pattern.size() && host.ends_with(pattern) && host[host.size() - pattern.size() - 1] == '.') {
          return &row;
        }
      }
    }
  }
  return nullptr;
}

Found from_known(const KnownProvider& row, std::string_view email, bool through_records) {
  Found f;
  f.provider = std::string(row.id);
  f.name = std::string(row.name);
  if (through_records && row.id == "microsoft") f.name = "Microsoft 365";
  if (through_records && row.id == "google") f.name = "Google Workspace";
  f.method = row.method;
  f.imap_host = std::string(through_records && row.business_imap_host ? *row.business_imap_host : row.imap_host);
  f.smtp_host = std::string(through_records && row.business_smtp_host ? *row.business_smtp_host : row.smtp_host);
  f.imap_port = row.method == Method::Bridge ? 1143 : 993;
  f.smtp_port = row.smtp_port;
  f.smtp_security = row.smtp_security;
  if (row.local_part_first) f.usernames.emplace_back(email.substr(0, email.find('@')));
  f.usernames.emplace_back(email);
  for (const auto s : row.steps) f.steps.emplace_back(s);
  f.link = copy(row.link);
  f.link_label = copy(row.link_label);
  f.note = copy(row.note);
  f.source = through_records ? "mail_records" : "list";
  return f;
}

}  // namespace velmio::providers
