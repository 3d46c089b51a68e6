// The filter step of the new-mail pipeline: contacts, spam word training, spam verdicts, the
// "needs you" priority, purchase marks, the AI sorting round and the spam move, in that order.
//
// The spam pass reads the sender lists once and then judges each message alone. Its expensive
// steps (our own signature check, which fetches the whole message, and the cloud AI's opinion)
// run only for borderline scores and only a few times per pass, so a burst of new mail never
// holds the pipeline up for long. Verdicts are written together at the end of a pass (or before
// its error is returned), and so are the tabs the pass and the bulk mail filing sort mail into
// and the screener's holds: one commit per message rewrote the verdicts' pages, and waited for the
// disk, for every message. The AI sorting round and the spam move write their marks in one commit
// each too, after their network call, so the writer is never held while the network answers.
#include "newmail/filters.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "assist/material.h"
#include "base/text.h"
#include "base/utf8.h"
#include "classify/domains.h"
#include "classify/priority.h"
#include "classify/signals.h"
#include "classify/spam_check.h"
#include "imap/connection.h"
#include "newmail/priority.h"
#include "newmail/signature.h"
#include "newmail/word_model.h"
#include "store/contacts.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/priority.h"
#include "store/settings.h"
#include "store/sorting.h"
#include "store/spam.h"
#include "sync/limits.h"

namespace velmio::newmail {

namespace {

// How much new mail one spam pass judges; the rest waits for the next pass.
constexpr std::int64_t kCheckBatch = 500;
// How many messages one AI sorting request carries.
constexpr std::int64_t kSortBatch = 20;
// How much of a message's text the cloud AI is shown.
constexpr std::size_t kAiChars = 600;
// The borderline scores that earn a second look.
constexpr std::int64_t kBorderLow = 35;
constexpr std::int64_t kBorderHigh = 70;

// A setting counts as on exactly when it reads "on"; one that cannot be read counts as off.
bool reads(const Store& store, std::string_view key, std::string_view value) {
  auto v = store::effective_setting(store, key);
  return v && *v == value;
}

const std::string* row_of(const std::map<std::string, std::string>& settings, std::string_view prefix,
                          const std::string& address) {
  auto it = settings.find(std::string(prefix) + address);
  return it == settings.end() ? nullptr : &it->second;
}

// The first `count` characters (code points) of a text; a cut never splits one.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) (void)utf8::next_char(text, at);
  return std::string(text.substr(0, at));
}

spam::MailView view_of(const MailToCheck& mail) {
  return spam::MailView{mail.from_name, mail.from_addr, mail.reply_to, mail.subject, mail.text, mail.html,
                        mail.auth,      mail.provider_spam};
}

// What the AI is shown of a message: nothing of an encrypted one.
std::string text_for_ai(const MailToCheck& mail) {
  if (mail.encrypted) return "";
  return first_chars(spam::for_ai(view_of(mail)), kAiChars);
}

bool borderline(std::int64_t score) { return score >= kBorderLow && score < kBorderHigh; }

// What a pass reads once: the sender lists and the user's own and written-to addresses.
struct Senders {
  std::map<std::string, std::string> settings;
  std::set<std::string> own;
  std::set<std::string> written;

  bool known(const std::string& lf) const { return own.contains(lf) || written.contains(lf); }
};

Result<Senders> read_senders(const Store& store, const Account& account) {
  Senders s;
  auto settings = store::all_settings(store);
  if (!settings) return fail(settings.error());
  auto written = store::written_to(store);
  if (!written) return fail(written.error());
  s.settings = std::move(*settings);
  s.written = std::move(*written);
  s.own = my_addresses(store, account);
  return s;
}

Result<void> file_bulk_mail(const Store& store, const Account& account, const Senders& senders) {
  auto bulk = store::mass_mail_to_sort(store, account.id);
  if (!bulk) return fail(bulk.error());
  std::vector<store::TabSort> sorts;
  sorts.reserve(bulk->size());
  for (const store::MassMail& mail : *bulk) {
    const std::string lf = text::lower(mail.from_addr);
    std::string tab;
    if (const std::string* chosen = row_of(senders.settings, "sort:", lf)) {
      tab = *chosen;
    } else if (senders.known(lf)) {
      tab = "general";
    } else {
      tab = spam::sort_mass_mail(mail.from_addr, mail.subject);
    }
    sorts.push_back(store::TabSort{mail.id, std::move(tab)});
  }
  return store::sort_into_tabs(store, sorts);
}

// Verdicts of one pass, the tabs it sorted its mail into and the mail the screener holds, written
// together (the tabs first: mail whose tab a power cut took has no verdict either, and is judged
// again; a hold shares its verdict's commit, and is worked out again with it); a verdict written
// meanwhile with a higher risk (the user's mark, say) is kept.
class Verdicts {
 public:
  explicit Verdicts(const Store& store) : store_(store) {}

