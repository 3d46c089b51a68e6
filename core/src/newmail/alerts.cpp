// New-mail notifications: which new mail may raise one, and raising them through the host's
// alert hook under the user's alert settings.
//
// One notification per message is raised; grouping several into one and the menu-bar text are
// the shell's and later work's business. A setting that cannot be read counts as its "off"
// side, so a store problem silences notifications instead of failing the sync.
#include "newmail/alerts.h"

#include <ctime>

#include "classify/alerts.h"
#include "base/decimal.h"
#include "store/alerts.h"
#include "store/settings.h"

namespace velmio::newmail {

bool in_quiet_hours(int hour, int start, int end) {
  if (start == end) return false;
  if (start < end) return hour >= start && hour < end;
  return hour >= start || hour < end;
}

namespace {

bool is_on(const Store& store, std::string_view key) {
  auto v = store::effective_setting(store, key);
  return v && *v == "on";
}

// The setting's hour; the table allows only "0" to "23".
std::optional<int> hour_setting(const Store& store, std::string_view key) {
  auto v = store::effective_setting(store, key);
  if (!v) return std::nullopt;
  const auto hour = decimal::parse_signed(*v, decimal::Plus::Refused);
  if (!hour || *hour < 0 || *hour > 23) return std::nullopt;
  return static_cast<int>(*hour);
}

bool quiet_hours_now(const Store& store) {
  if (!is_on(store, "quiet_hours")) return false;
  auto start = hour_setting(store, "quiet_start");
  auto end = hour_setting(store, "quiet_end");
  if (!start || !end) return false;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return false;
  return in_quiet_hours(local.tm_hour, *start, *end);
}

}  // namespace

Result<std::vector<NewMail>> keep_alertable(const Store& store, std::int64_t account_id,
                                            const std::vector<NewMail>& mail) {
  std::vector<NewMail> kept;
  for (const NewMail& m : mail) {
    if (!m.message_id) continue;
    auto facts = store::alert_facts(store, account_id, m.message_key);
    if (!facts) return fail(facts.error());
    if (!*facts) continue;  // gone since it was stored (moved by a rule, say)
    const store::AlertFacts& f = **facts;
    if (!f.spam_score) continue;  // not judged yet: it may still turn out to be spam
    if (*f.spam_score >= 100 || f.spam_risk >= 2 || f.muted || f.screened) continue;
    NewMail alertable = m;
    alertable.preview = f.preview;
    alertable.needs_you = f.needs_you;
    kept.push_back(std::move(alertable));
  }
  return kept;
}

Result<void> send_alerts(const Store& store, const AlertSender& sender, const Account& account,
                         const std::vector<NewMail>& mail, bool quiet) {
  if (quiet || mail.empty() || !sender) return {};
  if (!is_on(store, "alerts") || quiet_hours_now(store)) return {};

  auto which = store::effective_setting(store, "alert_which");
  const std::string chosen = which ? *which : "all";
  const bool details = is_on(store, "alert_details");
  const bool preview = is_on(store, "alert_preview");
  const bool sound = is_on(store, "alert_sound");
  for (const NewMail& m : mail) {
    if (chosen == "people" && !m.from_person) continue;
    if (chosen == "important" && !m.needs_you) continue;
    Alert alert;
    if (details) {
      alert.title = !m.from.name.empty() ? m.from.name : !m.from.address.empty() ? m.from.address : account.email;
      alert.subtitle = m.subject;
    } else {
      alert.title = "New mail";
    }
    if (preview) alert.body = m.preview;
    alert.opens = AlertTarget{account.id, m.thread_id};
    alert.sound = sound;
    sender(alert);
  }
  return {};
}

}  // namespace velmio::newmail
