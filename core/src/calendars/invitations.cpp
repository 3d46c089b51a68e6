#include "calendars/invitations.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "calendar/caldav.h"
#include "calendar/calendar.h"
#include "calendars/caldav.h"
#include "mailbox/mailbox.h"
#include "parse/parse.h"
#include "sending/send.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/calendar.h"
#include "store/folders.h"
#include "store/messages.h"

namespace velmio::calendars {

namespace {

struct Answer {
  std::string_view status;
  std::string_view partstat;
  std::string_view label;
};

constexpr std::array<Answer, 3> kAnswers{{
    {"accept", "ACCEPTED", "Accepted"},
    {"decline", "DECLINED", "Declined"},
    {"maybe", "TENTATIVE", "Maybe"},
}};

bool is_calendar_attachment(const AttachmentInfo& a) {
  return ascii::iequals(a.mime, "application/ics") || ascii::iequals(a.mime, "text/calendar") ||
         ascii::lower(a.name).ends_with(".ics");
}

// The organiser's address; empty when the event names none.
std::string_view organiser_of(const ics::IcsEvent& e) { return e.organizer ? std::string_view(*e.organizer) : ""; }

// The account's address, then its aliases'.
std::vector<std::string> own_addresses(const Account& account) {
  std::vector<std::string> out{account.email};
  for (const Addr& alias : account.prefs.aliases) out.push_back(alias.address);
  return out;
}

bool is_own(const std::vector<std::string>& own, std::string_view address) {
  return std::any_of(own.begin(), own.end(), [&](const std::string& a) { return ascii::iequals(a, address); });
}

Result<bool> in_junk(const Store& store, const MessageDetail& message) {
  auto folders = store::list_folders(store, message.account_id);
  if (!folders) return fail(folders.error());
  return std::any_of(folders->begin(), folders->end(),
                     [&](const Folder& f) { return f.id == message.folder_id && f.role == "junk"; });
}

// Mail a spam check doubts, or that lies in the junk folder, is shown but changes nothing.
Result<bool> suspicious(const Store& store, const MessageDetail& message) {
  if (message.risk > 0) return true;
  return in_junk(store, message);
}

// The invitation a change to the calendar comes from: NotFound kGone without one, Invalid
// kSuspicious for suspicious mail. Answers and cancellations alike change stored events, so a
// forged cancellation in the junk folder must not take a real meeting away either.
Result<Invitation> trusted_invitation(const Services& s, std::int64_t message_id) {
  auto invitation = read_invite(s, message_id);
  if (!invitation) return fail(invitation.error());
  if (!*invitation) return fail(CoreError::not_found(std::string(kGone)));
  auto doubted = suspicious(s.store, (*invitation)->message);
  if (!doubted) return fail(doubted.error());
  if (*doubted) return fail(CoreError::invalid(std::string(kSuspicious)));
  return std::move(**invitation);
}

// The stored event under that key with whether an invitation put it there.
Result<std::optional<std::pair<SavedEvent, StoredEvent>>> stored_under(const Store& store, std::string_view uid) {
  auto saved = store::event_with_uid(store, uid);
  if (!saved) return fail(saved.error());
  if (!*saved) return std::optional<std::pair<SavedEvent, StoredEvent>>{};
  auto inbox = store::event_inbox(store, (*saved)->id);
  if (!inbox) return fail(inbox.error());
  StoredEvent checked{(*saved)->event, inbox->has_value()};
  return std::optional(std::pair{std::move(**saved), std::move(checked)});
}

// An encrypted body stored without its content: nothing inside could be seen.
bool locked(const Body& body) {
  return body.pgp && body.pgp->encrypted && !body.text && !body.html && body.attachments.empty();
}

std::string occurrence_key(const ics::IcsEvent& e) { return e.uid + "#" + std::to_string(*e.recurrence_id); }

}  // namespace

Result<std::optional<Invitation>> read_invite(const Services& s, std::int64_t message_id) {
  // The body's parse lists every part that is neither its text nor its HTML, a text/calendar
  // part included (never as an inline picture), so mail whose stored body lists no file carries
  // no invitation, and the message's row tells that without the body being read.
  auto files = store::stored_body_lists_files(s.store, message_id);
  if (!files) return fail(files.error());
  if (files->has_value() && !**files) return std::optional<Invitation>{};

  auto message = store::message_detail(s.store, message_id);
  if (!message) return fail(message.error());
  // The stored body came with the message's row; only a body never stored is fetched.
  std::optional<Body> fetched;
  if (!message->body) {
    auto body = mailbox::fetch_body(s.store, s.mail, s.secrets, message_id);
    if (!body) return fail(body.error());
    fetched = std::move(*body);
  }
  const Body& body = message->body ? *message->body : *fetched;

  std::vector<std::uint32_t> calendars;
  for (std::size_t i = 0; i < body.attachments.size(); ++i) {
    const AttachmentInfo& a = body.attachments[i];
    if (is_calendar_attachment(a)) calendars.push_back(a.part ? *a.part : static_cast<std::uint32_t>(i));
  }
  // No calendar among the attachments: no invitation, and the message is not downloaded again
  // to look. Whatever text/calendar part a forwarded message inside carries is no invitation to
  // this user either. Only an encrypted body that could not be opened when it was stored lists
  // nothing of what is inside: its message is read again with the keys there are now.
  if (calendars.empty() && !locked(body)) return std::optional<Invitation>{};

  auto raw = mailbox::readable_message(s.store, s.mail, s.secrets, message_id);
  if (!raw) return fail(raw.error());
  std::string text;
  if (!calendars.empty()) {
    auto part = parse::attachment_part(*raw, calendars.front());
    if (!part) return std::optional<Invitation>{};
    const auto* bytes = reinterpret_cast<const char*>(part->bytes.data());
    text = parse::valid_utf8(std::string_view(bytes, part->bytes.size()));
  } else {
    auto part = parse::calendar_part(*raw);
    if (!part) return std::optional<Invitation>{};
    text = std::move(*part);
  }
  ics::IcsFile file = ics::parse(text, calendar::local_offset());
  if (file.events.empty()) return std::optional<Invitation>{};
  return std::optional(Invitation{std::move(*message), std::move(file)});
}

Result<void> may_change_event(const StoredEvent& stored, const ics::IcsEvent& incoming, std::string_view sender) {
  const std::string_view theirs = organiser_of(stored.event);
  const std::string_view named = organiser_of(incoming);
  if (theirs.empty()) {
    // Anyone can write an invitation without an organiser: it may only touch what such an
    // invitation put on the calendar, never an event the user made.
    if (stored.from_invitation && named.empty()) return {};
    return fail(CoreError::invalid(std::string(kNotOrganiser)));
  }
  if (named.empty() || !ascii::iequals(named, theirs) || !calendar::same_sender(theirs, sender))
    return fail(CoreError::invalid(std::string(kNotOrganiser)));
  if (incoming.sequence < stored.event.sequence) return fail(CoreError::invalid(std::string(kNewerStored)));
  return {};
}

Result<std::optional<InviteInfo>> invite_for_message(const Services& s, std::int64_t message_id) {
  auto invitation = read_invite(s, message_id);
  if (!invitation) return fail(invitation.error());
  if (!*invitation) return std::optional<InviteInfo>{};
  const MessageDetail& message = (*invitation)->message;
  const ics::IcsEvent& e = (*invitation)->file.events.front();

  auto stored = store::event_with_uid(s.store, e.uid);
  if (!stored) return fail(stored.error());
  auto junk = in_junk(s.store, message);
  if (!junk) return fail(junk.error());

  InviteInfo info;
  info.method = (*invitation)->file.method;
  info.uid = e.uid;
  info.title = e.title;
  info.location = e.location;
  info.starts = e.starts;
  info.ends = e.ends;
  info.all_day = e.all_day;
  info.organizer_address = std::string(organiser_of(e));
  if (!e.organizer_name.empty()) {
    info.organizer = e.organizer_name;
  } else if (!info.organizer_address.empty()) {
    info.organizer = info.organizer_address;
  }
  info.other_sender =
      !info.organizer_address.empty() && !calendar::same_sender(info.organizer_address, message.from.address);
  info.cancelled = info.method == "CANCEL" || e.cancelled;
  if (*stored) info.my_status = (*stored)->my_status;
  info.can_answer = message.risk == 0 && !*junk;
  return std::optional(std::move(info));
}

Result<InviteAnswer> invite_respond(const Services& s, std::int64_t message_id, std::string_view status) {
  const auto* choice =
      std::find_if(kAnswers.begin(), kAnswers.end(), [&](const Answer& a) { return a.status == status; });
  if (choice == kAnswers.end()) return fail(CoreError::bad_request());
  const std::string partstat(choice->partstat);

  auto invitation = trusted_invitation(s, message_id);
  if (!invitation) return fail(invitation.error());
  const MessageDetail& message = invitation->message;

  ics::IcsEvent event = invitation->file.events.front();
  auto account = store::account(s.store, message.account_id);
  if (!account) return fail(account.error());
  const std::string invitation_uid = event.uid;
  if (event.recurrence_id) event.uid = occurrence_key(event);

  auto stored = stored_under(s.store, event.uid);
  if (!stored) return fail(stored.error());
  if (*stored) {
    if (auto may = may_change_event((*stored)->second, event, message.from.address); !may) return fail(may.error());
  }

  const std::vector<std::string> own = own_addresses(*account);
  std::string me = account->email;
  for (const ics::Attendee& a : event.attendees) {
    if (is_own(own, a.address)) {
      me = a.address;
      break;
    }
  }
  for (ics::Attendee& a : event.attendees) {
    if (ascii::iequals(a.address, me)) a.status = partstat;
  }

  auto all = store::calendars(s.store);
  if (!all) return fail(all.error());
  const auto account_calendar = std::find_if(all->begin(), all->end(), [&](const Calendar& c) {
    return c.account_id && *c.account_id == account->id;
  });

  InviteAnswer answer{partstat, {}};
  if (partstat != "DECLINED" || *stored) {
    std::int64_t chosen = 0;
    if (*stored) {
      chosen = (*stored)->first.calendar_id;
    } else {
      auto own_calendar = store::own_calendar(s.store);
      if (!own_calendar) return fail(own_calendar.error());
      chosen = *own_calendar;
    }

    std::optional<std::string> href;
    std::optional<std::string> raw;
    if (account_calendar != all->end() && account_calendar->kind == "caldav" && !event.recurrence_id) {
      auto where = store::calendar_url(s.store, account_calendar->id);
      if (!where) return fail(where.error());
      const std::optional<std::string>& known = *stored ? (*stored)->first.href : std::nullopt;
      DavRequest put{"PUT", known ? *known : calendar::new_event_address(where->url, event.uid)};
      put.body = ics::write_event(event, s.unix_now());
      // The invitation's UID names a new resource: one of that name already on the server is
      // somebody's event, never overwritten from a mail.
      put.create_only = !known;
      auto reply = dav_if(DavAccess{s.sign_in, s.check_server_addresses}, *account, put);
      if (reply && reply->status < 300) {
        chosen = account_calendar->id;
        href = std::move(put.url);
        raw = std::move(put.body);
      } else {
        answer.warnings.emplace_back(kNotWrittenThrough);
      }
    }

    auto id = store::save_event(s.store, chosen, href, std::nullopt, raw, event.recurrence_id.has_value(), event,
                                partstat);
    if (!id) return fail(id.error());
    if (auto noted = store::set_event_inbox(s.store, *id, account->id); !noted) return fail(noted.error());

    if (event.recurrence_id) {
      auto master = store::event_with_uid(s.store, invitation_uid);
      if (!master) return fail(master.error());
      if (*master) {
        if (auto skipped = store::add_exdate(s.store, (*master)->id, *event.recurrence_id); !skipped)
          return fail(skipped.error());
      }
    }
  }

  const std::string_view organiser = organiser_of(event);
  if (!organiser.empty() && !is_own(own, organiser)) {
    ics::IcsEvent replied = event;
    replied.uid = invitation_uid;
    sending::InviteReply reply{me, std::string(organiser), std::string(choice->label), event.title,
                               ics::write_reply(replied, me, account->display_name, partstat, s.unix_now())};
    if (auto sent = sending::send_invite_reply(s, *account, reply); !sent)
      answer.warnings.push_back(std::string(kNotSent) + sent.error().message());
  }
  return answer;
}

Result<void> invite_cancelled(const Services& s, std::int64_t message_id) {
  auto invitation = trusted_invitation(s, message_id);
  if (!invitation) return fail(invitation.error());
  const MessageDetail& message = invitation->message;

  const ics::IcsEvent& incoming = invitation->file.events.front();
  auto stored = stored_under(s.store, incoming.uid);
  if (!stored) return fail(stored.error());
  // The changed time of that one occurrence, answered earlier, goes with it.
  decltype(stored) changed = std::optional<std::pair<SavedEvent, StoredEvent>>{};
  if (incoming.recurrence_id) {
    changed = stored_under(s.store, occurrence_key(incoming));
    if (!changed) return fail(changed.error());
  }
  for (const auto* found : {&*stored, &*changed}) {
    if (!*found) continue;
    if (auto may = may_change_event((*found)->second, incoming, message.from.address); !may) return fail(may.error());
  }

  if (incoming.recurrence_id) {
    if (*stored) {
      if (auto skipped = store::add_exdate(s.store, (*stored)->first.id, *incoming.recurrence_id); !skipped)
        return fail(skipped.error());
    }
    if (*changed) return store::delete_event_row(s.store, (*changed)->first.id);
    return {};
  }
  if (!*stored) return {};
  const SavedEvent& gone = (*stored)->first;
  if (auto deleted = store::delete_event_row(s.store, gone.id); !deleted) return fail(deleted.error());
  return store::delete_changed_times(s.store, gone.calendar_id, gone.event.uid);
}

}  // namespace velmio::calendars
