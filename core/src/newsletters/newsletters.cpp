// Leaving a mailing list in one step, and what the program remembers of it.
#include "newsletters/newsletters.h"

#include <map>
#include <thread>

#include "base/ascii.h"
#include "base/text.h"
#include "classify/ways_out.h"
#include "compose/head.h"
#include "compose/html.h"
#include "drafts/commands.h"
#include "drafts/drafts.h"
#include "model/model.h"
#include "newmail/rules.h"
#include "newsletters/one_click.h"
#include "sending/send.h"
#include "services/outside.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/facts.h"
#include "store/settings.h"
#include "store/spam.h"
#include "vault/vault.h"

namespace velmio::newsletters {

namespace {

CoreError unsafe_link() { return CoreError::invalid(std::string(kUnsafeLink)); }

std::string left_key(const Account& account, std::string_view address) {
  return newmail::left_prefix(account.email) + text::lower(address);
}

// Opens the list's page: for a one-click list the local page that makes the POST in the
// browser, else (or when that page cannot be written) the link itself. The opener's outcome is
// not looked at: the user sees the page or not, and can always try again.
void open_page(const Host& host, std::int64_t message_id, const std::string& link, bool one_click) {
  std::optional<std::string> page;
  if (one_click) page = spam::one_click_page(message_id, link);
  (void)host.url_opener(page ? *page : link);
}

}  // namespace

Result<void> send_unsubscribe_mail(const Services& s, std::int64_t account_id, std::string_view link) {
  auto request = read_mailto(link);
  if (!request) return fail(unsafe_link());
  NewDraft fresh;
  fresh.account_id = account_id;
  fresh.mode = "new";
  auto draft = drafts::draft_new(s, fresh);
  if (!draft) return fail(draft.error());
  // Only the one address of the link's path, and the subject on one line: a link never adds
  // recipients or header lines.
  draft->to = {Addr{"", request->to}};
  draft->cc.clear();
  draft->bcc.clear();
  draft->subject = compose::subject_line(request->subject);
  draft->html = compose::escape_html(request->body);
  draft->text = request->body;
  if (auto saved = store::update_draft(s.store, *draft); !saved) return fail(saved.error());
  auto sent = sending::send_draft(s, draft->id, false);
  if (sent) return {};
  if (auto discarded = drafts::draft_discard(s.store, s.host.data_dir, draft->id); !discarded)
    return fail(discarded.error());
  return fail(sent.error());
}

bool one_click_worked(std::string_view link, const net::IpAddress& address, const tls::Options& tls) {
  auto client = spam::one_click_client(link, address, tls);
  if (!client) return false;
  http::Request post{.method = "POST",
                     .url = std::string(link),
                     .headers = {{"content-type", "application/x-www-form-urlencoded"}},
                     .body = std::string(spam::kOneClickBody)};
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(spam::kOneClickRetryWait);
    auto response = client->send(post);
    // Any answer ends the attempts; only a request that got none is tried again.
    if (response) return response->status >= 200 && response->status <= 399;
  }
  return false;
}

Result<Unsubscribed> unsubscribe(const Services& s, std::int64_t message_id, bool quietly) {
  auto way = store::unsubscribe_link(s.store, message_id);
  if (!way) return fail(way.error());
  if (!way->link) return fail(CoreError::invalid(std::string(kNoWayOut)));
  auto risk = store::verdict_risk(s.store, way->message_key);
  if (!risk) return fail(risk.error());
  if (risk->value_or(0) >= 1) return fail(CoreError::invalid(std::string(kRisky)));

  const std::string& link = *way->link;
  const auto record = [&](std::string_view how) -> Result<void> {
    return remember_left(s, way->account_id, way->from_addr, way->from_name, how, s.unix_now());
  };
  if (link.size() >= 7 && link.starts_with("mailto:")) {
    if (auto sent = send_unsubscribe_mail(s, way->account_id, link); !sent) return fail(sent.error());
    if (auto kept = record("sent"); !kept) return fail(kept.error());
    return Unsubscribed{"sent", std::nullopt};
  }
  if (link.size() <= 7 || !link.starts_with("https://")) return fail(unsafe_link());

  if (way->one_click) {
    // The guard's word on the address comes first: one the program would never contact is not
    // handed to the user's browser either, whose local page would POST to it. A look-up that
    // failed says nothing about the address, and the page way stays open.
    const WebGuard guard = s.outside.stand_ins().one_click;
    const spam::LinkCheck checked = spam::check_link(link, guard);
    if (checked.verdict == spam::LinkCheck::Verdict::Refused) return fail(unsafe_link());
    if (checked.verdict == spam::LinkCheck::Verdict::Public && one_click_worked(link, checked.address, guard.tls)) {
      if (auto kept = record("done"); !kept) return fail(kept.error());
      return Unsubscribed{"done", std::nullopt};
    }
  }

  if (quietly) return Unsubscribed{"page", link};
  if (!s.host.url_opener) {
    if (auto kept = record("opened"); !kept) return fail(kept.error());
    return Unsubscribed{"open", link};
  }
  open_page(s.host, message_id, link, way->one_click);
  if (auto kept = record("opened"); !kept) return fail(kept.error());
  return Unsubscribed{"opened", std::nullopt};
}

Result<void> remember_left(const Services& s, std::int64_t account_id, std::string_view address,
                           std::string_view name, std::string_view how, std::int64_t now) {
  const Store& store = s.store;
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  const Left left{now, std::string(how), std::string(name)};
  if (auto saved = store::set_setting(store, left_key(*account, address), stored_text(left)); !saved)
    return fail(saved.error());
  return vault::settings_changed(s);
}

Result<void> forget_left(const Services& s, std::int64_t account_id, std::string_view address) {
  const Store& store = s.store;
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  if (auto deleted = store::delete_setting(store, left_key(*account, address)); !deleted)
    return fail(deleted.error());
  return vault::settings_changed(s);
}

Result<std::vector<store::Newsletter>> newsletters(const Store& store) {
  auto rows = store::newsletter_rows(store);
  if (!rows) return fail(rows.error());
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  auto settings = store::all_settings(store);
  if (!settings) return fail(settings.error());

  std::vector<store::Newsletter> out = std::move(*rows);
  const std::size_t from_mail = out.size();
  for (const auto& [key, value] : *settings) {
    if (key.size() <= newmail::kLeftPrefix.size() || !key.starts_with(newmail::kLeftPrefix)) continue;
    const std::string_view rest = std::string_view(key).substr(newmail::kLeftPrefix.size());
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view account_part = rest.substr(0, space);
    const std::string_view address = rest.substr(space + 1);
    const Account* account = nullptr;
    for (const Account& a : *accounts) {
      if (ascii::iequals(a.email, account_part)) {
        account = &a;
        break;
      }
    }
    if (account == nullptr) continue;
    auto left = read_left(value);
    if (!left) continue;
    bool joined = false;
    for (std::size_t i = 0; i < from_mail; ++i) {
      if (out[i].account_id == account->id && out[i].address == address) {
        out[i].left = *left;
        joined = true;
      }
    }
    if (joined) continue;
    store::Newsletter alone;
    alone.address = std::string(address);
    alone.name = left->name;
    alone.account_id = account->id;
    alone.left = std::move(*left);
    out.push_back(std::move(alone));
  }
  for (store::Newsletter& n : out) n.still_sending = n.left && n.last_date > n.left->at + kStillSendingAfter;
  return out;
}

}  // namespace velmio::newsletters
