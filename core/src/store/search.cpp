// Searching the mail stored here. One SQL query picks candidate messages (full-text words through
// the FTS5 index, people, dates, flags, account, folder); the candidates are then walked newest
// first, each checked once more against its own words (quoted history left out: by the own-words
// index where it can answer, else by reading the body) and turned into one summary per
// conversation (or per mail) until the limit is reached.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "store/store.h"
#include "store/search.h"
#include "store/search_sql.h"
#include "store/search_batch.h"
#include "base/text.h"
#include "store/threads.h"
#include "store/threads_internal.h"
#include "store/mail_internal.h"

namespace velmio {

namespace store {

void mark_best_matches(std::vector<ThreadSummary>& results, const SearchFilters& filters) {
  std::vector<std::string> phrases;
  for (const auto& w : filters.words) phrases.push_back(text::lower(w));
  for (const auto& w : filters.similar) phrases.push_back(text::lower(w));
  if (phrases.empty()) return;
  std::vector<bool> best(results.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string subject = text::lower(results[i].subject);
    best[i] = std::any_of(phrases.begin(), phrases.end(),
                          [&](const std::string& p) { return subject.find(p) != std::string::npos; });
    count += best[i] ? 1 : 0;
  }
  // All or none marked says nothing about which result fits best: leave the order alone.
  if (count == 0 || count == results.size()) return;
  std::vector<ThreadSummary> front;
  std::vector<ThreadSummary> back;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (best[i]) {
      results[i].best_match = true;
      front.push_back(std::move(results[i]));
    } else {
      back.push_back(std::move(results[i]));
    }
  }
  results = std::move(front);
  for (auto& r : back) results.push_back(std::move(r));
}

std::string recipients_text_sql(std::string_view column) {
  const std::string c(column);
  return "COALESCE((SELECT group_concat("
         "CASE WHEN r.type = 'text' THEN r.value "
         "ELSE CASE WHEN json_type(r.value, '$.name') = 'text' THEN json_extract(r.value, '$.name') ELSE '' END || ' ' || "
         "CASE WHEN json_type(r.value, '$.address') = 'text' THEN json_extract(r.value, '$.address') ELSE '' END END, "
         "' ') FROM json_each(CASE WHEN json_valid(" + c + ") THEN " + c + " ELSE '[]' END) r "
         "WHERE r.type IN ('object', 'text')), '')";
}

std::string people_text_sql(std::string_view row) {
  const std::string r(row);
  return "COALESCE(" + r + "from_name, '') || ' ' || COALESCE(" + r + "from_addr, '') || ' ' || " +
         recipients_text_sql(r + "to_json") + " || ' ' || " + recipients_text_sql(r + "cc_json");
}

const std::string_view kMatchCountSql = "SELECT COUNT(*) FROM search_index WHERE search_index MATCH ?1";
const std::string_view kOwnUnindexedSql = "SELECT EXISTS (SELECT 1 FROM search_own_todo)";
const std::string_view kBinHasMailSql =
    "SELECT EXISTS (SELECT 1 FROM messages WHERE folder_id IN (SELECT id FROM folders WHERE role IN ('trash', 'junk')))";

}  // namespace store

