// The narrow finders of a question about the user's mail, beside its general search: a stored fact
// that answers a question about a flight, a stay, an order, a parcel or an invoice directly; the
// people of the conversation a question is asked from; the messages typed search filters match;
// the conversations waiting for the user's answer; and the newest messages of the conversations a
// catch-up question found. The passage without text of list answers is ask::listed (passage.h).
//
// None of them writes anything or asks a model. Every message they hand out has passed
// assist::source_for_ai (its folder readable by the AI, not risky, not encrypted); one that does
// not is skipped. Store errors, and errors of source_for_ai and of the own addresses, are returned
// unchanged and drop what was gathered; newest_of_each alone skips a conversation it may not read.
//
// Each runs on the calling thread and reads through the store's connections; any thread, several
// at once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ask/passage.h"
#include "ask/thread_test.h"
#include "base/error.h"
#include "model/model.h"
#include "question/plan.h"
#include "question/zone.h"
#include "search/search.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::ask {

// What the caller of the general search already knows: the people of the conversation asked from
// (around), or the messages typed filters matched (search_results).
struct Around {
  // A lower-case address, or "@" and a lower-case domain, per other person of the conversation.
  std::vector<std::string> with;
  std::string thread_id;                         // as the caller gave it; empty for filters
  std::optional<std::vector<std::int64_t>> ids;  // the filters' messages, in the store's order
  std::int64_t account_id = 0;                   // the conversation's account; 0 for filters
  bool operator==(const Around&) const = default;
};

// The sources a finder gives a question, in rank order, and how many of them are direct matches
// (not related).
struct Found {
  std::vector<Passage> passages;
  std::size_t total = 0;
  bool operator==(const Found&) const = default;
};

// Whether a passage of message (or event) `id` is among `passages`.
bool has_passage(const std::vector<Passage>& passages, std::int64_t id);
// How many of `passages` are direct matches (not related).
std::size_t direct_count(const std::vector<Passage>& passages);
// The passages with their count of direct matches.
Found found_of(std::vector<Passage> passages);

// A stored fact answering a question: its value object with "kind" and "place" set, and the
// message it was read from.
struct FoundFact {
  nlohmann::json fact;
  std::int64_t message_id = 0;
  bool operator==(const FoundFact&) const = default;
};

// The range and order asked of the stored facts.
struct FactRange {
  std::optional<std::int64_t> from;   // inclusive
  std::optional<std::int64_t> until;  // exclusive
  bool newest_first = false;
  bool operator==(const FactRange&) const = default;
};

// The most rows the typed filters' search reads.
inline constexpr std::int64_t kTypedFilterRows = 300;
// How far back a forward-looking question looks without dates: an hour-old departure still counts.
inline constexpr std::int64_t kFactLookBack = 21'600;
// A year on when the same date a year later does not exist (29 February).
inline constexpr std::int64_t kYearSeconds = 31'536'000;
// The most conversations newest_of_each reads.
inline constexpr std::size_t kNewestConversations = 6;

// The fact kind of the first plan word that names one exactly ("flight", "flights", "fly",
// "plane"; "hotel", "stay", "check-in"; "order", "orders"; "package", "parcel", "delivery",
// "shipment", "tracking"; "invoice", "bill"); none when no word does.
std::optional<std::string_view> fact_kind_of(std::span<const std::string> words);

// Whether the word is one of the sixteen words that name a fact kind.
bool is_fact_kind_word(std::string_view word);

// The same local date and time one year on in the zone; 31,536,000 seconds on when that date does
// not exist. A local time the clocks skip or repeat on that day is taken at the offset in force
// just before it (Zone::instant_of).
std::int64_t one_year_on(std::int64_t instant, const question::Zone& local);

// The range and order of the facts a question asks about, at `now`: a forward-looking question
// ("upcoming", or a flight, stay or parcel) whose `before` has passed asks the same range a year
// on, oldest first; with `after`: up to `before` (or now with `latest`), newest first with
// `latest`; with `latest` alone: up to `before` or now, newest first; forward-looking without
// dates: from six hours ago on, oldest first; otherwise up to `before`, oldest first with one and
// newest first without.
FactRange fact_range(const Plan& plan, std::string_view kind, std::int64_t now, const question::Zone& local);

// The stored fact that answers a "fact" plan about the user's own bookings and orders (names only
// "i", "me", "my", "myself"; a plan word naming the kind): of the facts of that kind in
// fact_range (at most 50, from authenticated mail), the first whose message the AI may read (and
// belongs to `scope`, when given) and whose folded place, subject and compact value hold every
// other plan word, folded. None when the plan does not fit or no fact passes.
[[nodiscard]] Result<std::optional<FoundFact>> fact_for(const Store& store, const Plan& plan,
                                                       std::optional<std::int64_t> scope, std::int64_t now,
                                                       const question::Zone& local);

// The people of the account's conversation `thread_id` ("msg:" ids included), oldest message
// first and sender, To, Cc in turn, lower-cased, each once, the user's own addresses left out: the
// whole address at a public mail service (calendar::is_public_mail_domain), else "@" and its
// domain. NotFound when the conversation is not the account's.
[[nodiscard]] Result<Around> around(const Store& store, std::int64_t account_id, std::string_view thread_id);

// The messages the typed filters match, one row each, newest first, at most 300, only the
// scope's account when one is given; as `ids` of an Around without people.
[[nodiscard]] Result<Around> search_results(const Store& store, const SearchFilters& filters,
                                            std::optional<std::int64_t> scope);

// The conversations of the unified inbox's needs-you tab waiting for the user's answer, newest
// first: `limit` of them are listed (five times as many with topics), each kept when it passes
// the test and its latest message not from the user may be read by the AI and, with topics,
// matches a word of every topic in its subject or new text (search::matches_exactly). At most
// `limit` passages, cut around all the topic words.
[[nodiscard]] Result<std::vector<Passage>> waiting_on_me(const Store& store, const ThreadTest& test,
                                                         std::size_t limit,
                                                         std::span<const std::vector<std::string>> topics);

// The newest two messages of each of the first six conversations of the passages (their direct
// message passages only), and for a single conversation also the user's own newest message when
// it is not one of them; cut around the words. A conversation the AI may not read, or that cannot
// be loaded, is left out. The given passages are not part of the answer.
[[nodiscard]] Result<std::vector<Passage>> newest_of_each(const Store& store, std::span<const Passage> passages,
                                                          std::span<const std::string> words);

}  // namespace velmio::ask
