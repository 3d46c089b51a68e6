// Thread lists, paging and tabs: which conversations (or single mails) a folder's list shows, in
// which order, page by page and per inbox tab; unread counts per tab; the tab of a message.
//
// Large folders stay fast through date windows: the first statement only considers threads with
// mail from the 14 days before the folder's newest message (found through the folder/date
// index) plus marked threads, and widens to 90 days and then to everything only when a page is
// not full. Pages hold keys only; the rows are made by fill_summaries.
#include "store/lists.h"
#include "store/folders.h"
#include "store/summaries.h"
#include "store/threads_internal.h"
#include "store/lists_internal.h"
#include "store/mail_internal.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace velmio {

namespace store {

namespace {

constexpr std::int64_t kFirstWindowSeconds = 1'209'600;    // 14 days
constexpr std::int64_t kSecondWindowSeconds = 7'776'000;   // 90 days
constexpr std::int64_t kNeedsYouWindowSeconds = 2'678'400;  // 31 days

constexpr std::string_view kNow = "CAST(strftime('%s', 'now') AS INTEGER)";

std::string held_row() { return "(m.rule_done = 0 AND m.held_until > " + std::string(kNow) + ")"; }

constexpr std::string_view kGeneral =
    "(SUM(f.role = 'sent') > 0 OR SUM(f.role = 'inbox' AND m.category = 'general') > 0 "
    "OR MAX(k.returned_at) IS NOT NULL OR COALESCE(MAX(k.follow_due), 0) = 1)";
constexpr std::string_view kNewsletters = "(SUM(f.role = 'inbox' AND m.category = 'newsletters') > 0)";
constexpr std::string_view kInbox =
    "(SUM(f.role = 'inbox' AND m.screened = 0) > 0 OR MAX(k.returned_at) IS NOT NULL "
    "OR COALESCE(MAX(k.follow_due), 0) = 1)";
constexpr std::string_view kUnread = "(SUM(m.seen = 0) > 0)";

std::string tab_condition(const std::string& tab) {
  const std::string g(kGeneral), n(kNewsletters), y(kNeedsYouSql);
  if (tab == "general") return g;
  if (tab == "newsletters") return "(NOT " + g + " AND " + n + ")";
  if (tab == "needs_you") return y;
  if (tab == "good_to_know") return "(NOT " + y + " AND " + g + ")";
  if (tab == "rest") return "(NOT " + y + " AND NOT " + g + ")";
  return "(NOT " + g + " AND NOT " + n + ")";
}

constexpr std::string_view kAccount = "(SELECT account_id FROM folders WHERE id = ?1)";

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) { return a < INT64_MIN + b ? INT64_MIN : a - b; }

}  // namespace

