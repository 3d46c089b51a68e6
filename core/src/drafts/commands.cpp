// Command handlers of drafts.
#include "drafts/commands.h"

#include <utility>

#include "drafts/drafts.h"
#include "later/later.h"
#include "drafts/server_drafts.h"
#include "services/services.h"
#include "team/team.h"
#include "store/drafts.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<DraftArg>, 1>& record_fields(DraftArg*) {
  static const std::array f{field<&DraftArg::id>("id", P::Required)};
  return f;
}

const std::array<rd::Field<NewDraft>, 4>& record_fields(NewDraft*) {
  static const std::array f{
      field<&NewDraft::account_id>("account_id", P::Required),
      field<&NewDraft::mode>("mode", P::Required),
      field<&NewDraft::message_id>("message_id", P::OptionalDefaulted),
      field<&NewDraft::date_text>("date_text", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<SaveDraft>, 12>& record_fields(SaveDraft*) {
  static const std::array f{
      field<&SaveDraft::id>("id", P::Required),
      field<&SaveDraft::account_id>("account_id", P::Required),
      field<&SaveDraft::from_address>("from_address", P::Defaulted),
      field<&SaveDraft::to>("to", P::Defaulted),
      field<&SaveDraft::cc>("cc", P::Defaulted),
      field<&SaveDraft::bcc>("bcc", P::Defaulted),
      field<&SaveDraft::subject>("subject", P::Defaulted),
      field<&SaveDraft::html>("html", P::Defaulted),
      field<&SaveDraft::text>("text", P::Defaulted),
      field<&SaveDraft::encrypt>("encrypt", P::OptionalDefaulted),
      field<&SaveDraft::sign>("sign", P::OptionalDefaulted),
      field<&SaveDraft::allow_plain>("allow_plain", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<AddAttachment>, 4>& record_fields(AddAttachment*) {
  static const std::array f{
      field<&AddAttachment::id>("id", P::Required),
      field<&AddAttachment::name>("name", P::Required),
      field<&AddAttachment::mime>("mime", P::Defaulted),
      field<&AddAttachment::data>("data", P::Required),
  };
  return f;
}

const std::array<rd::Field<RemoveAttachment>, 2>& record_fields(RemoveAttachment*) {
  static const std::array f{
      field<&RemoveAttachment::id>("id", P::Required),
      field<&RemoveAttachment::attachment_id>("attachment_id", P::Required),
  };
  return f;
}

const std::array<rd::Field<DraftDiscarded>, 1>& record_fields(DraftDiscarded*) {
  static const std::array f{field<&DraftDiscarded::discarded>("discarded", P::Required)};
  return f;
}

const std::array<rd::Field<ScheduleArg>, 2>& record_fields(ScheduleArg*) {
  static const std::array f{
      field<&ScheduleArg::id>("id", P::Required),
      field<&ScheduleArg::send_at>("send_at", P::Required),
  };
  return f;
}

const std::array<rd::Field<RemindArg>, 2>& record_fields(RemindArg*) {
  static const std::array f{
      field<&RemindArg::id>("id", P::Required),
      field<&RemindArg::days>("days", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<ScheduleAnswer>, 1>& record_fields(ScheduleAnswer*) {
  static const std::array f{field<&ScheduleAnswer::send_at>("send_at", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::engine::cmd {

namespace {

// Rewrites the draft's schedule from what it holds now, then reads it back.
template <class Change>
Result<Draft> reschedule(const Store& store, std::int64_t id, Change&& change) {
  auto draft = store::draft(store, id);
  if (!draft) return fail(draft.error());
  auto [send_at, remind_days] = change(*draft);
  if (auto set = store::set_send_at(store, id, send_at, remind_days); !set) return fail(set.error());
  return store::draft(store, id);
}

}  // namespace

Result<Draft> draft_get(const Services& s, DraftArg a) {
  auto draft = store::draft(s.store, a.id);
  if (!draft) return fail(draft.error());
  return std::move(*draft);
}

Result<std::vector<Draft>> draft_list(const Services& s) {
  auto drafts = store::drafts(s.store);
  if (!drafts) return fail(drafts.error());
  return std::move(*drafts);
}

Result<Draft> draft_new(const Services& s, NewDraft a) {
  auto draft = engine::draft_new(s, a);
  if (!draft) return fail(draft.error());
  const auto note = [&s](std::int64_t draft_id, const Account& account, std::string_view thread_id) {
    return note_team_draft(s.store, draft_id, account, thread_id);
  };
  if (auto team = note_new_draft_team(s.store, *draft, a.account_id, note); !team) return fail(team.error());
  return std::move(*draft);
}

Result<Draft> draft_save(const Services& s, SaveDraft a) {
  return engine::draft_save(s.store, a);
}

Result<DraftDiscarded> draft_discard(const Services& s, DraftArg a) {
  if (auto gone = engine::draft_discard(s.store, s.host.data_dir, a.id); !gone) return fail(gone.error());
  return DraftDiscarded{};
}

Result<Draft> draft_add_attachment(const Services& s, AddAttachment a) {
  return engine::draft_add_attachment(s.store, s.host.data_dir, a.id, a.name, a.mime, a.data);
}

Result<Draft> draft_remove_attachment(const Services& s, RemoveAttachment a) {
  return engine::draft_remove_attachment(s.store, s.host.data_dir, a.id, a.attachment_id);
}

Result<Draft> draft_from_message(Engine& e, MessageArg a) { return engine::draft_from_message(e, a.message_id); }

Result<ScheduleAnswer> schedule_draft(Engine& e, ScheduleArg a) {
  auto at = engine::schedule_draft(e, a.id, a.send_at);
  if (!at) return fail(at.error());
  return ScheduleAnswer{*at};
}

Result<Draft> unschedule_draft(const Services& s, DraftArg a) {
  return reschedule(s.store, a.id, [](const Draft& d) {
    return std::pair{std::optional<std::int64_t>{}, d.remind_days};
  });
}

Result<Draft> draft_remind(const Services& s, RemindArg a) {
  std::optional<std::int64_t> days;
  if (a.days && *a.days >= 1 && *a.days <= 365) days = a.days;
  return reschedule(s.store, a.id, [&days](const Draft& d) { return std::pair{d.send_at, days}; });
}

}  // namespace velmio::engine::cmd
