// The reply's checks, the provider table and the Gmail and Graph settings objects.
#include "autoreply/autoreply.h"

#include <array>
#include <limits>

#include "base/ascii.h"

namespace velmio::autoreply {

namespace {

// A host on the domain itself or below it.
bool on_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The character before the suffix must be a dot: "imap.me.com" is on "me.com", while "acme.com"
  // ends with the same letters but has a 'c' there. The strict size test keeps that index from
  // wrapping below zero.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

struct Row {
  std::string_view provider;
  std::array<std::string_view, 2> domains;  // empty slots unused
  std::string_view name_in_host;            // set: the host holds ".<name>." instead
  std::string_view link;
};

constexpr std::array kProviders{
    Row{"Migadu", {"migadu.com", ""}, "", "https://admin.migadu.com/"},
    Row{"iCloud", {"icloud.com", "me.com"}, "", "https://www.icloud.com/mail/"},
    Row{"Yahoo", {"yahoo.com", ""}, "", "https://mail.yahoo.com/"},
    Row{"Zoho", {"", ""}, ".zoho.", "https://mail.zoho.com/"},
    Row{"Fastmail", {"fastmail.com", ""}, "", "https://app.fastmail.com/settings/"},
};

bool matches(const Row& row, std::string_view host) {
  // A row with a name never looks at its domains. The name may sit anywhere in the host, so
  // "imap.zoho.com" and "imap.zoho.eu" both match, but a bare "zoho.com" lacks the leading dot and
  // doesn't.
  if (!row.name_in_host.empty()) return host.find(row.name_in_host) != std::string_view::npos;
  // Empty slots have to be skipped, since on_domain would take an empty domain as a match for an
  // empty host or one ending in a dot.
  for (std::string_view domain : row.domains)
    if (!domain.empty() && on_domain(host, domain)) return true;
  return false;
}

std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool true_member(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Points into `object`, so it holds only while that object lives unchanged. A member that is
// present but null still gives a pointer; the time readers turn it into none.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

constexpr std::int64_t kThirtyDays = 2'592'000;

// a + b held at the largest time instead of overflowing.
std::int64_t later_by(std::int64_t a, std::int64_t b) {
  // Compares by subtracting, so the test can't overflow itself as long as `b` isn't negative.
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

Json graph_time(std::int64_t seconds) { return Json{{"dateTime", iso(seconds)}, {"timeZone", "UTC"}}; }

}  // namespace

// The pointer is never read; its type picks the overload. The 6 in the return type must match the
// entries of the list, so a new field changes both.
const std::array<rd::Field<AutoReply>, 6>& record_fields(AutoReply*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&AutoReply::on>("on", P::Required),
      field<&AutoReply::subject>("subject", P::Defaulted),
      field<&AutoReply::message>("message", P::Defaulted),
      field<&AutoReply::starts>("starts", P::OptionalDefaulted),
      field<&AutoReply::ends>("ends", P::OptionalDefaulted),
      field<&AutoReply::contacts_only>("contacts_only", P::Defaulted),
  };
  return f;
}

Unsupported unsupported(const Account& account) {
  // The table is in lower case and the matching compares bytes exactly, so the host is folded
  // first.
  const std::string host = ascii::lower(account.imap_host);
  for (const Row& row : kProviders)
    if (matches(row, host)) return {std::string(row.provider), std::string(row.link)};
  return {"your email provider", std::nullopt};
}

Json unsupported_answer(const Unsupported& u) {
  Json answer{{"supported", false}, {"provider", u.provider}};
  answer["link"] = u.link ? Json(*u.link) : Json(nullptr);
  return answer;
}

Result<void> check(const AutoReply& reply, std::int64_t now) {
  // A message of white space alone counts as none. A reply that is off may have an empty one.
  if (reply.on && ascii::trim(reply.message).empty())
    return fail(CoreError::invalid("Write the message people should get."));
  // Equal times are refused too, and this holds even for a reply that is off.
  if (reply.starts && reply.ends && *reply.starts >= *reply.ends)
    return fail(CoreError::invalid("It has to end after it starts."));
  // The end itself already counts as passed. A reply that is off skips this test, so an old end
  // date doesn't keep it from being written.
  if (reply.on && reply.ends && now >= *reply.ends) return fail(CoreError::invalid("That end date has already passed."));
  return {};
}

AutoReply from_vacation(const Json& settings) {
  AutoReply reply;
  reply.on = true_member(settings, "enableAutoReply");
  reply.subject = text_member(settings, "responseSubject");
  reply.message = text_member(settings, "responseBodyPlainText");
  // A limit that doesn't read comes back as none, the same as one that is absent.
  if (const Json* start = member(settings, "startTime")) reply.starts = from_gmail_time(*start);
  if (const Json* end = member(settings, "endTime")) reply.ends = from_gmail_time(*end);
  reply.contacts_only = true_member(settings, "restrictToContacts");
  return reply;
}

bool restricts_to_domain(const Json& settings) { return true_member(settings, "restrictToDomain"); }

Json to_vacation(const AutoReply& reply, bool restrict_to_domain) {
  Json settings{{"enableAutoReply", reply.on},
                {"responseSubject", reply.subject},
                {"responseBodyPlainText", reply.message},
                {"restrictToContacts", reply.contacts_only},
                {"restrictToDomain", restrict_to_domain}};
  if (reply.starts) settings["startTime"] = gmail_time(*reply.starts);
  if (reply.ends) settings["endTime"] = gmail_time(*reply.ends);
  return settings;
}

AutoReply from_graph(const Json& setting) {
  AutoReply reply;
  std::string status = text_member(setting, "status");
  // Without this, a missing status would be the empty text, which differs from "disabled" and
  // would switch the reply on.
  if (const Json* s = member(setting, "status"); s == nullptr || !s->is_string()) status = "disabled";
  reply.on = status != "disabled";
  reply.message = text_member(setting, "externalReplyMessage");
  // Dates count only under this status; those sent along with any other are ignored.
  if (status == "scheduled") {
    if (const Json* start = member(setting, "scheduledStartDateTime")) reply.starts = from_graph_time(*start);
    if (const Json* end = member(setting, "scheduledEndDateTime")) reply.ends = from_graph_time(*end);
  }
  // Both "all" and "none" read as false here, so the difference is lost in AutoReply;
  // answers_no_outside_sender keeps it for to_graph's `keep_none`.
  reply.contacts_only = text_member(setting, "externalAudience") == "contactsOnly";
  return reply;
}

bool answers_no_outside_sender(const Json& setting) { return text_member(setting, "externalAudience") == "none"; }

Json to_graph(const AutoReply& reply, std::int64_t now, bool keep_none) {
  std::string status;
  if (reply.starts) {
    status = reply.on ? "scheduled" : "disabled";
  } else if (!reply.on) {
    status = "disabled";
  } else {
    // An end without a start still needs a schedule, which then begins at `now`.
    status = reply.ends ? "scheduled" : "alwaysEnabled";
  }
  std::string audience = "all";
  // The contacts limit wins over `keep_none`.
  if (reply.contacts_only) {
    audience = "contactsOnly";
  } else if (keep_none) {
    audience = "none";
  }
  Json setting{{"status", status},
               {"externalAudience", audience},
               {"internalReplyMessage", reply.message},
               {"externalReplyMessage", reply.message}};
  if (status == "scheduled") {
    // The start is settled first because a missing end counts from it: a start of 1'000'000 gives
    // an end of 3'592'000. With no start, the end lies after it if check() passed with the same
    // `now`.
    const std::int64_t start = reply.starts.value_or(now);
    const std::int64_t end = reply.ends.value_or(later_by(start, kThirtyDays));
    setting["scheduledStartDateTime"] = graph_time(start);
    setting["scheduledEndDateTime"] = graph_time(end);
  }
  return setting;
}

}  // namespace velmio::autoreply
