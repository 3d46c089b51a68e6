// Mail rules at work (rules.h).
//
// New inbox mail is stored waiting for the rules and held out of the lists until this step
// finishes it, so a rule that files mail away acts before the user sees it. The step never loses
// an action: a group that could not reach the server leaves its messages waiting, and the next run
// judges them again in full.
#include "newmail/rules.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/text.h"
#include "newmail/ai_filters.h"
#include "rules/rules.h"
#include "store/folders.h"
#include "store/later.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/rules.h"
#include "store/settings.h"

namespace velmio::newmail {

namespace {


// The sender's address of a RuleMail: what follows the last space of `from`, which is already
// lower-cased.
std::string_view sender_of(const RuleMail& mail) {
  const std::string_view from = mail.from;
  const auto space = from.rfind(' ');
  return space == std::string_view::npos ? from : from.substr(space + 1);
}

// Whether the message is from a sender the user left before it was sent.
bool after_leaving(const LeftSenders& left, const RuleMail& mail) {
  const auto it = left.find(std::string(sender_of(mail)));
  return it != left.end() && mail.date > it->second;
}

bool moves(const RuleThen& then) { return then.spam || then.archive || then.trash || then.move_to.has_value(); }

bool asks_anything(const RuleThen& then) {
  return moves(then) || then.mark_read || then.star || then.mute || then.tab.has_value();
}

// Only what the actions need of a matched message, so a large inbox is not held with its texts.
RuleMail slim(const RuleMail& mail) {
  RuleMail out;
  out.id = mail.id;
  out.account_id = mail.account_id;
  out.folder_id = mail.folder_id;
  out.thread_id = mail.thread_id;
  out.date = mail.date;
  out.key = mail.key;
  return out;
}

// The folder path `move_to` names in the account: a path equal to it (A-Z without case), else the
// one folder of that name; none when no folder or several are named so.
Result<std::optional<std::string>> folder_named(const Store& store, std::int64_t account_id,
                                                std::string_view move_to) {
  auto folders = store::list_folders(store, account_id);
  if (!folders) return fail(folders.error());
  for (const Folder& f : *folders)
    if (ascii::iequals(f.path, move_to)) return std::optional<std::string>{f.path};
  std::optional<std::string> named;
  for (const Folder& f : *folders) {
    if (!ascii::iequals(f.name, move_to)) continue;
    if (named) return std::optional<std::string>{};
    named = f.path;
  }
  return named;
}

// The one move a set of actions makes: the bin wins over spam, spam over the archive, the
// archive over a named folder.
Result<std::optional<std::string>> move_target(const Store& store, std::int64_t account_id, const RuleThen& then) {
  if (then.trash) return std::optional<std::string>{"trash"};
  if (then.spam) return std::optional<std::string>{"junk"};
  if (then.archive) return std::optional<std::string>{"archive"};
  if (then.move_to) return folder_named(store, account_id, *then.move_to);
  return std::optional<std::string>{};
}

// The AI picks of the run: for each message of `mail` (by position), the ids of the AI filter
// rules the AI judged to fit it. Empty sets when the AI may not read the account or has no key;
// a failed request is noted on standard error and picks nothing.
Result<std::vector<std::set<std::string>>> ai_picks(const Context& ctx, const Account& account,
                                                    const std::vector<Rule>& rules, const LeftSenders& left,
                                                    const std::vector<RuleMail>& mail, std::int64_t now) {
  std::vector<std::set<std::string>> picks(mail.size());
  std::vector<Rule> filters;
  for (const Rule& rule : rules)
    if (rule.ai_words()) filters.push_back(rule);
  if (filters.empty()) return picks;

  auto may = ai_filter_may_read(ctx.store, account);
  if (!may) return fail(may.error());
  if (!*may) return picks;
  auto key = ctx.steps.ai_key_for(ctx, "ai_rules");
  if (!key) return picks;  // AI filters off, or no AI set up: they simply match nothing

  std::vector<RuleMail> candidates;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < mail.size(); ++i) {
    const RuleMail& m = mail[i];
    if (m.date < now - kRuleFresh || after_leaving(left, m)) continue;
    auto saw = store::rule_already_saw(ctx.store, m.key);
    if (!saw) return fail(saw.error());
    if (*saw) continue;
    candidates.push_back(m);
    positions.push_back(i);
  }
  auto hits = ai_filter_hits(ctx, *key, filters, candidates);
  if (!hits) {
    std::cerr << "AI filters: " << hits.error().message() << '\n';
    return picks;
  }
  for (std::size_t c = 0; c < hits->size() && c < positions.size(); ++c)
    for (std::size_t f : (*hits)[c])
      if (f < filters.size()) picks[positions[c]].insert(filters[f].id);
  return picks;
}

// Whether a new message without its body should wait for it: the body may still come and some
// rule that reads the body could still match on it.
bool waits_for_body(const Context& ctx, const std::vector<Rule>& rules, const RuleMail& mail, std::int64_t now) {
  if (mail.has_body || mail.size > ctx.max_body_bytes || mail.body_tries >= kRuleBodyTries ||
      mail.date < now - kRuleBodyWait) {
    return false;
  }
  return std::any_of(rules.begin(), rules.end(), [&mail](const Rule& rule) {
    return !rule.ai_words() && reads_body(rule) && rule.when.could_match(mail);
  });
}

struct Group {
  RuleThen then;
  std::vector<std::size_t> positions;  // into the run's mail, in the order added
};

void add_to_group(std::vector<Group>& groups, const RuleThen& then, std::size_t position) {
  for (Group& g : groups) {
    if (g.then == then) {
      g.positions.push_back(position);
      return;
    }
  }
  groups.push_back(Group{then, {position}});
}

std::vector<store::Judged> judged(const std::vector<RuleMail>& mail, const std::vector<std::size_t>& positions) {
  std::vector<store::Judged> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_back(store::Judged{mail[p].id, mail[p].key});
  return out;
}

// The inbox of one account page by page, newest first, at most `limit` messages; each is handed
// to `each`. Stops at the first store failure.
template <class F>
Result<void> each_in_inbox(const Store& store, std::int64_t account_id, std::int64_t limit, F&& each) {
  std::optional<store::RuleMailAfter> after;
  std::int64_t left = limit;
  while (left > 0) {
    auto page = store::rule_mail_page(store, account_id, after, std::min(left, kRulePage));
    if (!page) return fail(page.error());
    for (const RuleMail& mail : *page) each(mail);
    if (static_cast<std::int64_t>(page->size()) < std::min(left, kRulePage)) break;
    left -= static_cast<std::int64_t>(page->size());
    after = store::RuleMailAfter{page->back().date, page->back().id};
  }
  return {};
}

}  // namespace

