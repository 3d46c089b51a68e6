// The filter step of the new-mail pipeline: contacts, spam word training, spam verdicts, the
// "needs you" priority, purchase marks, the AI sorting round and the spam move, in that order.
//
// The word training is newmail/word_model.h. The spam checker and the AI sorter are later work.
// Until they exist their steps here do the least that keeps what the rest of the program relies
// on: every new inbox message gets a verdict (notifications need one), and the spam move acts on
// the verdicts that are stored. Nothing is guessed that the real steps would then have to undo.
#include "newmail/filters.h"

#include "classify/purchases.h"
#include "store/messages.h"
#include "store/settings.h"
#include "store/spam.h"

namespace velmio::newmail {

namespace {

// How much new mail one spam pass judges; the rest waits for the next pass.
constexpr std::int64_t kCheckBatch = 500;

// A setting counts as on exactly when it reads "on"; one that cannot be read counts as off.
bool reads(const Store& store, std::string_view key, std::string_view value) {
  auto v = store::effective_setting(store, key);
  return v && *v == value;
}

}  // namespace

Result<std::uint64_t> check_new_mail(const Store& store, const Account& account) {
  auto waiting = store::mail_to_check(store, account.id, kCheckBatch);
  if (!waiting) return fail(waiting.error());
  // Without a checker every message is judged clean: it stays where it is, may raise a
  // notification and is not moved.
  std::vector<store::NewVerdict> clean;
  clean.reserve(waiting->size());
  for (const MailToCheck& mail : *waiting) clean.push_back(store::NewVerdict{mail.message_key, 0, 0, {}});
  if (auto saved = store::save_verdicts(store, clean); !saved) return fail(saved.error());
  return 0;
}

bool ai_round_due(const Store& store) {
  auto automatic = store::effective_setting(store, "ai_auto");
  if (automatic && *automatic != "off") return true;
  return reads(store, "ai_sort", "on");
}

Result<void> ai_sort_mail(const Account&, const PaidAi&) {
  return fail(CoreError::invalid("AI sorting isn't available in this version."));
}

Result<std::uint64_t> move_spam(const Context& ctx, const Account& account) {
  const Store& store = ctx.store;
  const bool widen = reads(store, "spam_mode", "move");
  auto listed = store::spam_to_move(store, account.id, widen);
  if (!listed) return fail(listed.error());
  if (listed->empty()) return 0;

  std::vector<BulkThread> threads;
  threads.reserve(listed->size());
  for (const MailToCheck& mail : *listed) {
    auto thread = store::message_thread(store, mail.id);
    if (!thread) return fail(thread.error());
    if (!*thread) continue;  // deleted since it was listed
    threads.push_back(BulkThread{account.id, **thread, mail.folder_id});
  }
  auto moved = ctx.steps.bulk_threads(ctx, threads, "move", "junk");
  if (!moved) return fail(moved.error());
  for (const MailToCheck& mail : *listed) {
    if (auto marked = store::mark_auto_moved(store, mail.message_key); !marked) return fail(marked.error());
  }
  return listed->size();
}

Result<std::uint64_t> run_filters(const Context& ctx, const Account& account) {
  NewMailPipeline& steps = ctx.steps;
  if (auto r = steps.note_contacts(ctx, account.id); !r) return fail(r.error());
  if (auto r = steps.train_from_mail(ctx, account.id); !r) return fail(r.error());
  auto judged = steps.check_new_mail(ctx, account);
  if (!judged) return fail(judged.error());
  auto prioritised = steps.prioritise_mail(ctx, account);
  if (!prioritised) return fail(prioritised.error());
  if (auto r = steps.sort_purchases(ctx); !r) return fail(r.error());

  if (ai_round_due(ctx.store)) {
    if (auto service = steps.paid_ai(ctx)) {
      // A failed sort is shown on the settings screen, not as a sync problem.
      if (auto sorted = steps.ai_sort_mail(ctx, account, *service); !sorted) {
        if (auto kept = store::set_setting(ctx.store, "ai_last_problem", sorted.error().message()); !kept)
          return fail(kept.error());
      }
    }
  }

  std::uint64_t moved = 0;
  if (!account.prefs.team_shared) {
    auto count = move_spam(ctx, account);
    if (!count) return fail(count.error());
    moved = *count;
  }
  return *judged + *prioritised + moved;
}

}  // namespace velmio::newmail