  void sort(std::int64_t message_id, std::string tab) {
    sorts_.push_back(store::TabSort{message_id, std::move(tab)});
  }

  // The screener holds the message until its sender is let in.
  void hold(std::int64_t message_id) { held_.push_back(message_id); }

  void add(std::string message_key, std::int64_t score, std::int64_t risk, std::vector<spam::Reason> reasons) {
    pending_.push_back(store::NewVerdict{std::move(message_key), score, risk, std::move(reasons)});
  }

  Result<void> save() {
    const std::vector<store::TabSort> sorts = std::exchange(sorts_, {});
    if (auto sorted = store::sort_into_tabs(store_, sorts); !sorted) return fail(sorted.error());
    std::vector<store::NewVerdict> kept;
    for (store::NewVerdict& v : pending_) {
      auto stored = store::verdict_risk(store_, v.message_key);
      if (!stored) return fail(stored.error());
      if (v.risk >= stored->value_or(0)) kept.push_back(std::move(v));
    }
    pending_.clear();
    const std::vector<std::int64_t> held = std::exchange(held_, {});
    return store::save_verdicts(store_, kept, held);
  }

  // Ends a pass with an error, keeping what was worked out before it.
  CoreError failing(const CoreError& e) {
    (void)save();
    return e;
  }

 private:
  const Store& store_;
  std::vector<store::TabSort> sorts_;
  std::vector<store::NewVerdict> pending_;
  std::vector<std::int64_t> held_;
};

// Clamps a score and works out the risk (a known sender is never risk 2), keeping the reasons
// the risk shows.
void settle(spam::SpamCheck& check, bool known, std::int64_t& risk) {
  const std::int64_t raw = check.score;
  const std::int64_t s = std::max<std::int64_t>(raw, 0);
  const bool any_scam = std::any_of(check.reasons.begin(), check.reasons.end(), [](const spam::Reason& r) { return r.scam; });
  if (known) {
    check.score = std::min<std::int64_t>(s, 34);
  } else {
    check.score = std::min<std::int64_t>(s, 99);
  }
  if (!known && raw >= kBorderHigh) {
    risk = 2;
  } else if (any_scam) {
    risk = 1;
    std::erase_if(check.reasons, [](const spam::Reason& r) { return !r.scam; });
  } else {
    risk = 0;
    check.reasons.clear();
  }
}

}  // namespace

Result<bool> should_screen(const Store& store, const Account& account, std::string_view message_key,
                           std::string_view address, bool exempt) {
  if (address.empty() || exempt || account.prefs.team_shared) return false;
  auto on = store::effective_setting(store, "screener");
  if (!on) return fail(on.error());
  if (*on != "on") return false;
  auto allowed = store::setting(store, "screen_ok:" + std::string(address));
  if (!allowed) return fail(allowed.error());
  if (*allowed) return false;
  auto known = store::sender_is_known(store, account.id, address, message_key);
  if (!known) return fail(known.error());
  return !*known;
}

Result<std::string> check_signature(const Context& ctx, const Account& account, const MailToCheck& mail) {
  // A message larger than any body the sync downloads is not fetched for this either.
  auto size = store::message_size(ctx.store, mail.id);
  if (!size) return fail(size.error());
  if (!*size || **size > static_cast<std::int64_t>(sync::Limits{}.max_body_bytes)) return std::string("none");
  if (!ctx.connect) return fail(CoreError::invalid("No way to reach the mailbox."));
  auto conn = ctx.connect(account.id);
  if (!conn) return fail(conn.error());
  if (auto opened = conn->open_folder(mail.folder_path); !opened) return fail(opened.error());
  auto bodies = conn->bodies({mail.uid});
  if (!bodies) return fail(bodies.error());
  std::move(*conn).logout();
  for (const RemoteBody& body : *bodies) {
    if (body.uid != mail.uid) continue;
    // The message is mail from anyone: only the checker, a process of its own, reads it.
    const spam::SignatureRequest request{spam::domain_of(mail.from_addr), ctx.dns.servers, spam::kSignatureTimeLimit};
    return run_signature_check(signature_program(ctx.signature_program), body.bytes, request);
  }
  return std::string("none");
}

