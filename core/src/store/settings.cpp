// Settings rows (the core's one store of named text values) and the sender-picture cache.
//
// The rows themselves carry no meaning: defaults and allowed values come from the app settings
// table (settings/settings.h), read here only for a setting's effective value; side effects of a
// change are the engine's.
#include "store/settings.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/text.h"
#include "settings/settings.h"
#include "store/settings_internal.h"
#include "store/threads.h"

namespace velmio {

namespace {

// Trims Unicode white space from both ends and lowers A-Z only: an accented capital stays, so the
// key is the same on every device whatever its locale.
std::string image_sender_key(std::string_view address) {
  return "images:" + ascii::lower(text::trim(address));
}

}  // namespace

Result<std::optional<std::string>> store::setting(const Store& store, std::string_view key) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  return st->maybe_one([](db::Row& r) { return r.text(0); });
}

Result<std::string> store::effective_setting(const Store& store, std::string_view key) {
  auto stored = setting(store, key);
  if (!stored) return fail(stored.error());
  const SettingDef* def = settings::def(key);
  if (*stored) {
    if (def == nullptr || settings::allows(*def, **stored)) return std::move(**stored);
    return std::string(def->default_value);
  }
  return def ? std::string(def->default_value) : std::string();
}

Result<std::int64_t> store::keep_since(const Store& store) {
  auto keep = effective_setting(store, "keep_mail");
  if (!keep) return fail(keep.error());
  // Before 1970 counts as 0.
  const std::int64_t now = std::max<std::int64_t>(now_seconds(), 0);
  if (*keep == "quarter") return now - 7'776'000;  // 90 days
  if (*keep == "year") return now - 31'536'000;    // 365 days
  return 0;
}

Result<std::string> store::alert_tone(const Store& store) { return effective_setting(store, "alert_tone"); }

Result<void> store::set_setting(const Store& store, std::string_view key, std::string_view value) {
  auto conn = store.db();
  auto done = conn->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::set_settings(const Store& store,
                                 std::span<const std::pair<std::string_view, std::string_view>> rows) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  for (const auto& [key, value] : rows) {
    auto done = conn->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
    if (!done) return fail(done.error());
  }
  return tx->commit();
}

Result<void> store::delete_setting(const Store& store, std::string_view key) {
  auto conn = store.db();
  auto done = conn->execute("DELETE FROM settings WHERE key = ?1", key);
  if (!done) return fail(done.error());
  return {};
}

Result<std::map<std::string, std::string>> store::all_settings(const Store& store) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT key, value FROM settings ORDER BY key");
  if (!st) return fail(st.error());
  std::map<std::string, std::string> out;
  auto done = st->each([&](db::Row& r) { out.emplace(r.text(0), r.text(1)); });
  if (!done) return fail(done.error());
  return out;
}

Result<std::vector<std::string>> store::image_senders(const Store& store) {
  // LIKE ignores the case of A-Z, so a key whose prefix was written in capitals counts too.
  auto conn = store.db();
  auto st = conn->prepare("SELECT substr(key, 8) FROM settings WHERE key LIKE 'images:%' ORDER BY key");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return r.text(0); });
}

Result<void> store::set_image_sender(const Store& store, std::string_view address, bool on) {
  const std::string key = image_sender_key(address);
  if (on) return store::set_setting(store, key, "on");
  return store::delete_setting(store, key);
}

Result<std::optional<std::pair<std::optional<std::string>, std::int64_t>>> store::avatar(const Store& store,
                                                                                         std::string_view key) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT data, fetched_at FROM avatars WHERE key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  return st->maybe_one([](db::Row& r) { return std::pair{r.opt_text(0), r.i64(1)}; });
}

Result<void> store::save_avatar(const Store& store, std::string_view key, const std::optional<std::string>& data) {
  auto conn = store.db();
  auto done =
      conn->execute("INSERT OR REPLACE INTO avatars (key, data, fetched_at) VALUES (?1, ?2, unixepoch())", key, data);
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::clear_avatars(db::Connection& conn) {
  auto done = conn.execute("DELETE FROM avatars");
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::clear_avatars(const Store& store) {
  auto conn = store.db();
  return store::clear_avatars(*conn);
}

}  // namespace velmio