std::string page_keys_sql_from(std::string_view role, bool conversations, const std::optional<std::string>& tab,
                               bool unread_only, bool with_window, bool with_cursor) {
  const bool inbox = role == "inbox";
  const bool needs_you_window = tab && *tab == "needs_you";
  const std::string account(kAccount);
  // Threads marked so that they belong on the first page whatever their date.
  const std::string marked =
      "SELECT mk.thread_id FROM thread_marks mk WHERE mk.account_id = " + account +
      " AND (mk.pinned = 1 OR mk.returned_at >= ?4 OR mk.follow_due = 1 OR mk.priority = 'needs_you')";

  std::string sql = "SELECT ";
  sql += conversations ? "m.thread_id" : "MAX(m.id)";
  sql +=
      ", COALESCE(MAX(k.pinned), 0), MAX(MAX(m.date), COALESCE(MAX(k.returned_at), 0)) "
      "FROM messages m JOIN folders f ON f.id = m.folder_id "
      "LEFT JOIN thread_marks k ON k.account_id = m.account_id AND k.thread_id = m.thread_id WHERE ";

  if (conversations) {
    sql += "m.account_id = " + account;
    std::string candidates;
    if (with_window) {
      candidates =
          "SELECT w.thread_id FROM messages w INDEXED BY messages_folder_date "
          "WHERE w.folder_id IN (SELECT id FROM folders WHERE account_id = " +
          account +
          ") AND w.date >= ?4" + (with_cursor ? " AND w.date <= ?9" : std::string()) +
          " AND EXISTS (SELECT 1 FROM messages x WHERE x.folder_id = ?1 AND x.thread_id = w.thread_id) UNION " +
          marked + " AND EXISTS (SELECT 1 FROM messages x WHERE x.folder_id = ?1 AND x.thread_id = mk.thread_id)";
    } else {
      candidates = "SELECT x.thread_id FROM messages x WHERE x.folder_id = ?1";
    }
    if (inbox) {
      // Mail brought back or due a follow-up shows in the inbox even with nothing in it.
      candidates += " UNION SELECT kb.thread_id FROM thread_marks kb WHERE kb.account_id = " + account +
                    " AND (kb.returned_at IS NOT NULL OR kb.follow_due = 1)";
    }
    sql += " AND m.thread_id IN (" + candidates + ") AND " + visibility_sql("?1");
  } else {
    // The folder is of one account, so it alone keeps the rows to that account (and lets the
    // folder/date index serve the page).
    sql += "m.folder_id = ?1";
    // Copies of one mail share its date, so rows past ?9 are whole groups that sort before the cursor.
    if (with_cursor) sql += " AND m.date <= ?9";
    if (with_window) sql += " AND (m.date >= ?4 OR m.thread_id IN (" + marked + "))";
  }

  if (inbox) {
    sql += " AND COALESCE(k.muted, 0) = 0 AND k.snooze_until IS NULL AND NOT " + held_row();
  } else if (role == "drafts") {
    // A local draft's server copy is shown from the drafts table instead.
    sql += " AND COALESCE(m.rfc_id, '') NOT IN (SELECT d.server_rfc_id FROM drafts d WHERE d.server_rfc_id IS NOT NULL)";
    // A copy queued for removal (its draft sent or thrown away) is no draft any more.
    sql += " AND COALESCE(m.rfc_id, '') NOT IN (SELECT l.rfc_id FROM draft_leftovers l WHERE l.account_id = m.account_id)";
  }

  sql += conversations ? " GROUP BY m.thread_id" : " GROUP BY m.message_key";

  std::vector<std::string> having;
  // A window must hold exactly the top of the whole list, or a page taken from it and the next
  // page taken from a wider one disagree: marks that do not lift a thread in the order (a due
  // follow-up, a needs-you verdict, an old return) bring it in only where it sorts by date.
  if (with_window && !needs_you_window) {
    having.emplace_back("(COALESCE(MAX(k.pinned), 0) != 0 OR MAX(MAX(m.date), COALESCE(MAX(k.returned_at), 0)) >= ?4)");
  }
  if (with_cursor) {
    const std::string pinned = "COALESCE(MAX(k.pinned), 0)";
    const std::string date = "MAX(MAX(m.date), COALESCE(MAX(k.returned_at), 0))";
    const std::string key = conversations ? "m.thread_id" : "MAX(m.id)";
    having.push_back("(" + pinned + " < ?5 OR (" + pinned + " = ?5 AND (" + date + " < ?6 OR (" + date +
                     " = ?6 AND (?8 = 2 OR (?8 = 1 AND " + key + " < ?7))))))");
  }
  if (tab) having.push_back(tab_condition(*tab));
  if (inbox) having.emplace_back(kInbox);
  if (unread_only) having.emplace_back(kUnread);
  for (std::size_t i = 0; i < having.size(); ++i) sql += (i == 0 ? " HAVING " : " AND ") + having[i];

  // The key last: one total order, so every page and every window ranks ties alike.
  sql += " ORDER BY 2 DESC, 3 DESC, 1 DESC LIMIT ?2 OFFSET ?3";
  return sql;
}