RuleSample rule_sample(const MessageDetail& detail) {
  return RuleSample{detail.from.name.empty() ? detail.from.address : detail.from.name, detail.subject};
}

Result<std::vector<Rule>> rules_for(const Store& store, const Account& account) {
  if (account.prefs.team_shared) return std::vector<Rule>{};
  auto all = rules::rules(store);
  if (!all) return fail(all.error());
  std::vector<Rule> out;
  for (Rule& rule : *all)
    if (rule.enabled && (!rule.inbox || *rule.inbox == account.sync_id)) out.push_back(std::move(rule));
  return out;
}

bool reads_body(const Rule& rule) {
  return rule.when.has_attachment || !rule.when.words.empty() || !rule.when.not_words.empty();
}

std::string left_prefix(std::string_view account_email) {
  return std::string(kLeftPrefix) + text::lower(account_email) + " ";
}

Result<LeftSenders> left_senders(const Store& store, std::string_view account_email) {
  const std::string prefix = left_prefix(account_email);
  auto rows = store::all_settings(store);
  if (!rows) return fail(rows.error());
  LeftSenders out;
  for (const auto& [key, value] : *rows) {
    if (!key.starts_with(prefix)) continue;
    if (auto left = read_left(value)) out[key.substr(prefix.size())] = left->at;
  }
  return out;
}

