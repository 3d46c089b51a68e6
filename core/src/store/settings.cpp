// Settings rows (the core's one store of named text values) and the sender-picture cache.
//
// The store gives keys and values no meaning: defaults, allowed values and side effects of the
// app settings belong to the engine's settings table.
#include "store/settings.h"

#include "base/ascii.h"
#include "base/text.h"
#include "store/settings_internal.h"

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

Result<void> store::set_setting(const Store& store, std::string_view key, std::string_view value) {
  auto conn = store.db();
  auto done = conn->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
  if (!done) return fail(done.error());
  return {};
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