std::string tab_counts_sql(bool conversations) {
  const std::string flags =
      "SELECT SUM(f.role = 'sent' OR (f.role = 'inbox' AND m.category = 'general')) > 0, " +
      std::string(kNewsletters) + ", " + std::string(kNeedsYouSql) +
      " FROM messages m JOIN folders f ON f.id = m.folder_id "
      "LEFT JOIN thread_marks k ON k.account_id = m.account_id AND k.thread_id = m.thread_id WHERE ";
  const std::string quiet = " AND NOT " + held_row() + " AND COALESCE(k.muted, 0) = 0 AND k.snooze_until IS NULL";
  std::string sql;
  if (conversations) {
    sql = flags + "m.account_id = " + std::string(kAccount) +
          " AND m.thread_id IN (SELECT u.thread_id FROM messages u WHERE u.folder_id = ?1 AND u.seen = 0 AND "
          "u.screened = 0)" +
          quiet + " AND " + visibility_sql("?1") +
          " GROUP BY m.thread_id HAVING SUM(m.folder_id = ?1 AND m.seen = 0) > 0";
  } else {
    sql = flags + "m.folder_id = ?1 AND m.seen = 0 AND m.screened = 0" + quiet +
          " GROUP BY m.message_key";
  }
  return sql;
}

}  // namespace store

namespace store {
namespace {

// The id a list row gives a page key: the conversation's id, or "msg:<id>" for a single mail.
std::string row_id(const ThreadKey& key) {
  return std::holds_alternative<std::int64_t>(key) ? "msg:" + std::to_string(std::get<std::int64_t>(key))
                                                   : std::get<std::string>(key);
}

// One folder's list read through date windows: the role and the windows to try in turn (a
// window is the oldest date it reads back to; none reads the whole list).
struct FolderWindows {
  std::string role;
  std::vector<std::optional<std::int64_t>> windows;
};

// How a folder's rows tied with the cursor on pinned flag and sort date stand to it (the `?8` of
// page_keys_sql_from): all before it, ranked by key against it, or all after it.
enum class Ties : std::int64_t { Before = 0, ByKey = 1, After = 2 };

// The cursor as a folder's statement binds it.
struct BoundCursor {
  PageCursor at;
  Ties ties = Ties::ByKey;
};

Result<FolderWindows> folder_windows(const Store& store, std::int64_t folder_id, const std::optional<std::string>& tab,
                                     const std::optional<PageCursor>& after) {
  auto conn = store.reading_db();
  auto role_st = conn->prepare("SELECT role FROM folders WHERE id = ?1");
  if (!role_st) return fail(role_st.error());
  role_st->bind(1, folder_id);
  auto role = role_st->maybe_one([](db::Row& r) { return r.text(0); });
  if (!role) return fail(role.error());
  if (!*role) return fail(CoreError::not_found("folder"));
  auto newest = conn->scalar<std::optional<std::int64_t>>(kNewestInFolderSql, folder_id);
  if (!newest) return fail(newest.error());

  FolderWindows out{std::move(**role), {}};
  // Nothing after an unpinned cursor is newer than it: the windows count back from its date. The
  // needs-you window stays where it is, so a later page holds no row the first pages could not.
  std::optional<std::int64_t> top = *newest;
  if (top && after && !after->pinned && !(tab && *tab == "needs_you")) top = std::min(*top, after->sort_date);
  if (!top) {
    out.windows.emplace_back(std::nullopt);
    return out;
  }
  // The needs-you tab is its first window only: it never widens.
  if (tab && *tab == "needs_you") {
    out.windows.emplace_back(std::min(saturating_sub(*top, kFirstWindowSeconds), now_seconds() - kNeedsYouWindowSeconds));
    return out;
  }
  out.windows = {saturating_sub(*top, kFirstWindowSeconds), saturating_sub(*top, kSecondWindowSeconds), std::nullopt};
  return out;
}

Result<std::vector<PageKey>> window_keys(const Store& store, std::int64_t folder_id, const FolderWindows& w,
                                         std::size_t stage, std::int64_t limit, std::int64_t offset,
                                         bool conversations, const std::optional<std::string>& tab,
                                         bool unread_only, const std::optional<BoundCursor>& after) {
  const auto& window = w.windows[stage];
  auto conn = store.reading_db();
  auto st = conn->prepare(
      page_keys_sql_from(w.role, conversations, tab, unread_only, window.has_value(), after.has_value()));
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind(2, limit).bind(3, offset);
  if (window) st->bind(4, *window);
  if (after) {
    auto ties = after->ties;
    const std::int64_t pinned = after->at.pinned ? 1 : 0;
    st->bind(5, pinned).bind(6, after->at.sort_date);
    if (conversations) {
      st->bind(7, after->at.thread_id);
    } else if (auto id = store::message_key_id(after->at.thread_id)) {
      st->bind(7, *id);
    } else {
      // A conversation's id (the mode changed between pages): ties cannot be ranked, so they
      // are all listed again rather than risk passing one over.
      st->bind(7, std::int64_t{0});
      if (ties == Ties::ByKey) ties = Ties::After;
    }
    st->bind(8, static_cast<std::int64_t>(ties));
    // Rows after an unpinned cursor are no newer than it; after a pinned one, any date follows.
    if (window || !conversations) st->bind(9, pinned != 0 ? INT64_MAX : after->at.sort_date);
  }
  return st->all([&](db::Row& r) {
    PageKey key;
    if (conversations) {
      key.key = r.text(0);
    } else {
      key.key = r.i64(0);
    }
    key.pinned = r.i64(1);
    key.sort_date = r.i64(2);
    return key;
  });
}

}  // namespace
}  // namespace store

