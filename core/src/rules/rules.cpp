// The rule operations behind the rule commands.
//
// One id is one rule. Listing does not compare a row's key with the id its record carries, so a
// row whose key and id differ (copied by hand, damaged, or arrived from another device) still
// lists under its record's id. Deleting therefore removes every row that lists under the id, and
// saving removes the other rows that carry the saved id, or such a rule would come back on the
// next list.
#include "rules/rules.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "assist/material.h"
#include "base/ascii.h"
#include "base/text.h"
#include "crypto/crypto.h"
#include "rules/plain.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/settings.h"
#include "vault/vault.h"

namespace velmio {

const std::array<rd::Field<RuleUnderstood>, 3>& record_fields(RuleUnderstood*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&RuleUnderstood::rule>("rule", P::Required),
      field<&RuleUnderstood::used_ai>("used_ai", P::Required),
      field<&RuleUnderstood::complete>("complete", P::Required),
  };
  return f;
}

namespace rules {

namespace {

constexpr std::string_view kPrefix = "rule:";
// An AI description longer than this many characters is more than a sentence or two.
constexpr std::size_t kMaxAiChars = 500;

std::string key_of(std::string_view id) {
  std::string key(kPrefix);
  key += id;
  return key;
}

// A condition the matcher can test on its own: `not_from` and `not_words` only narrow one.
bool sets_a_condition(const RuleWhen& when) {
  return !when.from.empty() || !when.to.empty() || !when.subject.empty() || !when.words.empty() ||
         when.has_attachment;
}

bool asks_an_action(const RuleThen& then) {
  return then.move_to || then.tab || then.spam || then.archive || then.trash || then.mark_read || then.star ||
         then.mute;
}

// How many folders of the account `move_to` names: 1 for a folder with that path, else the
// number of folders with that name. Letters A-Z compare without case, nothing else does.
std::size_t folders_named(const std::vector<Folder>& folders, std::string_view move_to) {
  const auto by_path = [&](const Folder& f) { return ascii::iequals(f.path, move_to); };
  if (std::any_of(folders.begin(), folders.end(), by_path)) return 1;
  return static_cast<std::size_t>(
      std::count_if(folders.begin(), folders.end(), [&](const Folder& f) { return ascii::iequals(f.name, move_to); }));
}

Result<void> check_folder(const Store& store, const std::string& move_to) {
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  std::size_t best = 0;
  for (const Account& account : *accounts) {
    auto folders = store::list_folders_counted(store, account.id, /*per_thread=*/false);
    if (!folders) return fail(folders.error());
    best = std::max(best, folders_named(*folders, move_to));
  }
  if (best == 1) return {};
  if (best == 0) {
    return fail(CoreError::invalid("There's no folder called \"" + move_to + "\". Make it first, or pick another."));
  }
  return fail(CoreError::invalid("More than one folder is called \"" + move_to + "\". Use its full path, such as Work/" +
                                 move_to + "."));
}

// The keys of the rule rows that list under `id`, other than `except`.
Result<std::vector<std::string>> rows_carrying(const Store& store, std::string_view id, std::string_view except,
                                               bool by_key_too) {
  auto rows = store::all_settings(store);
  if (!rows) return fail(rows.error());
  std::vector<std::string> keys;
  for (auto it = rows->lower_bound(std::string(kPrefix)); it != rows->end() && it->first.starts_with(kPrefix); ++it) {
    if (it->first == except) continue;
    const bool by_key = by_key_too && std::string_view(it->first).substr(kPrefix.size()) == id;
    const std::optional<Rule> rule = by_key ? std::nullopt : read_rule(it->second);
    if (by_key || (rule && rule->id == id)) keys.push_back(it->first);
  }
  return keys;
}

Result<void> delete_rows(const Store& store, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (auto gone = store::delete_setting(store, key); !gone) return fail(gone.error());
  }
  return {};
}

std::string new_id(std::int64_t now) {
  char time[24];
  std::snprintf(time, sizeof time, "%012lld", static_cast<long long>(std::max<std::int64_t>(now, 0)));
  return std::string(time) + "-" + crypto::random_hex(4);
}

}  // namespace

