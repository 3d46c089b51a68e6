// The narrow finders of a question; see finders.h.
#include "ask/finders.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <utility>

#include "ask/check.h"
#include "ask/own_internal.h"
#include "assist/material.h"
#include "base/checked.h"
#include "base/civil.h"
#include "base/text.h"
#include "calendar/calendar.h"
#include "model/read.h"
#include "store/facts.h"
#include "store/folders.h"
#include "store/later.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/search.h"

namespace velmio::ask {

namespace {

// One row of the lookup below. `word` is compared byte for byte, so a plan word must already be
// lower-case to match; `kind` is the name the stored facts are read under.
struct KindWord {
  std::string_view word, kind;
};
constexpr std::array<KindWord, 16> kKindWords{{
    {"flight", "flight"},   {"flights", "flight"},  {"fly", "flight"},       {"plane", "flight"},
    {"hotel", "lodging"},   {"stay", "lodging"},    {"check-in", "lodging"}, {"order", "order"},
    {"orders", "order"},    {"package", "parcel"},  {"parcel", "parcel"},    {"delivery", "parcel"},
    {"shipment", "parcel"}, {"tracking", "parcel"}, {"invoice", "invoice"},  {"bill", "invoice"},
}};

// The names a question about the user's own bookings may carry.
constexpr std::array<std::string_view, 4> kOwnNames{"i", "me", "my", "myself"};

// Orders and invoices are left out: without `upcoming`, a question about them is never moved a
// year on, and without dates it takes the newest first.
bool is_forward_kind(std::string_view kind) { return kind == "flight" || kind == "lodging" || kind == "parcel"; }

bool from_user(const MessageDetail& m, const std::unordered_set<std::string>& own) {
  return own.contains(text::lower(m.from.address));
}

// Whether every topic has a word that occurs in the subject or the text as whole words.
bool matches_topics(std::span<const std::vector<std::string>> topics, std::string_view subject,
                    std::string_view text) {
  // No topics at all passes, while a topic without words fails everything, as any_of over nothing
  // is false. Words in one topic are alternatives: {{invoice, bill}, {march}} needs march and
  // either of the first two.
  return std::all_of(topics.begin(), topics.end(), [&](const std::vector<std::string>& topic) {
    return std::any_of(topic.begin(), topic.end(), [&](const std::string& word) {
      return search::matches_exactly(std::span(&word, 1), subject, text, {});
    });
  });
}

}  // namespace

bool has_passage(const std::vector<Passage>& passages, std::int64_t id) {
  return std::any_of(passages.begin(), passages.end(), [id](const Passage& p) { return p.id == id; });
}

std::size_t direct_count(const std::vector<Passage>& passages) {
  return static_cast<std::size_t>(
      std::count_if(passages.begin(), passages.end(), [](const Passage& p) { return !p.related; }));
}

Found found_of(std::vector<Passage> passages) {
  // Counted first, because the next line moves the passages away.
  const std::size_t total = direct_count(passages);
  return Found{std::move(passages), total};
}

std::optional<std::string_view> fact_kind_of(std::span<const std::string> words) {
  // The order of the plan words decides, not that of the table: {"invoice", "flight"} gives
  // "invoice". The view returned points into the constant table, so it outlives `words`.
  for (const std::string& w : words) {
    for (const KindWord& k : kKindWords) {
      if (k.word == w) return k.kind;
    }
  }
  return std::nullopt;
}

bool is_fact_kind_word(std::string_view word) {
  return std::any_of(kKindWords.begin(), kKindWords.end(), [&](const KindWord& k) { return k.word == word; });
}

std::int64_t one_year_on(std::int64_t instant, const question::Zone& local) {
  const auto later = [&] {
    const auto r = checked::add(instant, kYearSeconds);
    return r ? *r : INT64_MAX;
  };
  // Works on the local wall clock because a year is not a fixed number of seconds: 1 March 2027
  // plus 365 days is 29 February 2028, whereas raising the year gives 1 March 2028. An addition
  // that overflows falls back to `later`, which itself stops at INT64_MAX.
  const auto wall = checked::add(instant, local.offset_at(instant));
  if (!wall) return later();
  const std::int64_t day = civil::days_of(*wall);
  // What is left after whole days, kept apart so that only the date changes: a wall time of 90,000
  // is day 1 and 3,600 seconds.
  const std::int64_t time_of_day = *wall - day * 86'400;
  const civil::Date date = civil::civil_from_days(day);
  // 29 February 2028 has no counterpart in 2029; 365 days on, it becomes 28 February 2029.
  if (!civil::is_valid_date(date.year + 1, date.month, date.day)) return later();
  const auto next = checked::add(civil::days_from_civil(date.year + 1, date.month, date.day) * 86'400, time_of_day);
  if (!next) return later();
  return local.instant_of(*next);
}

FactRange fact_range(const Plan& plan, std::string_view kind, std::int64_t now, const question::Zone& local) {
  const bool forward = plan.upcoming || is_forward_kind(kind);
  // The period asked about is over: the same period a year on.
  if (forward && !plan.latest && plan.before && now >= *plan.before) {
    // Asked in June, a flight question for 1 March to 1 April becomes next year's 1 March to 1
    // April. A missing `after` stays missing.
    std::optional<std::int64_t> from;
    if (plan.after) from = one_year_on(*plan.after, local);
    return {from, one_year_on(*plan.before, local), false};
  }
  if (plan.after && plan.latest) return {plan.after, plan.before ? *plan.before : now, true};
  if (plan.after) return {plan.after, plan.before, false};
  if (plan.latest) return {std::nullopt, plan.before ? *plan.before : now, true};
  if (forward && !plan.before) {
    // With `now` at 1,000,000 the range starts at 978,400. If the subtraction would overflow, the
    // lowest value stands in, which shuts nothing out.
    const auto from = checked::sub(now, kFactLookBack);
    return {from ? *from : INT64_MIN, std::nullopt, false};
  }
  return {std::nullopt, plan.before, !plan.before.has_value()};
}

Result<std::optional<FoundFact>> fact_for(const Store& store, const Plan& plan, std::optional<std::int64_t> scope,
                                          std::int64_t now, const question::Zone& local) {
  using Answer = std::optional<FoundFact>;
  if (plan.kind != question::Kind::Fact) return Answer{};
  for (const std::string& name : plan.names) {
    const std::string lowered = text::lower(name);
    // A single name outside the list ends the search, even beside "my". The empty Answer is a
    // success, so the caller can tell it from a store error.
    if (std::find(kOwnNames.begin(), kOwnNames.end(), lowered) == kOwnNames.end()) return Answer{};
  }
  const auto kind = fact_kind_of(plan.words);
  if (!kind) return Answer{};

  const FactRange range = fact_range(plan, *kind, now, local);
  auto facts = store::facts_of(store, *kind, range.from, range.until, range.newest_first);
  if (!facts) return fail(facts.error());

  std::vector<std::string> filter;
  // Every kind word is dropped, not only the one that chose the kind: {"invoice", "flight",
  // "oslo"} asks for invoices that hold "oslo". With nothing left to filter by, the first fact
  // whose message may be used answers.
  for (const std::string& w : plan.words) {
    if (!is_fact_kind_word(w)) filter.push_back(search::fold(w));
  }
  for (StoredFact& f : *facts) {
    auto source = assist::source_for_ai(store, f.message_id);
    if (!source) return fail(source.error());
    if (!*source) continue;
    const MessageDetail& message = (*source)->second;
    if (scope && message.account_id != *scope) continue;
    // Spaces keep the end of one part from joining the start of the next into a false match. The
    // test is for substrings, so "port" is found in "airport". The value must be written out here,
    // before it is moved below.
    const std::string haystack = search::fold(f.place + " " + message.subject + " " + dump_json(f.value));
    const bool holds_all = std::all_of(filter.begin(), filter.end(), [&](const std::string& w) {
      return haystack.find(w) != std::string::npos;
    });
    if (!holds_all) continue;
    // The list entry can be emptied because this iteration returns. The value must be an object or
    // null, as setting a key on any other JSON type throws; existing "kind" and "place" keys are
    // overwritten.
    nlohmann::json fact = std::move(f.value);
    fact["kind"] = std::string(*kind);
    fact["place"] = f.place;
    return Answer{FoundFact{std::move(fact), f.message_id}};
  }
  return Answer{};
}

Result<Around> around(const Store& store, std::int64_t account_id, std::string_view thread_id) {
  auto own = own_address_set(store);
  if (!own) return fail(own.error());
  auto thread = store::real_thread(store, account_id, thread_id);
  if (!thread) return fail(thread.error());
  auto messages = store::get_thread(store, account_id, *thread, std::nullopt);
  if (!messages) return fail(messages.error());

  Around out;
  out.thread_id = std::string(thread_id);
  out.account_id = account_id;
  const auto add = [&](const Addr& a) {
    std::string address = text::lower(a.address);
    const std::size_t at = address.rfind('@');
    // Only the exact address is left out: a colleague at the user's own domain still adds that
    // domain. An address without "@" has no domain to use and is skipped.
    if (at == std::string::npos || own->contains(address)) return;
    const std::string_view domain = std::string_view(address).substr(at + 1);
    // Built piecewise: GCC 12's optimiser takes `"@" + std::string(...)` for an overlapping copy.
    std::string entry;
    // Strangers share a public mail domain, so only the full address identifies a person there;
    // elsewhere two senders at one domain collapse into one entry.
    if (calendar::is_public_mail_domain(domain)) {
      entry = address;
    } else {
      entry.reserve(domain.size() + 1);
      entry += '@';
      entry += domain;
    }
    if (std::find(out.with.begin(), out.with.end(), entry) == out.with.end()) out.with.push_back(std::move(entry));
  };
  for (const MessageDetail& m : *messages) {
    add(m.from);
    for (const Addr& a : m.to) add(a);
    for (const Addr& a : m.cc) add(a);
  }
  return out;
}

Result<Around> search_results(const Store& store, const SearchFilters& filters, std::optional<std::int64_t> scope) {
  const store::KeepSummary keep = [&scope](const ThreadSummary& row) { return !scope || row.account_id == *scope; };
  auto found = store::search_threads_where(store, filters, {}, kTypedFilterRows, false, keep);
  if (!found) return fail(found.error());
  Around out;
  // Set even when nothing matched: an empty list says the filters found no message, while the
  // unset `ids` from `around` says no filters were used.
  out.ids = message_ids(found->threads);
  return out;
}

Result<std::vector<Passage>> waiting_on_me(const Store& store, const ThreadTest& test, std::size_t limit,
                                           std::span<const std::vector<std::string>> topics) {
  auto own = own_address_set(store);
  if (!own) return fail(own.error());
  auto folders = store::all_inbox_folders(store, "inbox");
  if (!folders) return fail(folders.error());
  // Some of the listed conversations fail the topic test: with topics, five times as many are read.
  const std::size_t listed_count = topics.empty() ? limit : limit * 5;
  // The cap keeps a huge count from turning negative in the cast.
  auto rows = store::list_across(store, *folders, static_cast<std::int64_t>(std::min<std::size_t>(listed_count, INT64_MAX)),
                                 0, true, std::string("needs_you"), false);
  if (!rows) return fail(rows.error());

  std::vector<std::string> topic_words;
  for (const auto& topic : topics) topic_words.insert(topic_words.end(), topic.begin(), topic.end());

  std::vector<Passage> out;
  for (const ThreadSummary& row : *rows) {
    if (!test.passes(row)) continue;
    auto thread = store::real_thread(store, row.account_id, row.thread_id);
    if (!thread) return fail(thread.error());
    auto messages = store::get_thread(store, row.account_id, *thread, std::nullopt);
    if (!messages) return fail(messages.error());

    // The latest message someone else sent; of two at the same time the later in the conversation.
    const MessageDetail* waiting = nullptr;
    for (const MessageDetail& m : *messages) {
      if (!from_user(m, *own) && (waiting == nullptr || m.date >= waiting->date)) waiting = &m;
    }
    if (waiting == nullptr) continue;

    auto source = assist::source_for_ai(store, waiting->id);
    if (!source) return fail(source.error());
    // No older message is tried in its place: the whole conversation is dropped.
    if (!*source) continue;
    const MessageDetail& message = (*source)->second;
    // Quoted text is removed first, so a topic word that stands only in an earlier message quoted
    // below does not count.
    if (!topics.empty() && !matches_topics(topics, message.subject, text::without_quotes(assist::plain_of(message)))) {
      continue;
    }
    // Full: the conversations after this one are skipped as well.
    if (out.size() >= limit) break;
    out.push_back(passage_of(message, topic_words, false));
  }
  return out;
}

Result<std::vector<Passage>> newest_of_each(const Store& store, std::span<const Passage> passages,
                                            std::span<const std::string> words) {
  std::vector<std::pair<std::int64_t, std::string>> conversations;
  for (const Passage& p : passages) {
    if (p.related || p.id <= 0) continue;
    std::pair<std::int64_t, std::string> key{p.account_id, p.thread_id};
    if (std::find(conversations.begin(), conversations.end(), key) != conversations.end()) continue;
    conversations.push_back(std::move(key));
    if (conversations.size() == kNewestConversations) break;
  }
  auto own = own_address_set(store);
  if (!own) return fail(own.error());

  std::vector<std::int64_t> ids;
  for (const auto& [account_id, thread_id] : conversations) {
    auto messages = assist::readable_thread(store, account_id, thread_id);
    if (!messages || messages->empty()) continue;
    std::vector<std::int64_t> taken{messages->back().id};
    // Of five messages this takes index 4, then 3, so within a conversation the newest comes first
    // in the result.
    if (messages->size() >= 2) taken.push_back((*messages)[messages->size() - 2].id);
    // Counts the conversations found, not those that could be read: with two found and one
    // unreadable, the user's own message is still not added.
    if (conversations.size() == 1) {
      // Searched from the back, so the first hit is the user's newest. It may already be one of
      // the two taken, hence the check before adding.
      const auto mine = std::find_if(messages->rbegin(), messages->rend(),
                                     [&](const MessageDetail& m) { return from_user(m, *own); });
      if (mine != messages->rend() && std::find(taken.begin(), taken.end(), mine->id) == taken.end()) {
        taken.push_back(mine->id);
      }
    }
    ids.insert(ids.end(), taken.begin(), taken.end());
  }

  std::vector<Passage> out;
  for (const std::int64_t id : ids) {
    auto source = assist::source_for_ai(store, id);
    if (!source) return fail(source.error());
    if (!*source) continue;
    out.push_back(passage_of((*source)->second, words, false));
  }
  return out;
}

}  // namespace velmio::ask