Result<std::vector<PageKey>> store::page_keys(const Store& store, std::int64_t folder_id, std::int64_t limit,
                                              std::int64_t offset, bool conversations,
                                              const std::optional<std::string>& tab, bool unread_only,
                                              const std::optional<PageCursor>& after) {
  auto w = store::folder_windows(store, folder_id, tab, after);
  if (!w) return fail(w.error());
  std::optional<store::BoundCursor> bound;
  if (after) bound = store::BoundCursor{*after, store::Ties::ByKey};
  for (std::size_t stage = 0;; ++stage) {
    auto keys =
        store::window_keys(store, folder_id, *w, stage, limit, offset, conversations, tab, unread_only, bound);
    if (!keys) return fail(keys.error());
    if (stage + 1 == w->windows.size() || static_cast<std::int64_t>(keys->size()) >= limit) return keys;
  }
}

Result<std::vector<ThreadSummary>> store::list_threads_filtered(const Store& store, std::int64_t folder_id,
                                                                std::int64_t limit, std::int64_t offset,
                                                                bool conversations,
                                                                const std::optional<std::string>& tab,
                                                                bool unread_only, const std::optional<PageCursor>& after) {
  auto keys = store::page_keys(store, folder_id, limit, offset, conversations, tab, unread_only, after);
  if (!keys) return fail(keys.error());
  std::vector<ThreadKey> plain;
  std::unordered_map<std::string, std::int64_t> dates;
  plain.reserve(keys->size());
  for (auto& k : *keys) {
    dates.emplace(store::row_id(k.key), k.sort_date);
    plain.push_back(std::move(k.key));
  }
  auto rows = store::fill_summaries(store, folder_id, conversations, plain);
  if (!rows) return fail(rows.error());
  for (auto& row : *rows) {
    if (auto it = dates.find(row.thread_id); it != dates.end()) row.sort_date = it->second;
  }
  return rows;
}

bool store::sorts_after(const ThreadSummary& row, const PageCursor& cursor, bool conversations) {
  if (row.pinned != cursor.pinned) return cursor.pinned;
  const std::int64_t date = row.sort_date.value_or(std::max(row.last_date, row.returned_at.value_or(0)));
  if (date != cursor.sort_date) return date < cursor.sort_date;
  if (conversations) return row.thread_id < cursor.thread_id;
  const auto a = store::message_key_id(row.thread_id), b = store::message_key_id(cursor.thread_id);
  // Ties that cannot be ranked count as after, as in page_keys.
  return !a || !b || *a < *b;
}