Result<std::uint64_t> check_new_mail(const Context& ctx, const Account& account) {
  const Store& store = ctx.store;
  auto senders = read_senders(store, account);
  if (!senders) return fail(senders.error());
  if (auto filed = file_bulk_mail(store, account, *senders); !filed) return fail(filed.error());

  auto waiting = store::mail_to_check(store, account.id, kCheckBatch);
  if (!waiting) return fail(waiting.error());
  if (waiting->empty()) return 0;
  auto domain_set = store::contact_domains(store);
  if (!domain_set) return fail(domain_set.error());
  const std::vector<std::string> domains(domain_set->begin(), domain_set->end());
  auto ai_spam = store::effective_setting(store, "ai_spam");
  if (!ai_spam) return fail(ai_spam.error());
  const std::shared_ptr<const PaidAi> service = *ai_spam == "on" ? ctx.steps.paid_ai(ctx) : nullptr;
  // Mail stored before the checker existed was on screen already: the screener never holds it.
  auto shown_through = store::shown_before_checks(store);
  if (!shown_through) return fail(shown_through.error());

  Verdicts verdicts(store);
  int signature_checks = 0;
  int ai_opinions = 0;
  std::uint64_t handled = 0;
  for (const MailToCheck& mail : *waiting) {
    const std::string lf = text::lower(mail.from_addr);
    const bool own = senders->own.contains(lf);
    const bool known = senders->known(lf);
    const bool trusted = row_of(senders->settings, "safe:", lf) != nullptr;

    std::string tab = mail.category;
    if (const std::string* chosen = row_of(senders->settings, "sort:", lf)) {
      tab = *chosen;
    } else if (known) {
      tab = "general";
    }
    verdicts.sort(mail.id, std::move(tab));
    ++handled;

    if (row_of(senders->settings, "block:", lf)) {
      verdicts.add(mail.message_key, 100, 2, {spam::Reason{"You blocked this sender.", false}});
      continue;
    }
    if (mail.old_mail == 0 && mail.id > *shown_through) {
      auto hold = should_screen(store, account, mail.message_key, lf, trusted || known);
      if (!hold) return fail(verdicts.failing(hold.error()));
      if (*hold) verdicts.hold(mail.id);
    }
    if (trusted || own) {
      verdicts.add(mail.message_key, 0, 0, {});
      continue;
    }

    auto opinion = learned_opinion(store, mail.subject + " " + mail.text);
    if (!opinion) return fail(verdicts.failing(opinion.error()));
    spam::SpamCheck check = spam::check_mail(view_of(mail), domains, *opinion);

    if (borderline(check.score) && mail.auth == "none" && signature_checks < kSignatureChecks) {
      ++signature_checks;
      // A fetch or a checker that fails leaves the score as it is (the signature decides nothing
      // then) and says so once among the sync's problems.
      auto signature = ctx.steps.check_signature(ctx, account, mail);
      if (!signature && ctx.problems &&
          std::find(ctx.problems->begin(), ctx.problems->end(), signature.error().message()) == ctx.problems->end())
        ctx.problems->push_back(signature.error().message());
      if (signature && *signature == "fail") {
        check.score += 30;
        check.reasons.push_back(
            spam::Reason{"Its signature doesn't match " + spam::domain_of(mail.from_addr) + ".", true});
      } else if (signature && *signature == "pass") {
        check.score -= 15;
      }
    }

    if (borderline(check.score) && !known && service && ai_opinions < kAiOpinions &&
        assist::ai_may_read(account, "inbox", mail.folder_path)) {
      ++ai_opinions;
      auto answer = service->spam(SpamRequest{mail.from_addr, mail.subject, text_for_ai(mail), "English"});
      if (!answer) {
        if (auto kept = store::set_setting(store, "ai_last_problem", answer.error().message()); !kept)
          return fail(verdicts.failing(kept.error()));
      } else if (answer->spam) {
        check.score = std::max<std::int64_t>(check.score, 75);
        check.reasons.push_back(spam::Reason{answer->reason, false});
      }
    }

    std::int64_t risk = 0;
    settle(check, known, risk);
    verdicts.add(mail.message_key, check.score, risk, std::move(check.reasons));
  }
  if (auto saved = verdicts.save(); !saved) return fail(saved.error());
  return handled;
}

