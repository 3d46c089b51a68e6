// The general retrieval of a question; see retrieval.h.
#include "ask/retrieval.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "ask/brief.h"
#include "ask/check.h"
#include "ask/event_json_internal.h"
#include "ask/events.h"
#include "ask/own_internal.h"
#include "ask/sources.h"
#include "assist/material.h"
#include "base/checked.h"
#include "base/text.h"
#include "classify/priority.h"
#include "newmail/meanings.h"
#include "services/host.h"
#include "services/outside.h"
#include "services/services.h"
#include "store/brief.h"
#include "store/search.h"

namespace velmio::ask {

namespace {

using Ids = std::vector<std::int64_t>;
using Groups = std::vector<std::vector<std::string>>;

// A linear scan is enough here: search results hold at most 60 rows, and the order of an id list
// carries its rank, so the lists stay vectors instead of becoming sets.
bool contains(const Ids& ids, std::int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Looks through the topic groups and the loose words alike, since either may hold the word.
// ask_find uses the answer to decide whether a catch-up question gets the brief before a call.
bool any_call_word(const Plan& plan) {
  for (const auto& group : plan.topics) {
    if (std::any_of(group.begin(), group.end(), [](const std::string& w) { return is_call_word(w); })) return true;
  }
  return std::any_of(plan.words.begin(), plan.words.end(), [](const std::string& w) { return is_call_word(w); });
}

// The message of an id as the AI may read it, in the scope; none to skip it.
Result<std::optional<MessageDetail>> readable(const Store& store, std::int64_t id, std::optional<std::int64_t> scope) {
  // An empty result is no error: it means the AI may not read the message or it belongs to another
  // account, and callers skip it. A failed load, by contrast, ends the whole retrieval. The
  // agenda's due mail, the ranked candidates and the meaning matches all pass through here, so the
  // account limit holds even for ids that came from a search without one.
  auto source = assist::source_for_ai(store, id);
  if (!source) return fail(source.error());
  if (!*source) return std::optional<MessageDetail>{};
  if (scope && (*source)->second.account_id != *scope) return std::optional<MessageDetail>{};
  return std::optional<MessageDetail>{std::move((*source)->second)};
}

// A message with its rank. Since false sorts before true and small numbers before large, each part
// of the key is written so that the better value is the smaller one; a new part has to follow the
// same rule.
struct Candidate {
  MessageDetail message;
  // True for a message that was not a direct hit; such a candidate is left out of the total.
  bool related = false;
  // Compared component by component, each ascending.
  std::tuple<bool, std::int64_t, bool, bool, bool, bool, bool, std::int64_t> key;
};

// The one searcher of the general path: the base filters, 60 rows, one row per message, the test.
class Searcher {
 public:
  // Both references are kept, not copied, so the store and the test must outlive the searcher.
  Searcher(const Store& store, const ThreadTest& test) : store_(store), test_(test) {}

  // The test runs inside the search as its keep callback, so a refused conversation never reaches
  // the returned ids.
  Result<Ids> run(const SearchFilters& filters) const {
    const store::KeepSummary keep = [this](const ThreadSummary& row) { return test_.passes(row); };
    auto found = store::search_threads_where(store_, filters, {}, kGroupRows, false, keep);
    if (!found) return fail(found.error());
    return message_ids(found->threads);
  }

  // The filters are taken by value, so setting the group's words leaves the caller's base filters
  // untouched for the next group.
  Result<Ids> group(SearchFilters filters, const std::vector<std::string>& words) const {
    filters.similar = words;
    return run(filters);
  }

  // The running intersection of the groups' searches; empty as soon as one leaves nothing. With
  // `seen`, each group's own result is kept there (by group), so the hit counts need not search
  // again what the main search already did.
  Result<Ids> main(const SearchFilters& base, const Groups& groups, const std::optional<Around>& around,
                   std::vector<std::optional<Ids>>* seen = nullptr) const {
    // Without groups there is nothing to intersect. Filters that ask for something are searched on
    // their own; failing that, the ids the caller already knows are the result; with neither, the
    // result is empty rather than the whole mailbox.
    if (groups.empty()) {
      if (asks_for_something(base)) return run(base);
      if (around && around->ids) return *around->ids;
      return Ids{};
    }
    Ids running;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      auto ids = group(base, groups[i]);
      if (!ids) return fail(ids.error());
      // Copied before the move below takes the list. The caller must have sized `seen` to the
      // number of groups.
      if (seen != nullptr) (*seen)[i] = *ids;
      if (i == 0) {
        running = std::move(*ids);
      } else {
        // Erasing keeps the order of the first group's result: {5, 3, 9} followed by {9, 5} leaves
        // {5, 9}.
        std::erase_if(running, [&](std::int64_t id) { return !contains(*ids, id); });
      }
      // Groups after this point are not searched and their places in `seen` stay empty, which is
      // how count_hits knows what it still has to run.
      if (running.empty()) break;
    }
    return running;
  }

 private:
  const Store& store_;
  const ThreadTest& test_;
};

// Today's agenda in the local zone: its events, what waits for the user, mail due by the end of
// tomorrow; the first 20.
Result<Found> agenda(const Services& s, const ThreadTest& test, std::optional<std::int64_t> scope, std::int64_t now,
                     const question::Zone& local) {
  // start_of_day reads a midnight the clocks skip as that day's 00:00 UTC, so a day always has a
  // window the calendar accepts.
  const std::int64_t today = local.day_of(now);
  // Both ends come from the zone instead of adding 86,400 seconds, because a day on which the
  // clocks change is shorter or longer than 24 hours.
  const std::int64_t start = local.start_of_day(today);
  const std::int64_t end = local.start_of_day(today + 1);

  std::vector<Passage> out;
  auto events = events_ai_may_read(s.store, start, end);
  if (!events) return fail(events.error());
  for (const auto& e : *events) out.push_back(event_passage(e, local));

  // The empty topics leave this unnarrowed: the agenda wants whatever waits, not one subject.
  auto waiting = waiting_on_me(s.store, test, kAgendaItems, {});
  if (!waiting) return fail(waiting.error());
  std::move(waiting->begin(), waiting->end(), std::back_inserter(out));

  auto due = store::upcoming_due_messages(s.store, now, kAgendaDue);
  if (!due) return fail(due.error());
  // One day after today's end. On a Monday, `end` is Tuesday 00:00 and the limit Wednesday 00:00,
  // so mail due Tuesday evening is in and mail due at the limit itself is out. If the sum
  // overflows there is no limit.
  const auto due_by = checked::add(end, std::int64_t{86'400});
  for (const std::int64_t id : *due) {
    // A message can both wait for an answer and be due; it keeps its earlier place and is not
    // listed twice.
    if (has_passage(out, id)) continue;
    auto message = readable(s.store, id, scope);
    if (!message) return fail(message.error());
    if (!*message || !(*message)->due_at) continue;
    if (due_by && *(*message)->due_at >= *due_by) continue;
    out.push_back(passage_of(**message, {}, false));
  }
  // The cut takes from the end, so due mail goes first, then waiting mail, and events last.
  if (out.size() > kAgendaItems) out.resize(kAgendaItems);
  return found_of(std::move(out));
}

// Whether an event's title and location hold one of the words, all folded.
bool event_matches(const nlohmann::json& event, std::span<const std::string> folded_words) {
  // The match is by substring of the folded text, so the words must be folded the same way by the
  // caller. With no words, no event matches.
  const std::string haystack = search::fold(string_at(event, "title") + " " + string_at(event, "location"));
  return std::any_of(folded_words.begin(), folded_words.end(),
                     [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
}

// Runs in stages that build on each other: the groups' searches are intersected, widened once if
// empty, and topped up with partial matches; the messages are then loaded, ranked and cut, and
// made into passages. Last come the additions for the answer kind and the matches by meaning. The
// order matters, because `direct` and the total are fixed at set points and later stages add to
// the passages without changing either.
Result<Found> general(const Services& s, const Plan& plan, std::span<const people::Resolved> people,
                      std::optional<std::int64_t> scope, const std::optional<Around>& around, const ThreadTest& test,
                      std::int64_t now, const question::Zone& local) {
  const Store& store = s.store;
  const bool list = plan.kind == question::Kind::List;
  const bool around_ids = around && around->ids;
  const Searcher searcher(store, test);

  // Word groups.
  Groups groups = plan.topics;
  // Without topics each word becomes a group of its own, so a direct hit has to be found by every
  // word.
  if (groups.empty()) {
    for (const std::string& w : plan.words) groups.push_back({w});
  }

  // Base filters. A name that may mean two people narrows only a list question.
  SearchFilters base;
  base.account = scope;
  for (const people::Resolved& p : people) {
    if (p.other && !list) continue;
    base.from.insert(base.from.end(), p.addresses.begin(), p.addresses.end());
    if (list) base.from.insert(base.from.end(), p.domains.begin(), p.domains.end());
  }
  base.after = plan.after;
  base.before = plan.before;
  if (around) base.with = around->with;
  // Nothing narrows the search, so it looks back 30 days: with now at 1,700,000,000 it starts at
  // 1,697,408,000. Setting the date also makes the filters ask for something, without which the
  // main search would return nothing. The account does not count as narrowing, and a name skipped
  // above for its second meaning does not either.
  if (groups.empty() && base.from.empty() && base.with.empty() && !base.after && !base.before && !around_ids) {
    const auto after = checked::sub(now, kDefaultWindow);
    base.after = after ? *after : INT64_MIN;
  }

  // Main search.
  std::vector<std::optional<Ids>> seen(groups.size());
  auto main = searcher.main(base, groups, around, &seen);
  if (!main) return fail(main.error());
  Ids order = std::move(*main);

  // Hit counts: one search per group with the base filters (those the main search ran are reused),
  // counted once and shared by the order and the partial matches.
  std::unordered_map<std::int64_t, std::int64_t> hits;
  bool counted = false;
  const auto count_hits = [&]() -> Result<void> {
    if (counted) return {};
    // Set before the searches, which is fine because every caller returns at once when one of them
    // fails, so half-made counts are never read.
    counted = true;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (!seen[i]) {
        auto ids = searcher.group(base, groups[i]);
        if (!ids) return fail(ids.error());
        seen[i] = std::move(*ids);
      }
      for (const std::int64_t id : *seen[i]) ++hits[id];
    }
    return {};
  };
  // Looks up with find, not the index operator, so asking about an unknown id adds no entry to the
  // map.
  const auto hit_count = [&](std::int64_t id) {
    const auto it = hits.find(id);
    return it == hits.end() ? std::int64_t{0} : it->second;
  };

  // Direct hits and first order.
  if (around_ids) std::erase_if(order, [&](std::int64_t id) { return !contains(*around->ids, id); });
  if (!list && !groups.empty()) {
    // The candidate keys further down read these counts too, so they have to exist by then even if
    // the order here does not change.
    if (auto c = count_hits(); !c) return fail(c.error());
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int64_t a, std::int64_t b) { return hit_count(a) > hit_count(b); });
  }

  // One widening when nothing was found.
  if (order.empty() && !around_ids && !list && !groups.empty()) {
    // One restriction is dropped, never both: the dates if the plan is dated, otherwise the
    // senders. With neither to drop, nothing is searched again.
    std::optional<SearchFilters> wider;
    if (plan.dated) {
      wider = base;
      wider->after.reset();
      wider->before.reset();
    } else if (!base.from.empty()) {
      wider = base;
      wider->from.clear();
    }
    if (wider) {
      auto again = searcher.main(*wider, groups, around);
      if (!again) return fail(again.error());
      order = std::move(*again);
    }
  }
  // Taken after the widening and before the partial matches: widened results count as direct,
  // while what is appended below is marked related and stays out of the total.
  const Ids direct = order;

  // Partial matches, after the direct hits.
  if (!around_ids && !(list && plan.sure) && order.size() <= 2 && groups.size() >= 2) {
    if (auto c = count_hits(); !c) return fail(c.error());
    const auto threshold = static_cast<std::int64_t>(partial_threshold(groups.size()));
    Ids partial;
    for (const auto& [id, n] : hits) {
      if (n >= threshold && !contains(order, id)) partial.push_back(id);
    }
    // The map has no fixed order, so ties on the hit count are broken by the higher id to give the
    // same list every time.
    std::sort(partial.begin(), partial.end(), [&](std::int64_t a, std::int64_t b) {
      return hit_count(a) != hit_count(b) ? hit_count(a) > hit_count(b) : a > b;
    });
    order.insert(order.end(), partial.begin(), partial.end());
  }

  // Named entries and the due list.
  std::vector<std::string> entries;
  // Ambiguous names are included here although they may not have narrowed the search: they can
  // still lift a matching sender in the ranking. Lower case is what names_sender expects of its
  // entries.
  for (const people::Resolved& p : people) {
    for (const std::string& a : p.addresses) entries.push_back(text::lower(a));
    for (const std::string& d : p.domains) entries.push_back(text::lower(d));
  }
  Ids due;
  if (plan.upcoming) {
    auto listed_due = store::upcoming_due_messages(store, now, kDueRows);
    if (!listed_due) return fail(listed_due.error());
    due = std::move(*listed_due);
  }
  std::vector<std::string> folded_words;
  for (const std::string& w : plan.words) folded_words.push_back(search::fold(w));

  // Candidates.
  std::vector<Candidate> candidates;
  for (const std::int64_t id : order) {
    auto message = readable(store, id, scope);
    if (!message) return fail(message.error());
    if (!*message) continue;
    MessageDetail& m = **message;
    const bool is_direct = contains(direct, id);
    const bool in_thread = around && m.account_id == around->account_id && m.thread_id == around->thread_id;
    const std::string subject = search::fold(m.subject);
    const bool subject_has_word = std::any_of(folded_words.begin(), folded_words.end(), [&](const std::string& w) {
      return subject.find(w) != std::string::npos;
    });
    const bool named = !entries.empty() && names_sender(m.from.address, entries);
    // The window includes its start and excludes its end. A widened search can bring in mail
    // outside it, which is ranked lower but not dropped.
    bool outside = (plan.after && m.date < *plan.after) || (plan.before && m.date >= *plan.before);
    // An empty due list says nothing about any message, so it pushes none of them down.
    if (!outside && plan.upcoming && !due.empty() && !contains(due, m.id)) outside = true;
    const auto newer = checked::sub(std::int64_t{0}, m.date);
    Candidate c;
    c.related = !is_direct;
    // Earlier parts outweigh all later ones: a direct hit comes before any partial match, however
    // new that is. The date is negated so that newer mail sorts first; a date that can't be
    // negated sorts last.
    c.key = {!is_direct, -hit_count(id),        !in_thread, !subject_has_word, !named, outside,
             priority::is_company_address(m.from.address), newer ? *newer : INT64_MAX};
    c.message = std::move(m);
    candidates.push_back(std::move(c));
  }

  // Order.
  if (list) {
    const auto newest_first = [](const Candidate& a, const Candidate& b) { return a.message.date > b.message.date; };
    std::stable_sort(candidates.begin(), candidates.end(), newest_first);
    auto own = own_address_set(store);
    if (!own) return fail(own.error());
    const auto mine = [&](const Candidate& c) { return own->contains(text::lower(c.message.from.address)); };
    std::vector<Candidate> kept;
    std::vector<std::pair<std::int64_t, std::string>> keys;
    // `keys` and `kept` grow together, so a position in one is valid in the other. The account is
    // part of the key because a conversation is identified by both.
    for (Candidate& c : candidates) {
      std::pair<std::int64_t, std::string> key{c.message.account_id, c.message.thread_id};
      const auto at = std::find(keys.begin(), keys.end(), key);
      if (at == keys.end()) {
        keys.push_back(std::move(key));
        kept.push_back(std::move(c));
        continue;
      }
      // The user's own newest message stands for the conversation only until someone else's.
      Candidate& held = kept[static_cast<std::size_t>(at - keys.begin())];
      // With the user's message at 300 and another person's at 200 and 100, the one at 200 takes
      // the place and the one at 100 leaves it, since the held message is no longer the user's.
      if (mine(held) && !mine(c)) held = std::move(c);
    }
    // A replacement is older than the message it replaced, so the list may be out of date order
    // and is sorted again.
    std::stable_sort(kept.begin(), kept.end(), newest_first);
    candidates = std::move(kept);
  } else {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
  }

  // The total before the cut.
  const std::size_t total = static_cast<std::size_t>(
      std::count_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return !c.related; }));
  // The total above is counted first, so it may exceed the number of passages; for a list it
  // counts conversations, because those were already merged.
  const std::size_t cut = list ? kListCut : kPassageCut;
  if (candidates.size() > cut) candidates.resize(cut);

