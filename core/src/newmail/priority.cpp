// Prioritising new mail; see priority.h. The settings rows, the own addresses and the written-to
// set are read once per run, not per message: a run decides up to 500 messages.
#include "newmail/priority.h"

#include <map>

#include "base/text.h"
#include "classify/priority.h"
#include "store/accounts.h"
#include "store/contacts.h"
#include "store/json.h"
#include "store/priority.h"
#include "store/settings.h"

namespace velmio::newmail {

namespace {

constexpr std::string_view kSenderPrefix = "priority:";

std::optional<std::string> sender_choice(const std::map<std::string, std::string>& settings,
                                         const std::string& lowered_sender) {
  std::string key(kSenderPrefix);
  key += lowered_sender;
  auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::set<std::string> my_addresses(const Store& store, const Account& account) {
  std::set<std::string> own{text::lower(account.email)};
  if (auto all = store::own_addresses(store)) own.insert(all->begin(), all->end());
  return own;
}

Result<std::uint64_t> prioritise_mail(const Store& store, const Account& account, std::int64_t now) {
  auto retired = store::retire_old_notices(store, account.id, now);
  if (!retired) return fail(retired.error());
  std::uint64_t count = static_cast<std::uint64_t>(*retired);

  auto waiting = store::mail_to_prioritise(store, account.id, now);
  if (!waiting) return fail(waiting.error());
  if (waiting->empty()) return count;

  auto settings = store::all_settings(store);
  if (!settings) return fail(settings.error());
  const std::set<std::string> own = my_addresses(store, account);
  auto known = store::written_to(store);
  if (!known) return fail(known.error());

  // Every other field is set for each message; the own addresses stay. Each decision reads only
  // what was read above, so the run decides first and writes once.
  priority::PriorityFacts facts;
  facts.own = own;
  std::vector<store::PriorityWrite> writes;
  writes.reserve(waiting->size());
  for (const store::WaitingMail& w : *waiting) {
    const std::string sender = text::lower(w.from);
    priority::PriorityDecision decision{std::string(priority::kGoodToKnow), std::nullopt, false};
    // The user's own mail landing in the inbox (a copy to self, a send from an alias) is no task.
    if (!own.contains(sender)) {
      facts.choice = sender_choice(*settings, sender);
      facts.from = w.from;
      facts.to = store::parse_json<Addr>(w.to_json);
      facts.subject = w.subject;
      facts.text = w.text;
      facts.category = w.category;
      facts.auth = w.auth;
      facts.risk = w.risk;
      facts.known = known->contains(sender);
      facts.i_wrote = w.i_wrote;
      facts.sender_before = w.sender_before;
      decision = priority::decide(facts);
    }
    // A stranger writing again before the user answered is a sequence, not a question: their
    // earlier asks in the conversation stop counting too.
    const bool quiet = decision.group == priority::kGoodToKnow && !decision.why && w.sender_before && !w.i_wrote;
    writes.push_back({w.id, std::move(decision.group), std::move(decision.why), decision.unsure, quiet});
  }
  auto written = store::save_priorities(store, writes);
  if (!written) return fail(written.error());
  count += *written;
  return count;
}

Result<void> set_sender_priority(const Store& store, std::string_view address, std::string_view group,
                                 std::int64_t now) {
  if (!group.empty() && !priority::is_group(group)) return fail(CoreError::bad_request());
  const std::string lowered = text::lower(text::trim(address));
  std::string key(kSenderPrefix);
  key += lowered;
  if (group.empty()) {
    if (auto gone = store::delete_setting(store, key); !gone) return fail(gone.error());
  } else if (auto kept = store::set_setting(store, key, group); !kept) {
    return fail(kept.error());
  }
  if (auto opened = store::reopen_sender(store, lowered, now - store::kDecideWithinSecs); !opened)
    return fail(opened.error());
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  for (const Account& account : *accounts) {
    if (auto run = prioritise_mail(store, account, now); !run) return fail(run.error());
  }
  return {};
}

}  // namespace velmio::newmail