bool ai_round_due(const Store& store) {
  auto automatic = store::effective_setting(store, "ai_auto");
  if (automatic && *automatic != "off") return true;
  return reads(store, "ai_sort", "on");
}

Result<void> ai_sort_mail(const Context& ctx, const Account& account, const PaidAi& service) {
  const Store& store = ctx.store;
  auto rows = store::mail_to_sort(store, account.id, kSortBatch, reads(store, "ai_auto", "important"));
  if (!rows) return fail(rows.error());
  std::vector<MailToCheck> kept;
  for (MailToCheck& row : *rows) {
    if (assist::ai_may_read(account, "inbox", row.folder_path)) kept.push_back(std::move(row));
  }
  if (kept.empty()) return {};

  SortRequest request;
  request.language = "English";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    request.items.push_back(SortItem{i, kept[i].from_addr, kept[i].subject, text_for_ai(kept[i])});
  }
  auto answer = service.sort(std::move(request));
  if (!answer) return fail(answer.error());

  auto settings = store::all_settings(store);
  if (!settings) return fail(settings.error());
  auto written = store::written_to(store);
  if (!written) return fail(written.error());
  const std::int64_t now_s = now(ctx);
  std::vector<store::AiSorted> sorted;
  std::vector<bool> answered(kept.size(), false);
  for (const SortResult& result : answer->items) {
    if (result.index >= kept.size()) continue;
    answered[result.index] = true;
    const MailToCheck& row = kept[result.index];
    const std::string lf = text::lower(row.from_addr);
    std::optional<std::string> tab;
    const bool users_tab = row_of(*settings, "sort:", lf) != nullptr || written->contains(lf);
    if (!users_tab && (result.tab == "newsletters" || result.tab == "promotions" || result.tab == "general")) {
      tab = result.tab;
    }
    std::optional<std::string> label;
    if (result.label == "needs_reply" || result.label == "receipt") label = result.label;
    std::optional<std::string> group;
    if (!row_of(*settings, "priority:", lf)) group = result.group;
    sorted.push_back(store::AiSorted{row.id, std::move(tab), std::move(label), std::move(group),
                                     std::string(text::trim(result.line)), priority::due_date(result.due, now_s)});
  }
  // Every row sent is checked, answered or not: the AI had its look.
  std::vector<std::int64_t> unanswered;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!answered[i]) unanswered.push_back(kept[i].id);
  }
  return store::save_ai_round(store, sorted, unanswered);
}

Result<std::uint64_t> move_spam(const Context& ctx, const Account& account) {
  const Store& store = ctx.store;
  // Listed and moved in one turn that "Not spam" waits for: a press between the two would reset
  // the verdict of mail that moves anyway.
  const std::shared_ptr<std::mutex> turn = ctx.gates.spam_move_gate(account.id);
  const std::lock_guard<std::mutex> hold(*turn);
  const bool widen = reads(store, "spam_mode", "move");
  auto listed = store::spam_to_move(store, account.id, widen);
  if (!listed) return fail(listed.error());
  if (listed->empty()) return 0;

  // One message each: the rest of its conversation was judged on its own.
  std::vector<BulkThread> threads;
  threads.reserve(listed->size());
  for (const MailToCheck& mail : *listed) {
    threads.push_back(BulkThread{account.id, "msg:" + std::to_string(mail.id), mail.folder_id});
    ctx.gates.note_spam_moved(mail.id, mail.message_key);
  }
  auto moved = ctx.steps.bulk_threads(ctx, threads, "move", "junk");
  if (!moved) return fail(moved.error());
  std::vector<std::string> keys;
  keys.reserve(listed->size());
  for (const MailToCheck& mail : *listed) keys.push_back(mail.message_key);
  if (auto marked = store::mark_all_auto_moved(store, keys); !marked) return fail(marked.error());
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
