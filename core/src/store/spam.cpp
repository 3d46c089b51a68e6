// The store's side of spam, trust and sender control: verdicts per message key, the header
// signals, the word model with its training record, the queues of the spam check, the mover and
// the trainer, the spam report and the link-warning recheck, and the word check of search.
#include <algorithm>

#include "base/text.h"
#include "store/store.h"
#include "store/messages.h"
#include "store/spam.h"
#include "model/derived.h"
#include "store/batch_internal.h"
#include "store/mail_internal.h"
#include "store/spam_internal.h"

namespace velmio {

namespace store {

// Moves each message through a chain of queues whose gates are columns and rows in the database.
// save_signals sets signals_done, which lets inbox mail into mail_to_check; a saved verdict takes
// it out again and may put it into spam_to_move, until the move mark is set, or into
// mail_to_learn, until learn_on records its key. Verdicts and training go by message key, so
// copies of one message in several folders share them. Functions with several dependent writes put
// them into one transaction, and an early return without a commit rolls it back.
const std::string_view kCheckColumns =
    "m.id, m.message_key, m.folder_id, f.path, m.uid, m.from_name, m.from_addr, m.reply_to_json, m.subject, "
    "COALESCE(b.text, m.snippet), COALESCE(b.html, ''), m.auth, m.provider_spam, m.category, m.old_mail, "
    "instr(COALESCE(b.pgp_json, ''), '\"encrypted\":true') > 0";

// Reads the columns of kCheckColumns by position, so a change to either must be made in both, in
// the same order. The SQL has already put the snippet in place of a missing body text and empty
// text in place of missing html, so mail without a stored body still gives a complete row.
MailToCheck row_to_check(db::Row& r) {
  MailToCheck c;
  c.id = r.i64(0);
  c.message_key = r.text(1);
  c.folder_id = r.i64(2);
  c.folder_path = r.text(3);
  c.uid = r.u32(4);
  c.from_name = r.text(5);
  c.from_addr = r.text(6);
  c.reply_to = parse_json<Addr>(r.text(7));
  c.subject = r.text(8);
  c.text = r.text(9);
  c.html = r.text(10);
  c.auth = r.text(11);
  c.provider_spam = r.flag(12);
  c.category = r.text(13);
  c.old_mail = r.i64(14);
  c.encrypted = r.flag(15);
  return c;
}

// Checks one search candidate against its subject, its people and its own text without the quoted
// parts. It first tries without the body and reads the body only when that fails, so a hit in the
// subject costs no body read.
Result<bool> own_words_match(db::Connection& conn, std::int64_t message_id, const SearchFilters& filters) {
  static const std::string head_sql =
      "SELECT COALESCE(m.subject, ''), " + people_text_sql("m.") + " FROM messages m WHERE m.id = ?1";
  auto head = conn.prepare(head_sql);
  if (!head) return fail(head.error());
  head->bind(1, message_id);
  auto texts = head->maybe_one([](db::Row& r) { return std::pair{r.text(0), r.text(1)}; });
  if (!texts) return fail(texts.error());
  if (!*texts) return false;  // gone since the candidates were read
  // Named references rather than a structured binding: clang 14 cannot capture bindings in a lambda.
  const std::string& subject = (*texts)->first;
  const std::string& people = (*texts)->second;

  // The similar strings are alternatives: each is tried alone, as a span of one, and one hit is
  // enough. An empty list sets no condition.
  const auto similar_found = [&](std::string_view body) {
    return filters.similar.empty() ||
           std::any_of(filters.similar.begin(), filters.similar.end(), [&](const std::string& s) {
             return search::matches_exactly(std::span<const std::string>(&s, 1), subject, people, body);
           });
  };
  // This step can accept but not refuse. If the words are in the subject and a similar string is
  // only in the body, similar_found("") fails here and the second step finds both.
  if (search::matches_exactly(filters.words, subject, people, "") && similar_found("")) return true;

  auto text = conn.prepare(
      "SELECT b.text, m.snippet FROM messages m LEFT JOIN bodies b ON b.message_id = m.id WHERE m.id = ?1");
  if (!text) return fail(text.error());
  text->bind(1, message_id);
  auto body = text->maybe_one([](db::Row& r) {
    // The snippet stands in only when the body text is NULL. A stored body that is empty, or empty
    // once its quotes are cut, is used as it is.
    auto stored = r.opt_text(0);
    return stored ? text::without_quotes(*stored) : r.text(1);
  });
  if (!body) return fail(body.error());
  // If the row is gone by now, the empty text repeats the first step's test, which has failed
  // already, so the answer is no.
  const std::string own = body->value_or("");
  return search::matches_exactly(filters.words, subject, people, own) && similar_found(own);
}

}  // namespace store

namespace {

// The common start of the mail queues: callers append further joins and their WHERE, hence the
// space at the end. Bodies are joined from the left, so mail whose body is not stored stays in the
// queues.
const std::string& checks_from() {
  static const std::string sql = "SELECT " + std::string(store::kCheckColumns) +
                                 " FROM messages m JOIN folders f ON f.id = m.folder_id "
                                 "LEFT JOIN bodies b ON b.message_id = m.id ";
  return sql;
}

Result<std::vector<MailToCheck>> checks(db::Statement& st) { return st.all(store::row_to_check); }

// One change of the word model: a missing row starts at the change (never below 0), an existing
// one moves by it and stops at 0.
Result<void> count_word(db::Connection& conn, const std::string& word, std::int64_t spam, std::int64_t good) {
  // The update uses ?2 and ?3 and not excluded.spam and excluded.good, since those were already
  // raised to 0 by the VALUES line: a change of -1 would arrive as 0 and a stored 5 would stay 5
  // where it has to become 4.
  auto done = conn.execute(
      "INSERT INTO spam_words (word, spam, good) VALUES (?1, MAX(?2, 0), MAX(?3, 0)) "
      "ON CONFLICT (word) DO UPDATE SET spam = MAX(spam + ?2, 0), good = MAX(good + ?3, 0)",
      word, spam, good);
  if (!done) return fail(done.error());
  return {};
}

}  // namespace

// Takes the connection, so it can run inside a caller's transaction; the overload with a Store
// runs it on its own. The WHERE keeps rows that are not held from being rewritten.
Result<void> store::clear_all_screened(db::Connection& conn) {
  auto done = conn.execute("UPDATE messages SET screened = 0 WHERE screened = 1");
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::clear_all_screened(const Store& store) {
  auto conn = store.db();
  return store::clear_all_screened(*conn);
}

// Turns old_mail 2 into 0 for all accounts and leaves 1 as it is. mail_to_check accepts both 0 and
// 2, but mail_to_sort and the risk-2 part of spam_to_move ask for 0, so this call opens those two
// to first-look mail.
Result<void> store::first_look_is_news(const Store& store) {
  auto conn = store.db();
  auto done = conn->execute("UPDATE messages SET old_mail = 0 WHERE old_mail = 2");
  if (!done) return fail(done.error());
  return {};
}

// A batch of one without holds, so a single verdict follows the same rules for conflicts and the
// move mark as a list.
Result<void> store::save_verdict(const Store& store, std::string_view message_key, std::int64_t score,
                                 std::int64_t risk, const std::vector<spam::Reason>& reasons) {
  const NewVerdict one{std::string(message_key), score, risk, reasons};
  return save_verdicts(store, std::span(&one, 1));
}

Result<void> store::save_verdicts(const Store& store, std::span<const NewVerdict> verdicts,
                                  std::span<const std::int64_t> held) {
  // Holds without verdicts still have to be written, so both lists must be empty to skip the
  // commit.
  if (verdicts.empty() && held.empty()) return {};
  auto conn = store.db();
  // A verdict is worked out again from the mail when a power cut takes it (the mail waits to be
  // checked again), so its commit does not wait for the disk: one wait per new message was most of
  // a sync's disk flushes. The move mark is written by a later commit that does wait, which
  // carries this one with it. The holds share the commit, so a hold goes only with its verdict.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  // A hold must not arrive after its verdict: a message with a verdict and screened = 0 makes its
  // sender known in sender_is_known. Any error in the two loops returns before the commit, so no
  // part of the batch stays.
  for (const std::int64_t id : held) {
    auto done = conn->execute("UPDATE messages SET screened = 1 WHERE id = ?1", id);
    if (!done) return fail(done.error());
  }
  for (const NewVerdict& v : verdicts) {
    // The move mark stays: a verdict replaced after the move must not move the mail again.
    auto done = conn->execute(
        "INSERT INTO verdicts (message_key, score, risk, reasons_json) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (message_key) DO UPDATE SET score = excluded.score, risk = excluded.risk, "
        "reasons_json = excluded.reasons_json",
        v.message_key, v.score, v.risk, store::json(v.reasons));
    if (!done) return fail(done.error());
  }
  return tx->commit();
}

Result<bool> store::has_verdict(const Store& store, std::string_view message_key) {
  auto conn = store.db();
  return conn->scalar<bool>("SELECT EXISTS (SELECT 1 FROM verdicts WHERE message_key = ?1)", message_key);
}

Result<void> store::set_screened(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  auto done = conn->execute("UPDATE messages SET screened = 1 WHERE id = ?1", message_id);
  if (!done) return fail(done.error());
  return {};
}

// Several copies of a message can carry the same rfc_id; one held copy in the account is enough
// for a yes.
Result<bool> store::is_screened(const Store& store, std::string_view rfc_id, std::int64_t account_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT 1 FROM messages WHERE rfc_id = ?1 AND account_id = ?2 AND screened = 1 LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, rfc_id).bind(2, account_id);
  auto row = st->maybe_one([](db::Row& r) { return r.i64(0); });
  if (!row) return fail(row.error());
  return row->has_value();
}

Result<bool> store::sender_is_known(const Store& store, std::int64_t account_id, std::string_view address,
                                    std::string_view message_key) {
  // Held mail never makes its sender known, so every further message of a held sender is held too.
  auto conn = store.db();
  // Another message of the account vouches for the sender if it is not held and is either old mail
  // (old_mail 1 or 2) or has a verdict. Two first messages that arrive together therefore do not
  // vouch for each other before one is judged. Leaving out the key, not the row id, also leaves
  // out copies of the same message in other folders. INDEXED BY makes the statement fail when
  // messages_from_addr is missing, so a change to that index has to be matched here.
  auto st = conn->prepare(
      "SELECT 1 FROM messages m INDEXED BY messages_from_addr "
      "LEFT JOIN verdicts v ON v.message_key = m.message_key "
      "WHERE m.from_addr = ?2 COLLATE NOCASE AND m.account_id = ?1 AND m.screened = 0 "
      "AND m.message_key != ?3 "
      "AND (m.old_mail != 0 OR v.message_key IS NOT NULL) LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, address).bind(3, message_key);
  auto row = st->maybe_one([](db::Row& r) { return r.i64(0); });
  if (!row) return fail(row.error());
  return row->has_value();
}

Result<std::optional<std::int64_t>> store::message_size(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT size FROM messages WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, message_id);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

// A setting that is not stored gives 0, the same as a stored 0.
Result<std::int64_t> store::shown_before_checks(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'spam_shown_through'");
  if (!st) return fail(st.error());
  auto row = st->maybe_one([](db::Row& r) { return r.i64(0); });
  if (!row) return fail(row.error());
  return row->value_or(0);
}

// None means that the message has not been judged, which is different from a verdict with risk 0.
Result<std::optional<std::int64_t>> store::verdict_risk(const Store& store, std::string_view message_key) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT risk FROM verdicts WHERE message_key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, message_key);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

Result<void> store::mark_auto_moved(const Store& store, std::string_view message_key) {
  const std::string one(message_key);
  return mark_all_auto_moved(store, std::span(&one, 1));
}

Result<void> store::mark_all_auto_moved(const Store& store, std::span<const std::string> message_keys) {
  if (message_keys.empty()) return {};
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  for (const std::string& key : message_keys) {
    // A key without a verdict is passed over: the UPDATE matches no row and adds none, and the
    // call still succeeds.
    auto done = conn->execute("UPDATE verdicts SET auto_moved = 1 WHERE message_key = ?1", key);
    // Each mark stands alone, so the ones set before an error are kept. Without its mark a message
    // could turn up in spam_to_move again.
    if (!done) return keep_and_fail(*tx, done.error());
  }
  return tx->commit();
}

Result<void> store::save_signals(const Store& store, std::int64_t folder_id, std::uint32_t uid,
                                 const spam::Signals& signals) {
  auto conn = store.db();
  // Read from the server's header: a power cut that loses it leaves the message to be read again.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  // A header without an unsubscribe value keeps the stored one together with its one-click flag,
  // so the flag does not end up next to a value it was not read with: a stored value with flag 1
  // stays so when ?4 is NULL, whatever ?5 says. auth and provider_spam are replaced each time.
  // signals_done takes the message out of uids_missing_signals and is needed for mail_to_check.
  auto done = conn->execute(
      "UPDATE messages SET category = CASE WHEN tab_chosen IS NULL THEN ?3 ELSE category END, "
      "unsubscribe = COALESCE(?4, unsubscribe), "
      "unsubscribe_one_click = CASE WHEN ?4 IS NULL THEN unsubscribe_one_click ELSE ?5 END, "
      "auth = ?6, provider_spam = ?7, signals_done = 1 WHERE folder_id = ?1 AND uid = ?2",
      folder_id, uid, signals.category, signals.unsubscribe, signals.unsubscribe_one_click, signals.auth,
      signals.provider_spam);
  if (!done) return fail(done.error());
  return tx->commit();
}

Result<std::vector<std::uint32_t>> store::uids_missing_signals(const Store& store, std::int64_t folder_id,
                                                               std::int64_t limit) {
  auto conn = store.db();
  // Each save_signals call takes its message off this list, so asking and saving in turn works
  // through the folder from the newest mail down.
  auto st = conn->prepare(
      "SELECT uid FROM messages WHERE folder_id = ?1 AND signals_done = 0 ORDER BY date DESC LIMIT ?2");
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind(2, limit);
  return st->all([](db::Row& r) { return r.u32(0); });
}

// Mail whose signals are not read yet is left out, so a check does not run on missing auth or
// provider_spam values. Of old mail, value 1 stays out and value 2 is checked. The date order
// stands twice because an IN list has no order: the inner one picks the newest ids, the outer one
// sorts the result.
Result<std::vector<MailToCheck>> store::mail_to_check(const Store& store, std::int64_t account_id, std::int64_t limit) {
  // The ids are limited first so that the body join reads at most `limit` rows.
  static const std::string sql =
      checks_from() +
      "WHERE m.id IN (SELECT c.id FROM messages c JOIN folders cf ON cf.id = c.folder_id "
      "WHERE c.account_id = ?1 AND cf.role = 'inbox' AND c.signals_done = 1 AND c.old_mail != 1 "
      "AND NOT EXISTS (SELECT 1 FROM verdicts x WHERE x.message_key = c.message_key) "
      "ORDER BY c.date DESC LIMIT ?2) ORDER BY m.date DESC";
  auto conn = store.db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, limit);
  return checks(*st);
}