Result<std::vector<ThreadSummary>> store::list_across(const Store& store, std::span<const std::int64_t> folder_ids,
                                                      std::int64_t limit, std::int64_t offset, bool conversations,
                                                      const std::optional<std::string>& tab, bool unread_only,
                                                      const std::optional<PageCursor>& after) {
  // Each folder's keys come from its narrowest window first. A folder's window holds the top of
  // its list (every pinned row and every row dated from the window on, in list order, up to
  // `want` rows), so the rows it leaves out are unpinned and older than the window. A folder is
  // widened only while such a row could still reach the merged page: when the merged list is
  // short of `want` rows, or its last wanted row is unpinned and older than that folder's window.
  // The merged page is then the one every folder's whole list gives, at a fraction of the reads
  // (a page of 200 over three inboxes otherwise widened every folder to 90 days or more).
  struct Source {
    store::FolderWindows windows;
    std::size_t stage = 0;
    std::vector<PageKey> keys;
    std::int64_t account_id = 0;
    std::optional<store::BoundCursor> after;
  };
  struct Kept {
    PageKey key;
    std::size_t folder = 0;
    std::int64_t account_id = 0;
  };
  const std::int64_t want = offset + limit;
  // The merged order breaks ties of pinned flag, date and account by the folder's place in
  // `folder_ids`, then by key; a cursor's folder missing from them ranks its ties as unknown.
  const auto cursor_folder = after ? std::find(folder_ids.begin(), folder_ids.end(), after->folder_id) : folder_ids.end();
  const auto cursor_place = static_cast<std::size_t>(cursor_folder - folder_ids.begin());
  std::vector<Source> folders;
  folders.reserve(folder_ids.size());
  for (const std::int64_t id : folder_ids) {
    std::int64_t account_id = 0;
    {
      auto conn = store.reading_db();
      auto account = conn->scalar<std::int64_t>("SELECT account_id FROM folders WHERE id = ?1", id);
      if (!account) return fail(account.error());
      account_id = *account;
    }
    std::optional<store::BoundCursor> bound;
    if (after) {
      const std::size_t place = folders.size();
      store::Ties ties = store::Ties::After;
      if (account_id < after->account_id) {
        ties = store::Ties::Before;
      } else if (account_id == after->account_id && cursor_folder != folder_ids.end()) {
        ties = place < cursor_place ? store::Ties::Before : place == cursor_place ? store::Ties::ByKey : store::Ties::After;
      }
      bound = store::BoundCursor{*after, ties};
    }
    auto w = store::folder_windows(store, id, tab, after);
    if (!w) return fail(w.error());
    auto keys = store::window_keys(store, id, *w, 0, want, 0, conversations, tab, unread_only, bound);
    if (!keys) return fail(keys.error());
    folders.push_back(Source{std::move(*w), 0, std::move(*keys), account_id, std::move(bound)});
  }

  const auto complete = [&](const Source& f) {
    return f.stage + 1 == f.windows.windows.size() || static_cast<std::int64_t>(f.keys.size()) >= want;
  };
  const auto ranks_before = [](const Kept& a, const Kept& b) {
    if (a.key.pinned != b.key.pinned) return a.key.pinned > b.key.pinned;
    if (a.key.sort_date != b.key.sort_date) return a.key.sort_date > b.key.sort_date;
    return a.account_id < b.account_id;
  };
  std::vector<Kept> kept;
  for (;;) {
    kept.clear();
    for (std::size_t i = 0; i < folders.size(); ++i) {
      for (const auto& k : folders[i].keys) kept.push_back(Kept{k, i, folders[i].account_id});
    }
    std::stable_sort(kept.begin(), kept.end(), ranks_before);
    const Kept* last = want > 0 && static_cast<std::int64_t>(kept.size()) >= want
                           ? &kept[static_cast<std::size_t>(want - 1)]
                           : nullptr;
    bool widened = false;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      auto& f = folders[i];
      if (complete(f)) continue;
      const std::int64_t window = *f.windows.windows[f.stage];
      if (last && (last->key.pinned > 0 || (last->key.pinned == 0 && last->key.sort_date >= window))) continue;
      ++f.stage;
      auto keys = store::window_keys(store, folder_ids[i], f.windows, f.stage, want, 0, conversations, tab,
                                     unread_only, f.after);
      if (!keys) return fail(keys.error());
      f.keys = std::move(*keys);
      widened = true;
    }
    if (!widened) break;
  }

  const auto skip = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(kept.size())));
  const auto take = static_cast<std::size_t>(
      std::clamp<std::int64_t>(limit, 0, static_cast<std::int64_t>(kept.size() - skip)));
  std::vector<Kept> page(kept.begin() + static_cast<std::ptrdiff_t>(skip),
                         kept.begin() + static_cast<std::ptrdiff_t>(skip + take));

  // Summaries per folder, indexed by (folder number, thread id).
  std::vector<std::unordered_map<std::string, ThreadSummary>> found(folder_ids.size());
  for (std::size_t i = 0; i < folder_ids.size(); ++i) {
    std::vector<ThreadKey> keys;
    for (const auto& k : page) {
      if (k.folder == i) keys.push_back(k.key.key);
    }
    if (keys.empty()) continue;
    auto summaries = store::fill_summaries(store, folder_ids[i], conversations, keys);
    if (!summaries) return fail(summaries.error());
    for (auto& s : *summaries) {
      std::string id = s.thread_id;
      found[i].emplace(std::move(id), std::move(s));
    }
  }
  std::vector<ThreadSummary> out;
  out.reserve(page.size());
  for (const auto& k : page) {
    auto it = found[k.folder].find(store::row_id(k.key.key));
    if (it == found[k.folder].end()) continue;
    out.push_back(it->second);
    out.back().sort_date = k.key.sort_date;
  }
  return out;
}