namespace {

using Param = store::SqlParam;

// A LIKE pattern that finds the typed text anywhere, with its wildcards taken literally.
std::string contains_pattern(std::string_view typed) {
  std::string out = "%";
  for (char c : typed) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

// The conditions and parameters of the candidate query (folder condition apart), in order.
struct Conditions {
  std::vector<std::string> where;
  std::vector<Param> params;
  std::optional<std::string> people_match;  // the first people phrase sent to the index
};

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An index phrase on the people column that every text holding `typed` matches, or none. The
// typed text may begin inside a word, so only what follows its first ASCII separator counts:
// whole words, the last of which may go on in the text. The index folds case and accents
// further than LIKE does, so it only narrows the rows the LIKE tests still decide on.
std::optional<std::string> people_phrase(std::string_view typed) {
  std::size_t at = 0;
  while (at < typed.size() && (static_cast<unsigned char>(typed[at]) >= 0x80 || ascii_alnum(typed[at]))) ++at;
  if (at == typed.size()) return std::nullopt;
  const std::string_view rest = typed.substr(at + 1);
  if (std::none_of(rest.begin(), rest.end(), ascii_alnum)) return std::nullopt;
  std::string phrase = "people : \"";
  for (char ch : rest) {
    if (ch == '"') phrase += '"';
    phrase += ch;
  }
  phrase += "\" *";
  return phrase;
}

void add_people(Conditions& c, const std::vector<std::string>& items, std::initializer_list<std::string_view> columns) {
  if (items.empty()) return;
  // The people column holds every sender and recipient name and address, so when each item
  // gives a phrase the index finds a superset of the rows first and the LIKE scan runs on those
  // alone instead of on every message.
  std::string phrases;
  for (const auto& item : items) {
    const auto phrase = people_phrase(item);
    if (!phrase) {
      phrases.clear();
      break;
    }
    phrases += (phrases.empty() ? "(" : " OR (") + *phrase + ")";
  }
  if (!phrases.empty()) {
    c.where.emplace_back("m.id IN (SELECT rowid FROM search_index WHERE search_index MATCH ?)");
    c.params.emplace_back(phrases);
    if (!c.people_match) c.people_match = phrases;
  }
  std::string any;
  for (const auto& item : items) {
    const std::string pattern = contains_pattern(item);
    for (auto column : columns) {
      if (!any.empty()) any += " OR ";
      any.append("(").append(column).append(") LIKE ? ESCAPE '\\'");
      c.params.emplace_back(pattern);
    }
  }
  c.where.push_back(std::string("(").append(any).append(")"));
}

bool sets_nothing(const SearchFilters& f) {
  return f.words.empty() && f.similar.empty() && f.from.empty() && f.to.empty() && f.with.empty() && !f.after &&
         !f.before && !f.has_attachment && !f.unread && !f.starred && !f.folder;
}

void bind_params(db::Statement& st, const std::vector<Param>& params) {
  int i = 0;
  for (const auto& p : params) std::visit([&](const auto& v) { st.bind(++i, v); }, p);
}

constexpr std::string_view kSources =
    " FROM messages m JOIN folders f ON f.id = m.folder_id LEFT JOIN bodies b ON b.message_id = m.id WHERE ";

// The same sources read newest first from the covering date index: many matches are found
// near the top without sorting, or reading the full rows of, every match.
constexpr std::string_view kSourcesByDate =
    " FROM messages m INDEXED BY messages_search_order JOIN folders f ON f.id = m.folder_id "
    "LEFT JOIN bodies b ON b.message_id = m.id WHERE ";

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " AND ";
    out += p;
  }
  return out;
}

constexpr const char* kUnindexed = "m.id IN (SELECT message_id FROM search_own_todo)";
constexpr std::string_view kBinCountHead = "SELECT COUNT(DISTINCT m.account_id || ':' || m.thread_id)";
constexpr std::string_view kInBin = "f.role IN ('trash', 'junk')";

// How many index entries a walk down the date index reads in the time of one row looked up by
// its id (with its sort), measured on a 20,000-message store.
constexpr double kLookupPerScan = 20.0;
constexpr double kCandidatesPerResult = 4.0;

struct Candidate {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t folder_id = 0;
  std::string identity;  // the message key: copies of one mail share it, distinct mails never do
  bool own_unindexed = false;  // its body's own words are not in the own-words index yet
};

// Walks the candidates of `st` (columns as search_sql writes them) and calls `found` once for each
// conversation (or single mail) with a message that matches on its own words, in the statement's
// order; `found` answers whether to go on. A message that does not match is not recorded: a later
// message of the same conversation may still match on its own.
template <class Found>
Result<void> each_match(db::Connection& conn, db::Statement& st, const store::SearchSql& sql,
                        const SearchFilters& filters, std::span<const std::int64_t> extra_ids, bool conversations,
                        Found&& found) {
  const std::set<std::int64_t> extra(extra_ids.begin(), extra_ids.end());
  std::set<std::pair<std::int64_t, std::string>> seen;
  for (;;) {
    auto has = st.step();
    if (!has) return fail(has.error());
    if (!*has) return {};
    db::Row r(st.raw());
    Candidate cand{r.i64(0), r.i64(1), r.text(2), r.i64(3), r.text(4), r.flag(5)};
    if (r.error()) return fail(*r.error());
    std::pair<std::int64_t, std::string> key{cand.account_id, conversations ? cand.thread_id : cand.identity};
    if (seen.contains(key)) continue;
    if (sql.match && (!sql.own_checked || cand.own_unindexed) && !extra.contains(cand.id)) {
      auto own = store::own_words_match(conn, cand.id, filters);
      if (!own) return fail(own.error());
      if (!*own) continue;
    }
    seen.insert(std::move(key));
    auto more = found(cand);
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
}

// Where an earlier store's own-words rows stand in their move to the new index. While they move,
// the mark and both indexes are read in one snapshot (`snapshot`, held for the search): a step
// or the last one (which drops the old index) committed in between would otherwise leave the
// statement with rows counted twice or a table gone.
Result<std::optional<std::int64_t>> own_words_moving(db::Connection& conn, std::optional<db::Transaction>& snapshot) {
  auto moving = store::own_words_moved_through(conn);
  if (!moving || !*moving || conn.in_transaction()) return moving;
  auto tx = conn.begin();
  if (!tx) return fail(tx.error());
  snapshot.emplace(std::move(*tx));
  return store::own_words_moved_through(conn);
}

}  // namespace