Result<std::vector<MailToCheck>> store::spam_to_move(const Store& store, std::int64_t account_id, bool widen) {
  // auto_moved = 0 leaves out mail that was moved once, so a message the user puts back into the
  // inbox under the same key is not moved a second time.
  static const std::string base = checks_from() +
                                  "JOIN verdicts v ON v.message_key = m.message_key "
                                  "WHERE m.account_id = ?1 AND f.role = 'inbox' AND v.auto_moved = 0 AND ";
  // A score of 100 moves old mail as well. Mail with risk 2 and score 80 moves only with widen and
  // old_mail = 0. The brackets in the wide form are needed: AND binds tighter than OR, so without
  // them the risk-2 part would escape the account, inbox and auto_moved tests.
  static const std::string narrow = base + "v.score = 100";
  // Risk-2 mail moves only while it is new: first-look and old mail stay where the user had it.
  static const std::string wide = base + "(v.score = 100 OR (v.risk = 2 AND m.old_mail = 0))";
  auto conn = store.db();
  auto st = conn->prepare(widen ? wide : narrow);
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  return checks(*st);
}

Result<std::vector<MailToCheck>> store::thread_mail(const Store& store, std::int64_t account_id,
                                                    std::string_view thread_id, std::int64_t folder_id) {
  auto copies = store::thread_copies(store, account_id, thread_id);
  if (!copies) return fail(copies.error());
  static const std::string sql = checks_from() + "WHERE m.id = ?1";
  auto conn = store.db();
  std::vector<MailToCheck> out;
  // One read per copy in the wanted folder, so the result keeps the order of thread_copies. No
  // copy in that folder gives an empty list and not an error.
  for (const auto& copy : *copies) {
    if (copy.folder_id != folder_id) continue;
    auto st = conn->prepare(sql);
    if (!st) return fail(st.error());
    st->bind(1, copy.id);
    auto row = st->one(store::row_to_check);
    if (!row) return fail(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

// One folder can hold the same key more than once; taking the lowest id makes repeated calls
// settle on the same copy.
Result<std::optional<std::int64_t>> store::copy_in_folder(const Store& store, std::int64_t folder_id,
                                                          std::string_view message_key) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT id FROM messages WHERE folder_id = ?1 AND message_key = ?2 ORDER BY id LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind(2, message_key);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

namespace {

// One message's change of the word model, in the caller's transaction; nothing when the key was
// trained on this side already.
Result<void> learn_on(db::Connection& conn, std::string_view message_key, const std::set<std::string>& words,
                      bool spam) {
  auto st = conn.prepare("SELECT spam FROM spam_trained WHERE message_key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, message_key);
  auto side = st->maybe_one([](db::Row& r) { return r.i64(0) != 0; });
  if (!side) return fail(side.error());
  if (*side && **side == spam) return {};

  // The changes for one lesson. A new key learned as good gives 0 and 1. A key trained as good
  // before and now as spam gives 1 and -1, so a word at spam 3 and good 5 goes to 4 and 4.
  std::int64_t d_spam = 0;
  std::int64_t d_good = 0;
  if (*side) {  // the other side before: move the contribution over
    d_spam = spam ? 1 : -1;
    d_good = spam ? -1 : 1;
  } else {
    d_spam = spam ? 1 : 0;
    d_good = spam ? 0 : 1;
  }
  // The set makes a word count once per message however often it occurs. spam_trained keeps the
  // side but not the words, so a change of side balances only when the caller passes the same
  // words as the first time.
  for (const auto& word : words) {
    if (auto done = count_word(conn, word, d_spam, d_good); !done) return fail(done.error());
  }
  // The totals row takes the same change once per lesson, so it counts messages where the other
  // rows count messages that contain their word.
  if (auto done = count_word(conn, store::kTotalsWord, d_spam, d_good); !done) return fail(done.error());
  // The record has to share the transaction with the counts: counts without it would be added
  // again by the next lesson for this key, and the record without counts would shut the message
  // out of training.
  auto noted = conn.execute("INSERT OR REPLACE INTO spam_trained (message_key, spam) VALUES (?1, ?2)", message_key,
                            spam);
  if (!noted) return fail(noted.error());
  return {};
}

}  // namespace

Result<void> store::learn(const Store& store, std::string_view message_key, const std::set<std::string>& words,
                          bool spam) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // An error leaves before the commit, so word counts already changed for this message are rolled
  // back.
  if (auto done = learn_on(*conn, message_key, words, spam); !done) return done;
  return tx->commit();
}

Result<void> store::learn_all(const Store& store, std::span<const Lesson> lessons) {
  if (lessons.empty()) return {};
  auto conn = store.db();
  // A pass trains a few hundred messages whose words share most rows: one commit writes each
  // of those pages once, where a commit per message wrote (and waited for) them every time.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  for (const Lesson& lesson : lessons) {
    // This message's changes go on an error, the ones before it stay.
    auto done = write_one(*conn, *tx, [&] { return learn_on(*conn, lesson.message_key, lesson.words, lesson.spam); });
    if (!done) return done;
  }
  // The counts and the training records are in this one commit, so if a power cut takes it, both
  // go together and mail_to_learn offers the same messages again.
  return tx->commit();
}

// Keeps the larger of the two counts and does not add them, so merging the same list twice changes
// nothing: a stored spam 4 and good 1 with an incoming 2 and 6 gives 4 and 6. There is no
// transaction here; after an error the caller decides what happens to the words already merged.
Result<void> store::merge_words(db::Connection& conn, std::span<const WordCount> words) {
  for (const auto& w : words) {
    auto done = conn.execute(
        "INSERT INTO spam_words (word, spam, good) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (word) DO UPDATE SET spam = MAX(spam, excluded.spam), good = MAX(good, excluded.good)",
        w.word, w.spam, w.good);
    if (!done) return fail(done.error());
  }
  return {};
}

Result<void> store::merge_words(const Store& store, std::span<const WordCount> words) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // All or nothing: an error returns before the commit and drops the words merged so far.
  if (auto done = store::merge_words(*conn, words); !done) return done;
  return tx->commit();
}

// Words without a row in the model are left out, so the result can be shorter than the set and a
// pair cannot be matched to its word by position: with two of five words known, two pairs come
// back.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> store::word_counts(const Store& store,
                                                                              const std::set<std::string>& words) {
  const std::vector<std::string> list(words.begin(), words.end());
  auto conn = store.db();
  // One bound query for the whole set: json_each keeps the list's order in its key.
  auto st = conn->prepare(
      "SELECT w.spam, w.good FROM json_each(?1) j JOIN spam_words w ON w.word = j.value ORDER BY j.key");
  if (!st) return fail(st.error());
  st->bind_texts(1, list);
  return st->all([](db::Row& r) { return std::pair{r.i64(0), r.i64(1)}; });
}

