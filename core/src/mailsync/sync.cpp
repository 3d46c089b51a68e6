// Account sync and the IDLE watch (sync.h).
#include "mailsync/sync.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "assist/short_replies.h"
#include "base/file_lock.h"
#include "classify/derived.h"
#include "imap/connection.h"
#include "mailbox/mailbox.h"
#include "mailsync/links.h"
#include "newmail/meanings.h"
#include "newmail/pipeline.h"
#include "newmail/rules.h"
#include "openpgp/keys.h"
#include "routing/routing.h"
#include "services/ai_service.h"
#include "services/held.h"
#include "services/mail_access.h"
#include "services/outside.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/facts.h"
#include "store/folders.h"
#include "store/search_batch.h"
#include "store/search_merge.h"
#include "store/settings.h"
#include "sync/limits.h"
#include "sync/pass.h"
#include "sync/sync.h"
#include "vault/vault.h"

namespace velmio::mailsync {

namespace {

// The own-words move: rows a transaction (well under a second of the writer on a large store), and
// the time it may take after one sync.
constexpr std::int64_t kOwnWordsMoveRows = 1000;
constexpr std::chrono::milliseconds kOwnWordsMoveBudget{3000};
// The search indexes' merging after a sync: what one pass wrote is merged in about a second at
// 20,000 messages; a larger backlog goes on after the next sync.
constexpr std::chrono::milliseconds kSearchMergeBudget{10000};

// A connection for the passes: the credential is read for every connection, so a token renewed
// meanwhile (or dropped for a retry) is picked up.
Result<ImapConnection> sync_connect(const Services& s, const Account& account) {
  return s.mail.reach(account, [&] { return s.sign_in.password(account.id); });
}

// A copy of the sync limits for the quick new-mail check of this account.
sync::Limits news_options(const Services& s, const Account& account) {
  sync::Limits out = s.limits;
  // A rule that reads the body judges fresh mail on its full text only once the body is there, so
  // an account with one takes the full pass's count of bodies at once; any other (and a team's
  // shared inbox, which no rule serves) takes the quick look's few.
  auto rules = newmail::rules_for(s.store, account);
  const bool bodies_wanted = rules && std::any_of(rules->begin(), rules->end(), [](const Rule& rule) {
                               return !rule.ai_words() && newmail::reads_body(rule);
                             });
  if (!bodies_wanted) out.inbox_bodies = out.quick_look_bodies;
  return out;
}

Result<SyncStats> quick_check(const Services& s, State& state, const Account& account, bool quiet_now) {
  const pgp::Ring ring = openpgp::pgp_ring(s.store, s.secrets, account.id);
  const newmail::Context ctx = new_mail_context(s, state);
  return sync::inbox_pass(
      s.store, account, news_options(s, account), ring, [&] { return sync_connect(s, account); },
      sync::InboxPass::LookOnly,
      [&](SyncStats& news) { return newmail::act_on_new_mail(ctx, account, news, quiet_now); });
}

Result<SyncStats> full_pass(const Services& s, const Account& account) {
  const Store& store = s.store;
  sync::Limits options = s.limits;
  if (options.cutoff == 0) {
    auto since = store::keep_since(store);
    if (!since) return fail(since.error());
    options.cutoff = *since;
  }
  auto paused = store::effective_setting(store, "download_paused");
  if (!paused) return fail(paused.error());
  if (*paused == "on") options.backfill_secs = 0;

  const pgp::Ring ring = openpgp::pgp_ring(store, s.secrets, account.id);
  return sync::account_pass(
      store, account, options, ring, [&] { return sync_connect(s, account); }, s.outside.budget_clock());
}

}  // namespace

newmail::Context new_mail_context(const Services& s, State& state) {
  MailAccess& mail = s.mail;
  const Outside& outside = s.outside;
  const AiService& ai = s.ai;
  const Host& host = s.host;
  newmail::Context ctx{
      s.store,
      *state.pipeline,
      state.gates,
      [&mail](std::int64_t account_id) { return mail.connect(account_id); },
      s.host.alert_sender,
      s.host.new_mail_listener,
      [&outside] { return outside.unix_now(); },
      [&ai, &host] { return ai.paid_ai(host); },
      s.limits.max_body_bytes,
  };
  const StandIns stand_ins = outside.stand_ins();
  ctx.dns.servers = stand_ins.dns_servers;
  ctx.signature_program = stand_ins.signature_program;
  // Copies of the services' references, which live as long as the engine: a request the filters
  // stopped waiting for may still be running after this context is gone.
  ctx.ai_credential = [s] { return routing::ai_credential(s); };
  ctx.ask_ai = [s](const std::string& credential, const std::string& system, const std::string& user,
                   const Json& schema) { return routing::ask_ai(s, credential, system, user, schema); };
  ctx.publish_marks = [s] { return vault::marks_changed(s); };
  ctx.write_short_replies = [s](const std::string& credential, std::int64_t message_id) {
    const assist::FetchBody fetch = [s](std::int64_t id) {
      return mailbox::fetch_body(s.store, s.mail, s.secrets, id);
    };
    return assist::write_short_replies(s, fetch, credential, message_id);
  };
  return ctx;
}

Result<std::int64_t> work_out_meanings(const Services& s, State& state) {
  return newmail::work_out_meanings(s.store, s.host.embedder, s.host.embedder_identity, state.meaning_run);
}

Result<SyncStats> sync_account(const Services& s, State& state, std::int64_t account_id, bool quiet_now) {
  const Store& store = s.store;
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());