bool has_filters(const Context& ctx, const Account& account) {
  if (account.prefs.team_shared) return false;
  if (auto rules = rules_for(ctx.store, account); rules && !rules->empty()) return true;
  auto left = ctx.steps.left_senders(ctx, account);
  return left && !left->empty();
}

Result<std::uint64_t> run_rules(const Context& ctx, const Account& account, std::vector<std::string>& errors) {
  const Store& store = ctx.store;
  auto got = store::rule_mail_new(store, account.id, kRuleBatch);
  if (!got) return fail(got.error());
  const std::vector<RuleMail>& mail = *got;
  if (mail.empty()) return 0;

  auto rules = rules_for(store, account);
  if (!rules) return fail(rules.error());
  LeftSenders left;  // a team's shared inbox is not the user's own subscription list
  if (!account.prefs.team_shared) {
    auto senders = ctx.steps.left_senders(ctx, account);
    if (!senders) return fail(senders.error());
    left = std::move(*senders);
  }
  const std::int64_t now = newmail::now(ctx);

  auto picks = ai_picks(ctx, account, *rules, left, mail, now);
  if (!picks) return fail(picks.error());

  // Which messages go where. A message matched by several rules stands in several groups.
  RuleThen left_action;  // mail from a left list goes to the archive, nothing else
  left_action.archive = true;
  std::vector<Group> groups;
  std::vector<std::size_t> done;
  for (std::size_t i = 0; i < mail.size(); ++i) {
    const RuleMail& m = mail[i];
    auto saw = store::rule_already_saw(store, m.key);
    if (!saw) return fail(saw.error());
    if (*saw) {
      if (auto marked = store::mark_rule_done(store, m.id, m.key); !marked) return fail(marked.error());
      continue;
    }
    if (m.date < now - kRuleFresh) {
      done.push_back(i);
      continue;
    }
    if (after_leaving(left, m)) {
      add_to_group(groups, left_action, i);
      done.push_back(i);
      continue;
    }
    if (waits_for_body(ctx, *rules, m, now)) continue;

    bool moved = false;
    for (const Rule& rule : *rules) {
      bool matched = false;
      if (rule.ai_words()) {
        matched = (*picks)[i].contains(rule.id);
      } else if (!rule.ai) {
        matched = rule.when.matches(m);
      }
      if (!matched) continue;
      RuleThen then = rule.then;
      if (moved) {
        // The first moving rule decides where the mail goes; later ones may still mark it.
        then.move_to.reset();
        then.spam = then.archive = then.trash = false;
      }
      if (!asks_anything(then)) continue;
      add_to_group(groups, then, i);
      moved = moved || moves(then);
    }
    done.push_back(i);
  }

  // Finish at once what no group acts on; the rest waits until its groups are carried out.
  std::set<std::size_t> grouped;
  for (const Group& g : groups) grouped.insert(g.positions.begin(), g.positions.end());
  std::vector<std::size_t> now_done;
  std::vector<std::size_t> deferred;
  for (std::size_t p : done) (grouped.contains(p) ? deferred : now_done).push_back(p);
  if (auto marked = store::mark_rules_done(store, judged(mail, now_done)); !marked) return fail(marked.error());

  // Marks, stars, tabs and mutes before any mail is moved away.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return !moves(a.then) && moves(b.then); });
  std::uint64_t acted = 0;
  std::set<std::size_t> failed;
  for (const Group& g : groups) {
    std::vector<RuleMail> members;
    members.reserve(g.positions.size());
    for (std::size_t p : g.positions) members.push_back(mail[p]);
    auto result = rule_act(ctx, account, g.then, members);
    if (result) {
      acted += g.positions.size();
    } else if (result.error().kind() == CoreError::Kind::Network || result.error().kind() == CoreError::Kind::Offline) {
      failed.insert(g.positions.begin(), g.positions.end());
    } else {
      // The messages are finished all the same (trying again would fail again), but the sync
      // reports why the rule did nothing, so a folder gone from the server is not a silent stop.
      errors.push_back(result.error().message());
    }
  }

  std::vector<std::size_t> finish;
  for (std::size_t p : deferred)
    if (!failed.contains(p)) finish.push_back(p);
  if (auto marked = store::mark_rules_done(store, judged(mail, finish)); !marked) return fail(marked.error());
  return acted;
}