// Before the first lesson there is no totals row, and the answer is 0 and 0 instead of none.
Result<std::pair<std::int64_t, std::int64_t>> store::learned_totals(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT spam, good FROM spam_words WHERE word = ?1");
  if (!st) return fail(st.error());
  st->bind(1, store::kTotalsWord);
  auto row = st->maybe_one([](db::Row& r) { return std::pair{r.i64(0), r.i64(1)}; });
  if (!row) return fail(row.error());
  return row->value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
}

Result<std::vector<WordCount>> store::top_words(const Store& store, std::int64_t limit) {
  auto conn = store.db();
  // The comparison word = ?1 is 1 for the totals row and 0 for the others, so that row comes first
  // whatever its counts. It uses up one place of the limit: with the row present, a limit of 10
  // gives the totals and at most nine words.
  auto st = conn->prepare(
      "SELECT word, spam, good FROM spam_words ORDER BY word = ?1 DESC, spam + good DESC LIMIT ?2");
  if (!st) return fail(st.error());
  st->bind(1, store::kTotalsWord).bind(2, limit);
  return st->all([](db::Row& r) { return WordCount{r.text(0), r.i64(1), r.i64(2)}; });
}

Result<std::vector<std::pair<std::string, std::string>>> store::mail_to_learn(const Store& store,
                                                                              std::int64_t account_id, LearnFrom from,
                                                                              std::int64_t limit) {
  // The condition becomes part of the SQL text and is not bound, so it has to stay a fixed string
  // as in the two calls below. As in mail_to_check, the inner query limits the ids before bodies
  // are joined.
  const auto sql = [](std::string_view condition) {
    return "SELECT m.message_key, m.subject || ' ' || COALESCE(b.text, m.snippet) FROM messages m "
           "LEFT JOIN bodies b ON b.message_id = m.id WHERE m.id IN (SELECT c.id FROM messages c "
           "JOIN folders cf ON cf.id = c.folder_id WHERE c.account_id = ?1 AND " +
           std::string(condition) +
           " AND NOT EXISTS (SELECT 1 FROM spam_trained t WHERE t.message_key = c.message_key) "
           "ORDER BY c.date DESC LIMIT ?2) ORDER BY m.date DESC";
  };
  static const std::string junk = sql("cf.role = 'junk'");
  // Junk mail qualifies by its folder alone, while inbox mail needs a verdict with risk 0, so mail
  // that is doubtful or not yet judged does not teach the good side. A key trained on either side
  // no longer appears here, so a change of side has to be given to learn or learn_all by the
  // caller.
  static const std::string clean =
      sql("cf.role = 'inbox' AND c.message_key IN (SELECT message_key FROM verdicts WHERE risk = 0)");
  auto conn = store.db();
  auto st = conn->prepare(from == LearnFrom::Junk ? junk : clean);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, limit);
  return st->all([](db::Row& r) { return std::pair{r.text(0), r.text(1)}; });
}

