// The store's side of the settings that follow the user: saving what was offered, and taking in
// a set received from the user's other devices in one transaction.
//
// Taking in is all or nothing on purpose: a set applied halfway would show, at the next offer, as
// local edits newer than the vault's, and the missing half would travel back as deletions. So
// every write runs inside one transaction, and the caller's write outside the database (the API
// key in the secret store) runs last, before the commit; any failure rolls everything back.
#include "store/follow.h"
#include "store/lists.h"
#include "store/settings.h"
#include "store/spam.h"

#include "store/people_copy.h"
#include "store/follow_internal.h"
#include "store/spam_internal.h"
#include "store/lists_internal.h"
#include "store/settings_internal.h"

namespace velmio {

namespace {

Result<void> ran(const Result<int>& r) {
  if (!r) return fail(r.error());
  return {};
}

Result<void> take_in(db::Connection& conn, const store::SettingsIntake& in) {
  if (in.follows != nullptr) {
    auto st = conn.prepare("SELECT key FROM settings");
    if (!st) return fail(st.error());
    auto keys = st->all([](db::Row& r) { return r.text(0); });
    if (!keys) return fail(keys.error());
    for (const std::string& key : *keys) {
      if (!in.follows(key) || in.rows.contains(key)) continue;
      if (auto done = ran(conn.execute("DELETE FROM settings WHERE key = ?1", key)); !done) return done;
    }
  }
  for (const auto& [key, value] : in.rows) {
    auto done = ran(conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    if (!done) return done;
  }
  if (in.words) {
    if (auto done = store::merge_words(conn, *in.words); !done) return done;
  }
  if (auto done = store::replace_marks(conn, in.marks); !done) return done;
  if (in.received != nullptr) {
    if (auto done = people::receive_from_settings(conn, *in.received); !done) return done;
  }
  for (const auto& [address, category] : in.sender_tabs) {
    if (auto done = store::set_sender_category(conn, address, category); !done) return done;
  }
  if (in.release_all_screened) {
    if (auto done = store::clear_all_screened(conn); !done) return done;
  }
  for (const std::string& address : in.released_senders) {
    if (auto done = store::clear_screened_for(conn, address); !done) return done;
  }
  if (in.clear_pictures) {
    if (auto done = store::clear_avatars(conn); !done) return done;
  }
  return {};
}

}  // namespace

Result<void> store::save_offered_settings(const Store& store, std::string_view snapshot, std::string_view key_times) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  for (auto [key, value] : {std::pair{std::string_view("local:settings_snapshot"), snapshot},
                            std::pair{std::string_view("shared:key_times"), key_times}}) {
    auto done = ran(conn->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    if (!done) return done;
  }
  return tx->commit();
}

Result<void> store::take_in_settings(const Store& store, const SettingsIntake& intake,
                                     const std::function<Result<void>()>& before_commit) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  if (auto done = take_in(*conn, intake); !done) return done;
  if (before_commit) {
    if (auto done = before_commit(); !done) return done;
  }
  return tx->commit();
}

}  // namespace velmio