  // Passages.
  std::vector<Passage> passages;
  passages.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    passages.push_back(list ? listed(c.message, c.related) : passage_of(c.message, plan.words, c.related));
  }
  // Counted before the answer kind changes the passages, so added events can't keep the meaning
  // search below from running.
  const std::size_t direct_passages = direct_count(passages);

  // By answer kind.
  if (plan.kind == question::Kind::CatchUp) {
    // Replaces the ranked passages instead of adding to them.
    auto newest = newest_of_each(store, passages, plan.words);
    if (!newest) return fail(newest.error());
    passages = std::move(*newest);
  } else if (plan.kind == question::Kind::Plan) {
    // Looks forward 30 days from now, not from the start of the day; an overflowing end becomes
    // open.
    const auto until = checked::add(now, kDefaultWindow);
    auto events = events_ai_may_read(store, now, until ? *until : INT64_MAX);
    if (!events) return fail(events.error());
    std::vector<Passage> first;
    for (const auto& e : *events) {
      if (event_matches(e, folded_words)) first.push_back(event_passage(e, local));
    }
    // Matching events go ahead of the mail. They come after the cut, so the list can grow beyond
    // 20.
    std::move(passages.begin(), passages.end(), std::back_inserter(first));
    passages = std::move(first);
  }

  // The meaning of the words, when they found almost nothing.
  if (!around_ids && direct_passages <= 2 && !plan.words.empty()) {
    std::string text;
    for (const std::string& w : plan.words) {
      if (!text.empty()) text += ' ';
      text += w;
    }
    // The meaning search takes no thread test, so it is given the folders that test allows.
    const std::vector<std::int64_t> folders(test.readable_folders.begin(), test.readable_folders.end());
    auto meant = newmail::search_meaning(store, s.host.embedder, s.host.embedder_identity, text, folders);
    if (!meant) return fail(meant.error());
    for (const std::int64_t id : meant->ids) {
      if (has_passage(passages, id)) continue;
      auto message = readable(store, id, scope);
      if (!message) return fail(message.error());
      if (!*message) continue;
      // With a known conversation or filter matches, a message close in meaning also has to
      // involve the people concerned.
      if (around && !talks_with(**message, around->with)) continue;
      passages.push_back(passage_of(**message, plan.words, true));
    }
  }
  // Events and meaning matches are not in the total, so it can be 0 while there are passages.
  return Found{std::move(passages), total};
}

}  // namespace

