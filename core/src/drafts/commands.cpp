// Command handlers of drafts.
#include "drafts/commands.h"

#include <utility>

#include "drafts/drafts.h"
#include "drafts/server_drafts.h"
#include "services/services.h"
#include "store/drafts.h"
#include "team/team.h"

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

}  // namespace velmio

namespace velmio::drafts::cmd {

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
  auto draft = drafts::draft_new(s, a);
  if (!draft) return fail(draft.error());
  const auto note = [&s](std::int64_t draft_id, const Account& account, std::string_view thread_id) {
    return team::note_team_draft(s, draft_id, account, thread_id);
  };
  if (auto team = note_new_draft_team(s.store, *draft, a.account_id, note); !team) return fail(team.error());
  return std::move(*draft);
}

Result<Draft> draft_save(const Services& s, SaveDraft a) {
  return drafts::draft_save(s.store, a);
}

Result<DraftDiscarded> draft_discard(const Services& s, DraftArg a) {
  if (auto gone = drafts::draft_discard(s.store, s.host.data_dir, a.id); !gone) return fail(gone.error());
  return DraftDiscarded{};
}

Result<Draft> draft_add_attachment(const Services& s, AddAttachment a) {
  return drafts::draft_add_attachment(s.store, s.host.data_dir, a.id, a.name, a.mime, a.data);
}

Result<Draft> draft_remove_attachment(const Services& s, RemoveAttachment a) {
  return drafts::draft_remove_attachment(s.store, s.host.data_dir, a.id, a.attachment_id);
}

Result<Draft> draft_from_message(const Services& s, MessageArg a) { return drafts::draft_from_message(s, a.message_id); }

}  // namespace velmio::drafts::cmd