Result<std::vector<ThreadSummary>> store::list_all_filtered(const Store& store, std::string_view role,
                                                            std::int64_t limit, std::int64_t offset, bool conversations,
                                                            const std::optional<std::string>& tab, bool unread_only,
                                                            const std::optional<PageCursor>& after) {
  auto folders = store::all_inbox_folders(store, role);
  if (!folders) return fail(folders.error());
  return store::list_across(store, *folders, limit, offset, conversations, tab, unread_only, after);
}

Result<std::map<std::string, std::int64_t>> store::tab_counts(const Store& store, std::int64_t folder_id,
                                                              bool conversations) {
  std::map<std::string, std::int64_t> counts{
      {"general", 0}, {"newsletters", 0}, {"promotions", 0}, {"good_to_know", 0}, {"rest", 0}};

  const std::string sql = store::tab_counts_sql(conversations);
  auto conn = store.reading_db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, folder_id);
  auto r = st->each([&](db::Row& row) {
    const bool general = row.i64(0) != 0;
    const bool newsletters = row.i64(1) != 0;
    const bool needs_you = row.i64(2) != 0;
    if (!needs_you) ++counts[general ? "good_to_know" : "rest"];
    ++counts[general ? "general" : newsletters ? "newsletters" : "promotions"];
  });
  if (!r) return fail(r.error());
  return counts;
}

Result<void> store::choose_tab(const Store& store, std::int64_t message_id, std::string_view category) {
  auto conn = store.db();
  auto r = conn->execute("UPDATE messages SET category = ?2, tab_chosen = 1 WHERE id = ?1", message_id, category);
  if (!r) return fail(r.error());
  return {};
}

Result<void> store::sort_into_tab(const Store& store, std::int64_t message_id, std::string_view category) {
  const TabSort one{message_id, std::string(category)};
  return sort_into_tabs(store, std::span(&one, 1));
}

Result<void> store::sort_into_tabs(const Store& store, std::span<const TabSort> sorts) {
  if (sorts.empty()) return {};
  auto conn = store.db();
  // A sort is worked out again from the mail when a power cut takes it (bulk mail keeps its
  // "mass" until filed, and the spam pass's tabs go before its verdicts, so mail whose tab is
  // lost is judged again), so the commit does not wait for the disk.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  for (const TabSort& sort : sorts) {
    auto r = conn->execute("UPDATE messages SET category = ?2 WHERE id = ?1 AND tab_chosen IS NULL", sort.message_id,
                           sort.category);
    if (!r) return fail(r.error());
  }
  return tx->commit();
}

Result<void> store::set_sender_category(db::Connection& conn, std::string_view address, std::string_view category) {
  auto r = conn.execute("UPDATE messages SET category = ?2 WHERE lower(from_addr) = ?1", address, category);
  if (!r) return fail(r.error());
  return {};
}

Result<void> store::set_sender_category(const Store& store, std::string_view address, std::string_view category) {
  auto conn = store.db();
  return store::set_sender_category(*conn, address, category);
}

}  // namespace velmio
