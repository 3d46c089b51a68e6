// The handlers of the user's word on spam: read the record, one call of spam.h.
#include "spam/commands.h"

#include "imap/connection.h"
#include "services/mail_access.h"
#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// The pointer argument is never read; its type alone picks the overload, so a caller can pass a
// null pointer of the record type.
const std::array<rd::Field<UnlistArg>, 2>& record_fields(UnlistArg*) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The array's length is deduced from the entries and must equal the 2 in the return type,
  // so a new field means changing that number here and in commands.h.
  static const std::array f{
      field<&UnlistArg::address>("address", P::Required),
      field<&UnlistArg::kind>("kind", P::Required),
  };
  return f;
}

const std::array<rd::Field<SortSenderArg>, 2>& record_fields(SortSenderArg*) {
  static const std::array f{
      field<&SortSenderArg::address>("address", P::Required),
      field<&SortSenderArg::category>("category", P::Required),
  };
  return f;
}

const std::array<rd::Field<SpamMarkArg>, 2>& record_fields(SpamMarkArg*) {
  static const std::array f{
      field<&SpamMarkArg::threads>("threads", P::Required),
      field<&SpamMarkArg::block>("block", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<SpamClearArg>, 1>& record_fields(SpamClearArg*) {
  static const std::array f{field<&SpamClearArg::threads>("threads", P::Required)};
  return f;
}

const std::array<rd::Field<SenderSorted>, 1>& record_fields(SenderSorted*) {
  static const std::array f{field<&SenderSorted::saved>("saved", P::Required)};
  return f;
}

// `allow` is Required although the record starts it at false: a request silent on it would
// otherwise read as a decision to block.
const std::array<rd::Field<AddressDecision>, 2>& record_fields(AddressDecision*) {
  static const std::array f{
      field<&AddressDecision::address>("address", P::Required),
      field<&AddressDecision::allow>("allow", P::Required),
  };
  return f;
}

const std::array<rd::Field<SenderList>, 1>& record_fields(SenderList*) {
  static const std::array f{field<&SenderList::folder_id>("folder_id", P::Required)};
  return f;
}

const std::array<rd::Field<FromList>, 3>& record_fields(FromList*) {
  static const std::array f{
      field<&FromList::folder_id>("folder_id", P::Required),
      field<&FromList::address>("address", P::Required),
      field<&FromList::screened>("screened", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<ScreenerDecided>, 1>& record_fields(ScreenerDecided*) {
  static const std::array f{field<&ScreenerDecided::allowed>("allowed", P::Required)};
  return f;
}

namespace spam {

// `blocked` and `trusted` hold bare addresses, while `sorted` maps each address to its tab.
const std::array<rd::Field<SenderLists>, 3>& record_fields(SenderLists*) {
  static const std::array f{
      field<&SenderLists::blocked>("blocked", P::Required),
      field<&SenderLists::sorted>("sorted", P::Required),
      field<&SenderLists::trusted>("trusted", P::Required),
  };
  return f;
}

const std::array<rd::Field<Examples>, 3>& record_fields(Examples*) {
  static const std::array f{
      field<&Examples::spam>("spam", P::Required),
      field<&Examples::good>("good", P::Required),
      field<&Examples::needed>("needed", P::Required),
  };
  return f;
}

const std::array<rd::Field<Report>, 4>& record_fields(Report*) {
  static const std::array f{
      field<&Report::mode>("mode", P::Required),
      field<&Report::would_move>("would_move", P::Required),
      field<&Report::examples>("examples", P::Required),
      field<&Report::ai_problem>("ai_problem", P::Optional),
  };
  return f;
}

namespace cmd {

namespace {

// "bulk_threads" without a step, through the engine's mailbox access.
MoveThreads mover(const Services& s) {
  // The closure keeps a reference to the services, so it must not outlive them; the handlers use
  // it only within their own call.
  return [&s](const std::vector<BulkThread>& threads, std::string_view to) {
    const actions::Connect connect = [&mail = s.mail](std::int64_t account_id) { return mail.connect(account_id); };
    return actions::bulk_threads(s.store, connect, threads, actions::BulkAction::Move, std::string(to));
  };
}

}  // namespace

Result<SenderLists> spam_lists(const Services& s) { return sender_lists(s.store); }

// An unknown kind is refused before anything is deleted. The answer is read again after the
// deletion, so it shows the lists as they now stand.
Result<SenderLists> spam_unlist(const Services& s, UnlistArg a) { return unlist(s, a.address, a.kind); }

Result<SenderSorted> sort_sender(const Services& s, SortSenderArg a) {
  // Qualified because the plain name would find this handler, which hides the function of the same
  // name in the outer namespace. An error can arrive after the setting is stored, since publishing
  // comes last.
  if (auto done = spam::sort_sender(s, a.address, a.category); !done) return fail(done.error());
  return SenderSorted{};
}

// Learning and verdicts come before the move, so a failed move leaves them in place. Copies from
// the account's own addresses are not learned, but their conversations are still handed to the
// move.
Result<actions::BulkDone> spam_mark(const Services& s, SpamMarkArg a) {
  return mark(s, mover(s), a.threads, a.block);
}

// `gates` must be the object the spam moves lock too, or the wait excludes nothing. Only
// conversations found in a junk folder are moved to the inbox; the others are just reset.
Result<actions::BulkDone> spam_clear(const Services& s, newmail::InboxGates& gates, SpamClearArg a) {
  return clear(s, gates, mover(s), a.threads);
}

Result<Report> spam_report(const Services& s) { return report(s.store); }

Result<ScreenerDecided> screener_decide(const Services& s, AddressDecision a) {
  auto allowed = spam::screener_decide(s, mover(s), a.address, a.allow);
  // This tests for an error, not for the answer: a blocked sender is a success holding false, and
  // goes out as {"allowed": false}.
  if (!allowed) return fail(allowed.error());
  return ScreenerDecided{*allowed};
}

Result<std::vector<store::SenderRow>> screener_list(const Services& s) {
  return store::sender_rows(s.store, store::SenderSet::Held);
}

Result<std::vector<store::SenderRow>> list_senders(const Services& s, SenderList a) {
  return store::sender_rows(s.store, store::SenderSet::InFolder, a.folder_id);
}

// The address goes to the store as given, without the trimming and lower-casing that the
// list-changing commands apply.
Result<std::vector<ThreadSummary>> list_from(const Services& s, FromList a) {
  return store::threads_from(s.store, a.folder_id, a.address, a.screened);
}

}  // namespace cmd
}  // namespace spam
}  // namespace velmio
