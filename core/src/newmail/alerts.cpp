// New-mail notifications: which new mail may raise one, and raising them through the host's
// alert hook under the user's alert settings.
//
// The settings are read once per batch and a settings error fails the batch, so one batch never
// shows alerts under two different settings. An account server with a device identity that is
// not ready would hold alerts back; this build has no account server, so nothing is held.
#include "newmail/alerts.h"

#include "base/ascii.h"
#include "classify/alerts.h"
#include "store/alerts.h"
#include "store/settings.h"

namespace velmio::newmail {

namespace {

Result<bool> is_on(const Store& store, std::string_view key) {
  auto v = store::effective_setting(store, key);
  if (!v) return fail(v.error());
  return *v == "on";
}

// Mail the user sent from this account (or an alias) and that landed in its own inbox.
bool from_this_account(const Account& account, const NewMail& m) {
  if (ascii::iequals(m.from.address, account.email)) return true;
  for (const Addr& alias : account.prefs.aliases) {
    if (ascii::iequals(m.from.address, alias.address)) return true;
  }
  return false;
}

Result<alerts::AlertSettings> read_settings(const Store& store, bool quiet_now) {
  alerts::AlertSettings s;
  auto on = is_on(store, "alerts");
  if (!on) return fail(on.error());
  auto which = store::effective_setting(store, "alert_which");
  if (!which) return fail(which.error());
  auto details = is_on(store, "alert_details");
  if (!details) return fail(details.error());
  auto preview = is_on(store, "alert_preview");
  if (!preview) return fail(preview.error());
  auto sound = is_on(store, "alert_sound");
  if (!sound) return fail(sound.error());
  s.alerts = *on;
  s.which = std::move(*which);
  s.details = *details;
  s.preview = *preview;
  s.sound = *sound;
  s.quiet_now = quiet_now;
  return s;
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
                         const std::vector<NewMail>& mail, bool quiet_now) {
  if (!sender) return {};
  std::vector<NewMail> others;
  for (const NewMail& m : mail) {
    if (!from_this_account(account, m)) others.push_back(m);
  }
  if (others.empty()) return {};
  auto settings = read_settings(store, quiet_now);
  if (!settings) return fail(settings.error());
  const std::string& name = account.prefs.label.empty() ? account.email : account.prefs.label;
  for (const Alert& alert : alerts::choose_alerts(*settings, account.prefs.alerts, name, others)) sender(alert);
  return {};
}

}  // namespace velmio::newmail
