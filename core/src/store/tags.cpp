// The user's tags. Names are unique ignoring case (the database's NOCASE folds ASCII letters);
// save_tag keeps the writer from the name lookup to the write so two saves of one new name cannot
// both pass the checks.
#include "store/tags.h"

#include <algorithm>
#include <cmath>

#include "store/threads.h"

namespace velmio {

namespace {

// Keeps the user's tags and the marks that attach them to conversations, the latter with an
// optional amount. Saving a tag cleans the input, checks the name and the limit, writes, and then
// reads the tag back through list_tags to get its count. Marking a conversation first checks that
// the tag still exists. In both cases the checks and the write share one hold of the connection.
CoreError tag_gone() { return CoreError::not_found("That tag is gone."); }

}  // namespace

// The pointer only selects the overload and is not read. The array is built once, and its length
// must match the 4 in the return type.
const std::array<rd::Field<store::Tag>, 4>& store::record_fields(Tag*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&Tag::id>("id", P::Required),
      field<&Tag::name>("name", P::Required),
      field<&Tag::colour>("colour", P::Required),
      field<&Tag::count>("count", P::Required),
  };
  return f;
}

Result<store::Tag> store::save_tag(const Store& store, std::optional<std::int64_t> id, std::string_view name,
                                   std::string_view colour) {
  auto clean = tags::clean_name(name);
  if (!clean) return fail(clean.error());
  auto hue = tags::clean_colour(colour);
  if (!hue) return fail(hue.error());

  std::int64_t saved = 0;
  {
    // The inner block gives the writer back before list_tags asks for it again below.
    auto conn = store.db();
    auto st = conn->prepare("SELECT id FROM tags WHERE name = ?1 COLLATE NOCASE");
    if (!st) return fail(st.error());
    st->bind(1, *clean);
    auto holder = st->maybe_one([](db::Row& r) { return r.i64(0); });
    if (!holder) return fail(holder.error());
    // A tag may keep its own name: renaming tag 5 from "work" to "Work" finds tag 5 as the holder
    // and passes. A new tag, or tag 6, asking for "work" is refused.
    if (*holder && (!id || **holder != *id)) {
      return fail(CoreError::invalid("There's already a tag called " + *clean + "."));
    }
    if (id) {
      auto changed = conn->execute("UPDATE tags SET name = ?2, colour = ?3 WHERE id = ?1", *id, *clean, *hue);
      if (!changed) return fail(changed.error());
      // No row changed means no tag has this id, for instance because it was deleted while being
      // edited.
      if (*changed == 0) return fail(tag_gone());
      saved = *id;
    } else {
      // Only a new tag is counted against the limit, so existing ones can still be renamed when
      // the list is full.
      auto count = conn->scalar<std::int64_t>("SELECT COUNT(*) FROM tags");
      if (!count) return fail(count.error());
      if (*count >= kMaxTags) return fail(CoreError::invalid("You can have up to 200 tags."));
      auto added = conn->execute("INSERT INTO tags (name, colour) VALUES (?1, ?2)", *clean, *hue);
      if (!added) return fail(added.error());
      // Read while the writer is still held, since another insert on this connection would replace
      // the value.
      saved = conn->last_insert_rowid();
    }
  }

  auto all = list_tags(store);
  if (!all) return fail(all.error());
  for (Tag& t : *all) {
    if (t.id == saved) return std::move(t);
  }
  // Reached when the tag was deleted between the release of the writer and the reading of the
  // list.
  return fail(tag_gone());
}

// Deleting an id that does not exist also succeeds.
Result<void> store::delete_tag(const Store& store, std::int64_t id) {
  auto done = store.db()->execute("DELETE FROM tags WHERE id = ?1", id);
  if (!done) return fail(done.error());
  return {};
}

Result<std::vector<store::Tag>> store::list_tags(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT t.id, t.name, t.colour,\n"
      "  (SELECT COUNT(*) FROM thread_tags x WHERE x.tag_id = t.id)\n"
      "  FROM tags t ORDER BY t.name COLLATE NOCASE");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return Tag{r.i64(0), r.text(1), r.text(2), r.i64(3)}; });
}

Result<std::vector<ThreadTag>> store::thread_tags(const Store& store, std::int64_t account_id,
                                                  std::string_view thread_id) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT tag_id, amount FROM thread_tags WHERE account_id = ?1 AND thread_id = ?2\n"
      "  ORDER BY tag_id");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  st->bind(2, thread_id);
  return st->all([](db::Row& r) { return ThreadTag{r.i64(0), r.opt_f64(1)}; });
}

Result<void> store::set_thread_tag(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                   std::int64_t tag_id, bool on, std::optional<double> amount) {
  // Removal comes before the checks: it ignores the amount, and succeeds when the tag or the mark
  // is already gone.
  if (!on) {
    auto done = store.db()->execute(
        "DELETE FROM thread_tags WHERE account_id = ?1 AND thread_id = ?2 AND tag_id = ?3", account_id, thread_id,
        tag_id);
    if (!done) return fail(done.error());
    return {};
  }
  // Turns away NaN and both infinities. A missing amount is allowed and stored as NULL.
  if (amount && !std::isfinite(*amount)) return fail(CoreError::invalid("That amount isn't a number."));
  auto conn = store.db();
  auto known = conn->scalar<bool>("SELECT EXISTS (SELECT 1 FROM tags WHERE id = ?1)", tag_id);
  if (!known) return fail(known.error());
  if (!*known) return fail(tag_gone());
  // A clock set before 1970 gives 0 instead of a negative time.
  const std::int64_t now = std::max<std::int64_t>(0, now_seconds());
  // Marking again replaces only the amount, and a missing one clears it. tagged_at keeps its first
  // value, so the conversation holds its place in the order of tagged().
  auto done = conn->execute(
      "INSERT INTO thread_tags (account_id, thread_id, tag_id, amount, tagged_at)\n"
      "  VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "  ON CONFLICT (account_id, thread_id, tag_id) DO UPDATE SET amount = ?4",
      account_id, thread_id, tag_id, amount, now);
  if (!done) return fail(done.error());
  return {};
}

Result<std::vector<std::pair<std::int64_t, std::string>>> store::tagged(const Store& store, std::int64_t tag_id) {
  auto conn = store.db();
  // The latest marked come first, so past 500 conversations it is the oldest marks that are left
  // out.
  auto st = conn->prepare(
      "SELECT account_id, thread_id FROM thread_tags WHERE tag_id = ?1\n"
      "  ORDER BY tagged_at DESC LIMIT 500");
  if (!st) return fail(st.error());
  st->bind(1, tag_id);
  return st->all([](db::Row& r) { return std::pair<std::int64_t, std::string>{r.i64(0), r.text(1)}; });
}

}  // namespace velmio