  // Held until the sync ends, on every way out.
  const std::optional<HeldIds::Hold> held = s.syncing.hold(account_id);
  if (!held) {
    SyncStats running;
    running.already_running = true;
    return running;
  }
  // Another program on the same file (the command-line tool beside the app) may be syncing this
  // account: a lock file per account, held for the whole run, answers that as the set does here.
  std::optional<FileLock> other_programs;
  if (!store.file_path().empty()) {
    const std::string suffix = ".sync-" + std::to_string(account_id) + ".lock";
    auto taken = FileLock::try_take(store::beside(store.file_path(), suffix));
    if (!taken) return fail(taken.error());
    if (!*taken) {
      SyncStats running;
      running.already_running = true;
      return running;
    }
    other_programs = std::move(*taken);
  }

  if (auto noted = store::note_sync_try(store, account_id); !noted) return fail(noted.error());

  // The quick look lets rules act on fresh inbox mail before the long folder loop. It is an
  // extra: whatever goes wrong in it, the full pass runs as if it had not been tried.
  const newmail::Context news_ctx = new_mail_context(s, state);
  SyncStats news;
  if (newmail::has_filters(news_ctx, *account)) {
    if (auto checked = quick_check(s, state, *account, quiet_now)) news = std::move(*checked);
  }

  auto pass = full_pass(s, *account);
  if (!pass && pass.error().kind() == CoreError::Kind::NeedsSignIn) {
    s.sign_in.forget_token(account_id);
    if (account->auth != "password") {
      pass = full_pass(s, *account);
      if (!pass && pass.error().kind() == CoreError::Kind::NeedsSignIn) s.sign_in.forget_token(account_id);
    }
  }

  std::optional<std::string> outcome;
  if (!pass)
    outcome = pass.error().message();
  else if (!pass->errors.empty())
    outcome = pass->errors.front();
  if (auto noted = store::note_sync_result(store, account_id, outcome); !noted) return fail(noted.error());
  if (!pass) return fail(pass.error());

  SyncStats stats = std::move(*pass);
  if (auto acted = newmail::act_on_new_mail(news_ctx, *account, stats, quiet_now); !acted) return fail(acted.error());
  sync::add_news(stats, news);
  // The quick look's problems (a rule whose folder is gone) are the sync's too.
  stats.errors.insert(stats.errors.end(), news.errors.begin(), news.errors.end());

  // Maintenance: each step catches up a little; none of them fails the sync.
  if (auto done = work_out_meanings(s, state); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = store::fill_some_facts(store, s.limits.upkeep_batch, derived::facts_of); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = store::fill_some_ways_out(store, s.limits.upkeep_batch, derived::way_out_of); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = store::fill_some_raw_text_bodies(store, s.limits.upkeep_batch, derived::text_redone); !done)
    stats.errors.push_back(done.error().message());
  // An earlier store's own-words rows move to the leaner index a little after each sync, in
  // transactions short enough that the next sync's batches and searches never wait long.
  if (auto done = store::move_some_own_words(store, kOwnWordsMoveRows, kOwnWordsMoveBudget); !done)
    stats.errors.push_back(done.error().message());
  // A body opened while a program ended before indexing its words (the note its save left) is
  // found by them again from here on; no note, one read.
  if (auto done = store::index_noted_bodies(*store.db()); !done) stats.errors.push_back(done.error().message());
  // The segments the pass (and the move) left in the search indexes, merged now that the new mail
  // is stored and announced rather than while the pass's batches waited for it.
  if (auto done = store::merge_search_indexes(store, kSearchMergeBudget); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = recheck_link_warnings(store); !done) stats.errors.push_back(done.error().message());
  return stats;
}

Result<SyncStats> sync_inbox(const Services& s, State& state, std::int64_t account_id, bool quiet_now) {
  const Store& store = s.store;
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  const pgp::Ring ring = openpgp::pgp_ring(store, s.secrets, account_id);
  const newmail::Context ctx = new_mail_context(s, state);
  return sync::inbox_pass(store, *account, news_options(s, *account), ring, [&] { return sync_connect(s, *account); },
                          sync::InboxPass::LookThenFolder,
                          [&](SyncStats& stats) { return newmail::act_on_new_mail(ctx, *account, stats, quiet_now); });
}

Result<sync::WatchPair> mail_wait(const Services& s, std::int64_t account_id) {
  MailAccess& mail = s.mail;
  return s.watches.wait(s.store, account_id, [&] { return mail.connect(account_id); });
}

}  // namespace velmio::mailsync