// For example 5 groups need 3 hits and 4 need 2. Two groups would give 1, which the lower bound
// raises to 2, so one shared word group is never enough.
std::size_t partial_threshold(std::size_t groups) { return std::max<std::size_t>(2, groups - groups / 2); }

bool names_sender(std::string_view address, std::span<const std::string> entries) {
  const std::string a = text::lower(address);
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
    if (e.empty()) return false;
    if (a == e) return true;
    // The length check guarantees a character before the ending, so the index below stays in
    // range.
    if (a.size() <= e.size() || !a.ends_with(e)) return false;
    // The entry has to start at a boundary: example.com matches a sender at example.com or
    // mail.example.com, but not one at notexample.com.
    const char before = a[a.size() - e.size() - 1];
    return before == '@' || before == '.';
  });
}

// Tries the shortcuts in a fixed order and falls back to the general search. Waiting mail comes
// first, so it wins whatever kind the plan has.
Result<Found> ask_find(const Services& s, const Plan& plan, std::span<const people::Resolved> people,
                       std::optional<std::int64_t> scope, const std::optional<Around>& around) {
  auto test = thread_test(s.store, scope);
  if (!test) return fail(test.error());
  // The clock and zone are read once and handed down, so all parts of one answer agree on what
  // today is.
  const std::int64_t now = s.unix_now();
  const question::Zone local = s.outside.local_zone();

  if (plan.waiting_on_me) {
    auto waiting = waiting_on_me(s.store, *test, kWaitingList, plan.topics);
    if (!waiting) return fail(waiting.error());
    return found_of(std::move(*waiting));
  }
  if (plan.kind == question::Kind::CatchUp && any_call_word(plan)) {
    auto brief = brief_before_a_call(s.store, plan, *test, now, local);
    if (!brief) return fail(brief.error());
    // No brief is not a failure: the question goes on to the general search as an ordinary
    // catch-up.
    if (*brief) return std::move(**brief);
  }
  if (plan.kind == question::Kind::Plan && plan.words.empty()) return agenda(s, *test, scope, now, local);
  return general(s, plan, people, scope, around, *test, now, local);
}

}  // namespace velmio::ask