Result<std::vector<nlohmann::json>> store::spam_report(const Store& store, std::int64_t limit) {
  auto conn = store.db();
  // Grouping by key shows copies of a message once. With a single MAX in the query SQLite takes
  // the plain columns from the row that has the highest date, so id, folder and subject belong to
  // the newest copy; adding another aggregate such as MIN would make that row uncertain.
  auto st = conn->prepare(
      "SELECT m.id, m.account_id, m.folder_id, m.from_name, m.from_addr, m.subject, v.reasons_json, v.score, "
      "MAX(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "JOIN verdicts v ON v.message_key = m.message_key WHERE f.role = 'inbox' AND v.risk = 2 "
      "GROUP BY m.message_key ORDER BY MAX(m.date) DESC LIMIT ?1");
  if (!st) return fail(st.error());
  st->bind(1, limit);
  return st->all([](db::Row& r) {
    nlohmann::json reasons = nlohmann::json::array();
    for (const auto& reason : store::parse_json<spam::Reason>(r.text(6))) reasons.push_back(reason.text);
    nlohmann::json row = nlohmann::json::object();
    // Built from the message's own id and not from its stored thread_id, so id 42 becomes msg:42.
    row["thread_id"] = "msg:" + std::to_string(r.i64(0));
    row["account_id"] = r.i64(1);
    row["folder_id"] = r.i64(2);
    row["from_name"] = r.text(3);
    row["from_address"] = r.text(4);
    row["subject"] = r.text(5);
    row["reasons"] = std::move(reasons);
    row["score"] = r.i64(7);
    return row;
  });
}

