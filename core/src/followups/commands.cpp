// The handlers of the follow-up sequence commands.
#include "followups/commands.h"

#include "followups/sequences.h"
#include "services/services.h"
#include "store/later.h"
#include "store/sequences.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<IdArg>, 1>& record_fields(IdArg*) {
  static const std::array f{field<&IdArg::id>("id", P::Required)};
  return f;
}

const std::array<rd::Field<RunsArg>, 2>& record_fields(RunsArg*) {
  static const std::array f{
      field<&RunsArg::account_id>("account_id", P::OptionalDefaulted),
      field<&RunsArg::thread_id>("thread_id", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<SequenceArg>, 1>& record_fields(SequenceArg*) {
  static const std::array f{field<&SequenceArg::sequence>("sequence", P::Required)};
  return f;
}

const std::array<rd::Field<SequenceStartArg>, 3>& record_fields(SequenceStartArg*) {
  static const std::array f{
      field<&SequenceStartArg::message_id>("message_id", P::Required),
      field<&SequenceStartArg::sequence_id>("sequence_id", P::OptionalDefaulted),
      field<&SequenceStartArg::steps>("steps", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<SequenceDeleted>, 1>& record_fields(SequenceDeleted*) {
  static const std::array f{field<&SequenceDeleted::deleted>("deleted", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::followups::cmd {

Result<std::vector<Sequence>> sequences_list(const Services& s) { return store::list_sequences(s.store); }

Result<Sequence> sequence_save(const Services& s, SequenceArg a) { return followups::sequence_save(s, a.sequence); }

Result<SequenceDeleted> sequence_delete(const Services& s, IdArg a) {
  if (auto deleted = store::delete_sequence(s.store, a.id); !deleted) return fail(deleted.error());
  return SequenceDeleted{};
}

Result<Run> sequence_start(const Services& s, SequenceStartArg a) {
  return followups::sequence_start(s, a.message_id, a.sequence_id, std::move(a.steps));
}

Result<Run> sequence_stop(const Services& s, IdArg a) { return followups::sequence_stop(s, a.id); }

Result<std::vector<Run>> sequence_runs(const Services& s, RunsArg a) {
  std::optional<std::string> thread;
  if (a.thread_id) {
    auto real = store::real_thread(s.store, *a.thread_id);
    if (!real) return fail(real.error());
    thread = std::move(*real);
  }
  return store::runs(s.store, a.account_id, thread ? std::optional<std::string_view>(*thread) : std::nullopt);
}

}  // namespace velmio::followups::cmd