std::optional<store::SearchSql> store::search_sql(const SearchFilters& filters, std::span<const std::int64_t> extra_ids,
                                                 std::int64_t limit, bool own_unindexed,
                                                 std::optional<std::int64_t> own_moved_through) {
  const std::optional<std::string> match = search::index_query(filters);
  // Where the own-words index can answer the own-words check, the candidates are the messages it
  // finds (and, for terms of several words, that the whole body holds too), so no body is read.
  const std::optional<std::string> own = search::own_words_query(filters);
  const bool own_alone = own && search::own_words_alone(filters);
  Conditions c;
  std::vector<std::string> alternatives;
  std::vector<Param> own_params;
  std::string own_words;
  if (match) {
    alternatives.emplace_back("m.id IN (SELECT rowid FROM search_index WHERE search_index MATCH ?)");
    c.params.emplace_back(*match);
    if (own) {
      // Bodies whose own words are not indexed yet are candidates through the whole body, and the
      // walk reads them (the last column). Only asked for when there are such bodies: the whole
      // body's words would otherwise be looked up for nothing.
      // Rows not yet moved to the new own-words index are found in the old one (our own integer
      // in decimal: nothing from outside enters the statement text).
      const std::string own_match =
          own_moved_through
              ? "m.id IN (SELECT rowid FROM search_index_own WHERE search_index_own MATCH ? UNION ALL "
                "SELECT rowid FROM search_index_own_old WHERE search_index_own_old MATCH ? AND rowid > " +
                    std::to_string(*own_moved_through) + ")"
              : "m.id IN (SELECT rowid FROM search_index_own WHERE search_index_own MATCH ?)";
      const auto add_own = [&] {
        own_params.emplace_back(*own);
        if (own_moved_through) own_params.emplace_back(*own);
      };
      const std::string waiting = own_unindexed ? std::string(" OR ") + kUnindexed : "";
      if (own_alone) {
        own_words = own_unindexed ? own_match + " OR (" + alternatives.back() + " AND " + kUnindexed + ")" : own_match;
        add_own();
        if (own_unindexed) own_params.emplace_back(*match);
      } else {
        own_words = alternatives.back() + " AND (" + own_match + waiting + ")";
        own_params.emplace_back(*match);
        add_own();
      }
    }
  }
  if (!extra_ids.empty()) {
    // Our own integers in decimal: nothing from outside enters the statement text.
    std::string ids;
    for (std::int64_t id : extra_ids) {
      if (!ids.empty()) ids += ',';
      ids += std::to_string(id);
    }
    alternatives.push_back("m.id IN (" + ids + ")");
  }
  if (alternatives.empty() && sets_nothing(filters)) return std::nullopt;
  const auto any_of = [](const std::vector<std::string>& parts) {
    std::string any;
    for (const auto& a : parts) any += (any.empty() ? "" : " OR ") + a;
    return "(" + any + ")";
  };
  std::optional<std::string> candidate_alternatives;
  if (!alternatives.empty()) {
    c.where.push_back(any_of(alternatives));
    if (own) {
      alternatives.front() = "(" + own_words + ")";
      candidate_alternatives = any_of(alternatives);
    }
  }

  add_people(c, filters.from, {"m.from_name", "m.from_addr"});
  // Recipients are matched on their names and addresses, never on the lists' JSON key names.
  static const std::string to_text = store::recipients_text_sql("m.to_json");
  static const std::string cc_text = store::recipients_text_sql("m.cc_json");
  add_people(c, filters.to, {to_text, cc_text});
  add_people(c, filters.with, {"m.from_addr", to_text, cc_text});
  if (filters.after) {
    c.where.emplace_back("m.date >= ?");
    c.params.emplace_back(*filters.after);
  }
  if (filters.before) {
    c.where.emplace_back("m.date < ?");
    c.params.emplace_back(*filters.before);
  }
  if (filters.unread) c.where.emplace_back("m.seen = 0");
  if (filters.starred) c.where.emplace_back("m.flagged = 1");
  if (filters.account) {
    c.where.emplace_back("m.account_id = ?");
    c.params.emplace_back(*filters.account);
  }
  if (filters.has_attachment) {
    // The same test as the has_files column; a message without a stored body has no attachment.
    c.where.emplace_back(
        "(COALESCE(b.attachments_json, '[]') LIKE '%\"inline\":false%' OR "
        "(COALESCE(b.attachments_json, '[]') != '[]' AND COALESCE(b.attachments_json, '[]') NOT LIKE "
        "'%\"inline\":%'))");
  }

  std::vector<std::string> candidate_where = c.where;
  std::vector<Param> candidate_params = c.params;
  if (candidate_alternatives) {
    // The words' condition comes first, with its parameters.
    candidate_where.front() = *candidate_alternatives;
    candidate_params.erase(candidate_params.begin());
    candidate_params.insert(candidate_params.begin(), own_params.begin(), own_params.end());
  }
  if (filters.folder) {
    candidate_where.emplace_back("f.role = ?");
    candidate_params.emplace_back(*filters.folder);
  } else if (filters.include_bin) {
    candidate_where.emplace_back("f.role != 'drafts' AND m.is_draft = 0");
  } else {
    candidate_where.emplace_back("f.role NOT IN ('trash', 'junk', 'drafts') AND m.is_draft = 0");
  }
  const std::int64_t cap = std::max<std::int64_t>(limit > INT64_MAX / 8 ? INT64_MAX : 8 * limit, 2000);

  SearchSql out;
  // Equal dates keep the order of the message ids, so both forms give the same rows in the
  // same order.
  const std::string head = "SELECT m.id, m.account_id, m.thread_id, m.folder_id, m.message_key, " +
                           std::string(own_unindexed ? kUnindexed : "0");
  const std::string tail = joined(candidate_where) + " ORDER BY m.date DESC, m.id LIMIT " + std::to_string(cap);
  out.candidates = head + std::string(kSources) + tail;
  out.candidates_by_date = head + std::string(kSourcesByDate) + tail;
  out.all_candidates = head + std::string(kSources) + joined(candidate_where);
  out.candidate_params = std::move(candidate_params);
  out.cap = cap;
  out.match = match;
  out.own_checked = own.has_value();
  out.index_match = match ? match : c.people_match;
  std::vector<std::string> bin_where = c.where;
  bin_where.emplace_back(kInBin);
  out.bin_count = std::string(kBinCountHead) + std::string(kSources) + joined(bin_where);
  out.bin_params = std::move(c.params);
  return out;
}

