// The word model's opinion and training; see word_model.h.
//
// Clean inbox mail becomes good training material only after the spam check gave it a risk-0
// verdict, so it is trained on the pass after the one that judged it; mail the user moved to
// junk is trained as spam on the next pass. A batch is one commit that does not wait for the disk
// (what a power cut takes is trained again); a failure keeps everything trained before it.
#include "newmail/word_model.h"

#include <vector>

#include "classify/word_model.h"
#include "store/mail.h"
#include "store/spam.h"

namespace velmio::newmail {
namespace {

Result<void> train(const Store& store, std::int64_t account_id, LearnFrom from) {
  auto mail = store::mail_to_learn(store, account_id, from, kTrainBatch);
  if (!mail) return fail(mail.error());
  std::vector<store::Lesson> lessons;
  lessons.reserve(mail->size());
  for (auto& [key, text] : *mail) lessons.push_back({std::move(key), spam::words_of(text), from == LearnFrom::Junk});
  return store::learn_all(store, lessons);
}

}  // namespace

Result<std::optional<double>> learned_opinion(const Store& store, std::string_view text) {
  auto totals = store::learned_totals(store);
  if (!totals) return fail(totals.error());
  const auto [spam_total, good_total] = *totals;
  if (spam_total < kLeastTrained || good_total < kLeastTrained) return std::optional<double>();
  auto counts = store::word_counts(store, spam::words_of(text));
  if (!counts) return fail(counts.error());
  return std::optional<double>(spam::spam_probability(*counts, spam_total, good_total));
}

Result<void> train_from_mail(const Store& store, std::int64_t account_id) {
  if (auto spam = train(store, account_id, LearnFrom::Junk); !spam) return spam;
  return train(store, account_id, LearnFrom::CleanInbox);
}

}  // namespace velmio::newmail
