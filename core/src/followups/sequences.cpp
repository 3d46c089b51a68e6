// Starting and stopping follow-up runs. A start checks everything it can before it writes: the
// steps and their times, the sender, the conversation; only then does the store insert the run,
// in a transaction with its check for a run already going.
#include "followups/sequences.h"

#include <algorithm>

#include "base/ascii.h"
#include "later/later.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/later.h"
#include "store/messages.h"
#include "store/sequences.h"

namespace velmio::followups {

Result<Sequence> sequence_save(const Services& s, const Sequence& sequence) {
  auto id = store::save_sequence(s.store, sequence);
  if (!id) return fail(id.error());
  return store::sequence(s.store, *id);
}

Result<Run> sequence_start(const Services& s, std::int64_t message_id, std::optional<std::int64_t> sequence_id,
                           std::optional<std::vector<Step>> steps) {
  const Store& store = s.store;
  store::NewRun run;
  if (steps) {
    if (auto checked = sequences::check_steps(*steps); !checked) return fail(checked.error());
    run.steps_json = sequences::steps_json(*steps);
  } else if (sequence_id) {
    auto saved = store::sequence(store, *sequence_id);
    if (!saved) return fail(saved.error());
    // A stored list that no longer reads has no steps: refused like any empty plan.
    if (auto checked = sequences::check_steps(saved->steps); !checked) return fail(checked.error());
    steps = std::move(saved->steps);
    run.sequence_id = sequence_id;
  } else {
    return fail(CoreError::invalid("Choose the follow-ups to send."));
  }

  auto message = store::message_detail(store, message_id);
  if (!message) return fail(message.error());
  auto own = store::own_addresses(store);
  if (!own) return fail(own.error());
  if (std::find(own->begin(), own->end(), ascii::lower(message->from.address)) == own->end()) {
    return fail(CoreError::invalid("Follow-ups go after an email you sent."));
  }
  auto thread = store::real_thread(store, message->thread_id);
  if (!thread) return fail(thread.error());

  const std::int64_t now = s.unix_now();
  auto newest = store::newest_message_id(store, message->account_id);
  if (!newest) return fail(newest.error());
  auto times = sequences::schedule(*steps, now);
  if (!times) return fail(times.error());

  run.account_id = message->account_id;
  run.thread_id = std::move(*thread);
  run.message_id = message_id;
  run.started_at = now;
  run.seen_upto = *newest;
  run.next_at = times->front();
  run.reply_after = std::min(now, message->date);
  auto id = store::start_run(store, run);
  if (!id) return fail(id.error());
  return store::run(store, *id);
}

Result<Run> sequence_stop(const Services& s, std::int64_t run_id) {
  const Store& store = s.store;
  auto run = store::run(store, run_id);
  if (!run) return fail(run.error());
  if (run->state != "running") return run;
  if (auto stopped = store::set_run_state(store, run_id, "stopped", std::nullopt); !stopped) return fail(stopped.error());
  return store::run(store, run_id);
}

}  // namespace velmio::followups