Result<std::int64_t> store::count_threads(const Store& store, const SearchFilters& filters,
                                          std::span<const std::int64_t> extra_ids, bool conversations) {
  if (sets_nothing(filters) && extra_ids.empty()) return std::int64_t{0};  // as search_sql would say
  auto conn = store.reading_db();
  auto unindexed = conn->scalar<std::int64_t>(store::kOwnUnindexedSql);
  if (!unindexed) return fail(unindexed.error());
  std::optional<db::Transaction> snapshot;
  auto moving = own_words_moving(*conn, snapshot);
  if (!moving) return fail(moving.error());
  auto sql = store::search_sql(filters, extra_ids, INT64_MAX, *unindexed != 0, *moving);
  if (!sql) return std::int64_t{0};
  // Every candidate in any order: what is counted does not depend on which match is newest,
  // and no summary is made, as every candidate's conversation has one.
  auto st = conn->prepare_uncached(sql->all_candidates);
  if (!st) return fail(st.error());
  bind_params(*st, sql->candidate_params);
  std::int64_t count = 0;
  auto walked = each_match(*conn, *st, *sql, filters, extra_ids, conversations, [&](const Candidate&) -> Result<bool> {
    ++count;
    return true;
  });
  if (!walked) return fail(walked.error());
  return count;
}

