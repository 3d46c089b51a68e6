#include "calendar/calendar.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"

namespace velmio::calendar {

Result<std::optional<std::string>> rule_for(const std::optional<std::string>& repeat) {
  if (!repeat || repeat->empty() || *repeat == "none") return std::optional<std::string>{};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRules{{
      {"daily", "FREQ=DAILY"},
      {"weekly", "FREQ=WEEKLY"},
      {"monthly", "FREQ=MONTHLY"},
      {"yearly", "FREQ=YEARLY"},
  }};
  for (const auto& [choice, rule] : kRules) {
    if (*repeat == choice) return std::optional<std::string>(std::string(rule));
  }
  return fail(CoreError::bad_request());
}

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::string absolute(std::string_view base, std::string_view reference) {
  const std::string trimmed(text::trim(reference));
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return trimmed;
  const std::string base_text(base);
  // The base must be a whole URL with its own scheme: no guessing "http://" in front of a word.
  if (curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) return trimmed;
  // Setting a URL on a handle that holds one resolves it as a reference against it.
  if (curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK) return trimmed;
  char* out = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return trimmed;
  std::string resolved(out);
  curl_free(out);
  return resolved;
}

std::int32_t local_offset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

namespace {

std::optional<std::string> known_zone(std::string_view name) {
  name = text::trim(name);
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  const std::string text(name);
  // A path or a POSIX rule is no zone name; the database is asked only about plain names.
  if (text.front() == '/' || ics::zone(text) == nullptr) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> local_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) return known_zone(tz);
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    const std::string path = target.string();
    constexpr std::string_view kMark = "zoneinfo/";
    if (const auto at = path.find(kMark); at != std::string::npos) {
      if (auto zone = known_zone(std::string_view(path).substr(at + kMark.size()))) return zone;
    }
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) return known_zone(line);
  return std::nullopt;
}

std::string owned_domain(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::size_t keep = 2;
  if (labels.size() >= 2 && labels.back().size() == 2) {
    const std::string_view second = labels[labels.size() - 2];
    for (std::string_view generic : {"com", "org", "net", "gov", "co", "ac"}) {
      if (second == generic) keep = 3;
    }
  }
  if (keep > labels.size()) keep = labels.size();
  std::string out;
  for (std::size_t i = labels.size() - keep; i < labels.size(); ++i) {
    if (!out.empty() || i > labels.size() - keep) out.push_back('.');
    out.append(labels[i]);
  }
  return out;
}

namespace {

// Registrable domains of free and consumer mail services: everyone may have an address there.
constexpr std::array<std::string_view, 25> kPublicMail{
    "gmail.com",   "googlemail.com", "yahoo.com",      "ymail.com",  "outlook.com", "hotmail.com", "live.com",
    "msn.com",     "icloud.com",     "me.com",         "mac.com",    "aol.com",     "protonmail.com",
    "proton.me",   "gmx.com",        "gmx.net",        "gmx.de",     "web.de",      "mail.com",    "yandex.ru",
    "mail.ru",     "zoho.com",       "fastmail.com",   "tutanota.com", "qq.com"};

// Where Apple's, Microsoft's and Google's calendar services send invitations from on an
// organiser's behalf. Only domains whose addresses the companies keep to themselves: a domain
// that hands out addresses to anyone (a consumer mail service, a tenant's default domain) would let
// anyone speak for every organiser.
constexpr std::array<std::string_view, 3> kCalendarServices{"apple.com", "microsoft.com", "google.com"};

std::string domain_of(std::string_view address) {
  const std::size_t at = address.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? address : address.substr(at + 1);
  return owned_domain(ascii::lower(domain));
}

bool listed(std::span<const std::string_view> list, std::string_view domain) {
  return std::find(list.begin(), list.end(), domain) != list.end();
}

}  // namespace

bool same_sender(std::string_view organiser, std::string_view sender) {
  if (ascii::iequals(organiser, sender)) return true;
  const std::string theirs = domain_of(organiser);
  const std::string from = domain_of(sender);
  if (!listed(kPublicMail, theirs) && from == theirs) return true;
  return listed(kCalendarServices, from);
}

bool is_public_mail_domain(std::string_view domain) { return listed(kPublicMail, domain); }

std::string my_status_in(const ics::IcsEvent& event, const Account& account) {
  for (const ics::Attendee& a : event.attendees) {
    if (ascii::iequals(a.address, account.email)) return a.status;
  }
  return {};
}

}  // namespace velmio::calendar
