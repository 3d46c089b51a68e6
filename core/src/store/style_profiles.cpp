// The writing-style profiles; see style_profiles.h.
#include "store/style_profiles.h"

namespace velmio {

// Reads, upserts and deletes one account's row in the style_profiles table, and lists the three
// fields of its JSON form. Each store function takes the connection, runs a single statement and
// passes a failure on to its caller.
const std::array<rd::Field<store::StyleProfile>, 3>& store::record_fields(StyleProfile*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&StyleProfile::text>("text", P::Required),
      field<&StyleProfile::made_at>("made_at", P::Required),
      field<&StyleProfile::edited>("edited", P::Required),
  };
  return f;
}

Result<std::optional<store::StyleProfile>> store::style_profile(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT text, made_at, edited FROM style_profiles WHERE account_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  // The columns are read by position, so the order in the SELECT and in this initialiser must
  // change together.
  return st->maybe_one([](db::Row& r) { return StyleProfile{r.text(0), r.i64(1), r.i64(2) != 0}; });
}

Result<void> store::save_style_profile(const Store& store, std::int64_t account_id, std::string_view text,
                                       bool edited, std::int64_t made_at) {
  auto conn = store.db();
  // The upsert relies on account_id being unique. A second save for account 7 takes the conflict
  // branch and overwrites text, time and flag together, so no mix of old and new values is left.
  auto done = conn->execute(
      "INSERT INTO style_profiles (account_id, text, made_at, edited) VALUES (?1, ?2, ?3, ?4)\n"
      "  ON CONFLICT (account_id) DO UPDATE SET text = ?2, made_at = ?3, edited = ?4",
      account_id, text, made_at, edited);
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::forget_style_profile(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  auto done = conn->execute("DELETE FROM style_profiles WHERE account_id = ?1", account_id);
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velmio