Result<store::SearchResult> store::search_threads(const Store& store, const SearchFilters& filters,
                                                  std::span<const std::int64_t> extra_ids, std::int64_t limit,
                                                  bool conversations) {
  return store::search_threads_where(store, filters, extra_ids, limit, conversations,
                                     [](const ThreadSummary&) { return true; });
}

Result<store::SearchResult> store::search_threads_where(const Store& store, const SearchFilters& filters,
                                                        std::span<const std::int64_t> extra_ids, std::int64_t limit,
                                                        bool conversations, const KeepSummary& keep) {
  if (sets_nothing(filters) && extra_ids.empty()) return SearchResult{};  // as search_sql would say
  auto conn = store.reading_db();
  auto unindexed = conn->scalar<std::int64_t>(store::kOwnUnindexedSql);
  if (!unindexed) return fail(unindexed.error());
  std::optional<db::Transaction> snapshot;
  auto moving = own_words_moving(*conn, snapshot);
  if (!moving) return fail(moving.error());
  auto sql = store::search_sql(filters, extra_ids, limit, *unindexed != 0, *moving);
  if (!sql) return SearchResult{};

  // Few matches are cheapest looked up one by one and sorted; many are cheapest found by
  // walking the date index from the newest mail until enough turned up. Either form gives the
  // same candidates; the walk below reads them only as far as the page needs.
  bool by_date = false;
  if (sql->index_match) {
    auto matches = conn->scalar<std::int64_t>(store::kMatchCountSql, *sql->index_match);
    if (!matches) return fail(matches.error());
    auto newest_id = conn->scalar<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM messages");
    if (!newest_id) return fail(newest_id.error());
    // The walk usually stops after a few candidates per result; the index walk reads about
    // all/matches entries per candidate, a lookup one row per match.
    const double n = static_cast<double>(*matches);
    const double wanted = std::min(static_cast<double>(sql->cap), kCandidatesPerResult * static_cast<double>(limit));
    by_date = kLookupPerScan * n * n >= wanted * static_cast<double>(*newest_id);
  }
  auto st = conn->prepare_uncached(by_date ? sql->candidates_by_date : sql->candidates);
  if (!st) return fail(st.error());
  bind_params(*st, sql->candidate_params);
  static const std::string by_thread = store::summary_sql(
      "m.thread_id", "m.account_id = ?1 AND m.thread_id = ?2 AND " + store::visibility_sql("?3"),
      "GROUP BY m.thread_id");
  static const std::string by_message = store::summary_sql("'msg:' || m.id", "m.id = ?1", "GROUP BY m.id");

  SearchResult result;
  const auto wants_more = [&] { return static_cast<std::int64_t>(result.threads.size()) < limit; };
  if (wants_more()) {
    auto walked = each_match(*conn, *st, *sql, filters, extra_ids, conversations,
                             [&](const Candidate& cand) -> Result<bool> {
                               auto sum = conn->prepare(conversations ? by_thread : by_message);
                               if (!sum) return fail(sum.error());
                               if (conversations) {
                                 sum->bind(1, cand.account_id).bind(2, cand.thread_id).bind(3, cand.folder_id);
                               } else {
                                 sum->bind(1, cand.id);
                               }
                               auto summary = sum->maybe_one(
                                   [&](db::Row& r) { return store::read_summary(r, cand.folder_id); });
                               if (!summary) return fail(summary.error());
                               if (*summary && keep(**summary)) result.threads.push_back(std::move(**summary));
                               return wants_more();
                             });
    if (!walked) return fail(walked.error());
  }

  if (!filters.include_bin && !filters.folder) {
    // Most of the time Trash and Junk hold nothing that could match; one look through the
    // folder index says so without running the words a second time.
    auto any = conn->scalar<std::int64_t>(std::string(store::kBinHasMailSql));
    if (!any) return fail(any.error());
    if (*any != 0) {
      auto bin = conn->prepare_uncached(sql->bin_count);
      if (!bin) return fail(bin.error());
      bind_params(*bin, sql->bin_params);
      auto count = bin->scalar<std::int64_t>();
      if (!count) return fail(count.error());
      result.in_bin = *count;
    }
  }

  store::mark_best_matches(result.threads, filters);
  return result;
}

}  // namespace velmio