Result<std::vector<store::LinkWarning>> store::link_warnings(const Store& store) {
  auto conn = store.reading_db();
  // Finds the warnings by the wording of the stored reason, so a change to the phrase "A link
  // shows" where reasons are made has to be repeated here, or new warnings are missed. The join is
  // by key and gives one row per copy of a message; the order puts copies next to each other.
  auto st = conn->prepare(
      "SELECT v.message_key, v.score, v.reasons_json, COALESCE(b.html, ''), m.from_addr, m.auth FROM verdicts v "
      "JOIN messages m ON m.message_key = v.message_key LEFT JOIN bodies b ON b.message_id = m.id "
      "WHERE v.risk = 1 AND instr(v.reasons_json, 'A link shows') > 0 ORDER BY v.message_key");
  if (!st) return fail(st.error());
  return st->all(
      [](db::Row& r) { return LinkWarning{r.text(0), r.i64(1), r.text(2), r.text(3), r.text(4), r.text(5)}; });
}

Result<void> store::note_trackers(const Store& store, std::int64_t message_id, std::span<const std::string> companies) {
  auto conn = store.db();
  // The note in tracked_mail and the company counts share one commit, so a message is not marked
  // as counted without its counts. A message without an rfc_id is noted under its row id, as #12
  // for id 12, so its copies count separately. An empty company list still leaves the note, and a
  // later call for that message adds nothing.
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // Copies of one message in several folders share their Message-ID and count once.
  auto noted = conn->execute(
      "INSERT OR IGNORE INTO tracked_mail (message_key) SELECT COALESCE(rfc_id, '#' || id) FROM messages WHERE id = ?1",
      message_id);
  if (!noted) return fail(noted.error());
  if (*noted == 0) return {};  // not stored, or counted before; the guard rolls back
  // A company named twice in one message counts once: the list A, A, B adds 1 to A and 1 to B.
  const std::set<std::string> unique(companies.begin(), companies.end());
  for (const auto& company : unique) {
    auto counted = conn->execute(
        "INSERT INTO tracker_counts (company, seen) VALUES (?1, 1) ON CONFLICT (company) DO UPDATE SET seen = seen + 1",
        company);
    if (!counted) return fail(counted.error());
  }
  return tx->commit();
}

// The pointer is not read; its type alone picks this overload for TrackerCount. A new field needs
// an entry in the list and a larger array size in the return type, here and in the declaration.
const std::array<rd::Field<store::TrackerCount>, 2>& store::record_fields(TrackerCount*) {
  static const std::array f{
      rd::field<&TrackerCount::company>("company", rd::Presence::Required),
      rd::field<&TrackerCount::seen>("seen", rd::Presence::Required),
  };
  return f;
}

Result<std::vector<store::TrackerCount>> store::tracker_counts(const Store& store) {
  auto conn = store.db();
  // Companies with equal counts are ordered by name, so which ones fall within the 50 rows does
  // not change from call to call while the counts stay the same.
  auto st = conn->prepare("SELECT company, seen FROM tracker_counts ORDER BY seen DESC, company LIMIT 50");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return TrackerCount{r.text(0), r.i64(1)}; });
}

}  // namespace velmio