Result<std::vector<Rule>> rules(const Store& store) {
  auto rows = store::all_settings(store);
  if (!rows) return fail(rows.error());
  std::vector<Rule> out;
  for (auto it = rows->lower_bound(std::string(kPrefix)); it != rows->end() && it->first.starts_with(kPrefix); ++it) {
    if (auto rule = read_rule(it->second)) out.push_back(std::move(*rule));
  }
  // Byte order: saved ids begin with their fixed-width creation time, so this is creation order.
  std::stable_sort(out.begin(), out.end(), [](const Rule& a, const Rule& b) { return a.id < b.id; });
  return out;
}

Result<void> check_rule(const Services& services, const Rule& rule) {
  const Store& store = services.store;
  const RuleWhen& when = rule.when;
  const RuleThen& then = rule.then;
  if (rule.ai) {
    const std::string_view ai = text::trim(*rule.ai);
    if (ai.empty()) return fail(CoreError::invalid("Say which emails this is for."));
    if (text::char_count(ai) > kMaxAiChars) {
      return fail(CoreError::invalid("Keep it shorter: a sentence or two is plenty."));
    }
    // A rule that is off needs no AI until it is switched on, which checks again.
    if (rule.enabled) {
      if (auto key = assist::ai_key_for(services, "ai_rules"); !key) return fail(key.error());
    }
  } else if (!sets_a_condition(when)) {
    return fail(CoreError::invalid("Say which emails this is for."));
  }
  if (!asks_an_action(then)) return fail(CoreError::invalid("Say what should happen to them."));
  if (then.tab && *then.tab != "general" && *then.tab != "promotions" && *then.tab != "newsletters") {
    return fail(CoreError::bad_request());
  }
  if (then.move_to) return check_folder(store, *then.move_to);
  return {};
}

Result<Rule> rule_save(const Services& services, Rule rule) {
  const Store& store = services.store;
  // Before the check, so a target named spam or junk needs no folder of that name.
  rule.then = rule.then.tidied();
  if (auto checked = check_rule(services, rule); !checked) return fail(checked.error());
  if (rule.id.empty()) rule.id = new_id(services.unix_now());

  const std::string key = key_of(rule.id);
  if (auto saved = store::set_setting(store, key, stored_text(rule)); !saved) return fail(saved.error());
  auto others = rows_carrying(store, rule.id, key, /*by_key_too=*/false);
  if (!others) return fail(others.error());
  if (auto gone = delete_rows(store, *others); !gone) return fail(gone.error());
  if (auto noted = vault::settings_changed(services); !noted) return fail(noted.error());
  return rule;
}

Result<void> rule_delete(const Services& s, std::string_view id) {
  const Store& store = s.store;
  auto keys = rows_carrying(store, id, /*except=*/{}, /*by_key_too=*/true);
  if (!keys) return fail(keys.error());
  if (auto gone = delete_rows(store, *keys); !gone) return fail(gone.error());
  return vault::settings_changed(s);
}

Result<RuleUnderstood> rule_understand(std::string_view sentence, const AiReading& ai) {
  const std::string_view trimmed = text::trim(sentence);
  if (trimmed.empty()) return fail(CoreError::invalid("Say what should happen first."));
  std::optional<Rule> from_ai;
  if (ai) {
    auto read = ai(trimmed);
    if (!read) return fail(read.error());
    from_ai = std::move(*read);
  }

  RuleUnderstood out;
  out.used_ai = from_ai.has_value();
  out.rule = from_ai ? std::move(*from_ai) : understand_plainly(trimmed);
  out.rule.sentence = std::string(trimmed);
  out.rule.then = out.rule.then.tidied();
  // The AI text is no condition here: an AI rule without conditions reads as incomplete.
  out.complete = sets_a_condition(out.rule.when) && asks_an_action(out.rule.then);
  return out;
}

Result<std::vector<Account>> rule_inboxes(const Store& store, const Rule& rule) {
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  std::vector<Account> out;
  for (Account& account : *accounts) {
    if (account.prefs.team_shared) continue;
    if (rule.inbox && account.sync_id != *rule.inbox) continue;
    out.push_back(std::move(account));
  }
  return out;
}

}  // namespace rules
}  // namespace velmio