Result<void> rule_act(const Context& ctx, const Account& account, const RuleThen& then,
                      const std::vector<RuleMail>& mail) {
  if (mail.empty()) return {};
  const Store& store = ctx.store;
  std::vector<BulkThread> items;
  items.reserve(mail.size());
  for (const RuleMail& m : mail) items.push_back(BulkThread{account.id, "msg:" + std::to_string(m.id), m.folder_id});

  for (const RuleMail& m : mail) {
    if (then.tab) {
      if (auto chosen = store::choose_tab(store, m.id, *then.tab); !chosen) return fail(chosen.error());
    }
    if (then.mute) {
      if (auto muted = store::set_muted(store, account.id, m.thread_id, true); !muted) return fail(muted.error());
    }
  }
  if (then.mute) {
    if (auto published = ctx.steps.marks_changed(ctx); !published) return fail(published.error());
  }
  if (then.mark_read) {
    if (auto seen = ctx.steps.bulk_threads(ctx, items, "seen", std::nullopt); !seen) return fail(seen.error());
  }
  if (then.star) {
    if (auto star = ctx.steps.bulk_threads(ctx, items, "star", std::nullopt); !star) return fail(star.error());
  }
  auto target = move_target(store, account.id, then);
  if (!target) return fail(target.error());
  if (!*target) return {};
  if (auto moved = ctx.steps.bulk_threads(ctx, items, "move", *target); !moved) return fail(moved.error());
  return {};
}

Result<RulePreview> rule_preview(const Store& store, const Rule& rule) {
  RulePreview out;
  if (rule.ai) return out;  // AI filters are tried with the AI ("rule_try_ai")
  auto accounts = rules::rule_inboxes(store, rule);
  if (!accounts) return fail(accounts.error());
  for (const Account& account : *accounts) {
    auto read = each_in_inbox(store, account.id, kPreviewLimit, [&](const RuleMail& mail) {
      if (!rule.when.matches(mail)) return;
      ++out.count;
      // A message whose details fail gives no sample; the next match may.
      if (out.samples.size() >= kPreviewSamples) return;
      if (auto detail = store::message_detail(store, mail.id)) out.samples.push_back(rule_sample(*detail));
    });
    if (!read) return fail(read.error());
  }
  return out;
}

Result<RuleApplied> rule_apply_now(const Context& ctx, std::string_view id) {
  auto all = rules::rules(ctx.store);
  if (!all) return fail(all.error());
  const auto rule = std::find_if(all->begin(), all->end(), [id](const Rule& r) { return r.id == id; });
  if (rule == all->end()) return fail(CoreError::not_found("rule"));
  auto accounts = rules::rule_inboxes(ctx.store, *rule);
  if (!accounts) return fail(accounts.error());

  RuleApplied out;
  for (const Account& account : *accounts) {
    std::vector<RuleMail> caught;
    if (rule->ai) {
      auto picked = ai_filter_recent(ctx, account, *rule);
      if (!picked) return fail(picked.error());
      for (const RuleMail& mail : *picked) caught.push_back(slim(mail));
    } else {
      auto read = each_in_inbox(ctx.store, account.id, INT64_MAX, [&](const RuleMail& mail) {
        if (rule->when.matches(mail)) caught.push_back(slim(mail));
      });
      if (!read) return fail(read.error());
    }
    out.done += static_cast<std::int64_t>(caught.size());
    if (auto acted = rule_act(ctx, account, rule->then, caught); !acted) return fail(acted.error());
  }
  return out;
}

}  // namespace velmio::newmail
