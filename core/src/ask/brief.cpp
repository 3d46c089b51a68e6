// The brief before a call; see brief.h.
#include "ask/brief.h"

#include <algorithm>
#include <array>

#include "ask/check.h"
#include "ask/event_json_internal.h"
#include "ask/events.h"
#include "ask/own_internal.h"
#include "assist/material.h"
#include "base/checked.h"
#include "base/text.h"
#include "base/utf8.h"
#include "people/people.h"
#include "search/search.h"
#include "store/search.h"

namespace velmio::ask {

namespace {

using nlohmann::json;

// Compared whole and as spelled here, so "meetings" or "Call" does not count as a call word.
constexpr std::array<std::string_view, 4> kCallWords{"appointment", "meeting", "call", "meet"};
// Title words that are no one's name, compared lower-cased.
constexpr std::array<std::string_view, 11> kNameStopWords{"re",    "and",   "the",    "call",    "with",    "sync",
                                                          "intro", "daily", "weekly", "meeting", "catch-up"};

// One call word is enough to mark the whole topic, whatever other words it holds.
bool holds_call_word(const std::vector<std::string>& topic) {
  return std::any_of(topic.begin(), topic.end(), [](const std::string& w) { return is_call_word(w); });
}

// The capitalised words of a title that may be names.
std::vector<std::string> title_names(std::string_view title) {
  // Each word is returned on its own and in its original spelling: "Sync with Anna Berg" gives
  // "Anna" and "Berg", because "Sync" is a stop word and "with" has no capital.
  std::vector<std::string> out;
  for (std::string_view piece : text::split_white_space(title)) {
    const std::string_view word = text::letters_inside(piece);
    if (word.empty()) continue;
    std::size_t at = 0;
    // The first character is decoded from UTF-8 rather than taken as a byte, so a name starting
    // with an accented capital can pass too.
    if (!text::is_upper(utf8::next_char(word, at))) continue;
    const std::string lowered = text::lower(word);
    if (std::find(kNameStopWords.begin(), kNameStopWords.end(), lowered) != kNameStopWords.end()) continue;
    out.emplace_back(word);
  }
  return out;
}

// The event's attendees' addresses, lower-cased, without the user's own; repeats kept.
Result<std::vector<std::string>> attendees_of(const Store& store, const json& event) {
  auto mine = own_address_set(store);
  if (!mine) return fail(mine.error());
  std::vector<std::string> out;
  const auto list = event.find("attendees");
  // A missing or malformed attendee list gives an empty result, not an error, and so sends the
  // caller on to the names in the title.
  if (list == event.end() || !list->is_array()) return out;
  for (const json& attendee : *list) {
    if (!attendee.is_object()) continue;
    const auto address = attendee.find("address");
    if (address == attendee.end() || !address->is_string()) continue;
    std::string lowered = text::lower(address->get_ref<const std::string&>());
    // An empty address would match every sender in the searches below.
    if (text::trim(lowered).empty() || mine->contains(lowered)) continue;
    out.push_back(std::move(lowered));
  }
  return out;
}

}  // namespace

bool is_call_word(std::string_view word) {
  return std::find(kCallWords.begin(), kCallWords.end(), word) != kCallWords.end();
}

// Gives the folded words that pick the event. With the topics {"call", "meeting"} and {"anna"},
// the first is dropped whole and "anna" remains. An empty result means the question named nothing
// beyond the call itself, and the caller then takes the first event.
std::vector<std::string> brief_words(const Plan& plan) {
  std::vector<std::string> picked;
  if (plan.topics.empty()) {
    picked = plan.words;
  } else {
    for (const auto& topic : plan.topics) {
      if (!holds_call_word(topic)) picked.insert(picked.end(), topic.begin(), topic.end());
    }
  }
  std::vector<std::string> out;
  for (const std::string& w : picked) {
    // This test matters for the plain word list, as topics holding a call word were already
    // skipped above. Folding matches the folded titles these words are searched in.
    if (!is_call_word(w)) out.push_back(search::fold(w));
  }
  return out;
}

// Picks one coming event, works out who else is in it, and gathers recent mail with them as
// passages behind the event's own. No fitting event is an empty answer, not an error; any failed
// read ends the brief with that error.
Result<std::optional<Found>> brief_before_a_call(const Store& store, const Plan& plan, const ThreadTest& test,
                                                 std::int64_t now, const question::Zone& local) {
  using Answer = std::optional<Found>;
  const std::vector<std::string> words = brief_words(plan);
  // If adding the look-ahead to now overflows, the window runs to the largest 64-bit value instead
  // of wrapping into the past.
  const auto end = checked::add(now, kBriefAhead);
  auto events = events_ai_may_read(store, now, end ? *end : INT64_MAX);
  if (!events) return fail(events.error());

  // Takes the first fit in the order the events were returned. One matching word is enough, and it
  // may sit inside a longer one: "ann" also fits "planning".
  const auto event = std::find_if(events->begin(), events->end(), [&](const json& e) {
    if (words.empty()) return true;
    const std::string title = search::fold(string_at(e, "title"));
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return title.find(w) != std::string::npos; });
  });
  if (event == events->end()) return Answer{};

  auto people = attendees_of(store, *event);
  if (!people) return fail(people.error());
  // The title is only a fallback, used when no usable attendee other than the user is left.
  if (people->empty()) {
    auto resolved = people::resolve_names(store, title_names(string_at(*event, "title")));
    if (!resolved) return fail(resolved.error());
    for (const people::Resolved& r : *resolved) people->insert(people->end(), r.addresses.begin(), r.addresses.end());
  }

  Found out;
  out.passages.push_back(event_passage(*event, local));
  const store::KeepSummary keep = [&test](const ThreadSummary& row) { return test.passes(row); };
  // The cap counts addresses, not people, so someone whose name resolves to several addresses
  // takes several places.
  const std::size_t searched = std::min(people->size(), kBriefPeople);
  for (std::size_t i = 0; i < searched; ++i) {
    const std::string& person = (*people)[i];
    // Mail from the person and mail sent to them are searched separately, each with its own limit,
    // so a busy sender cannot crowd out the user's own replies. Both searches keep only threads
    // that pass the question's test.
    SearchFilters received;
    received.from = {person};
    auto from_them = store::search_threads_where(store, received, {}, kBriefReceived, false, keep);
    if (!from_them) return fail(from_them.error());
    SearchFilters sent;
    sent.to = {person};
    sent.folder = "sent";
    auto to_them = store::search_threads_where(store, sent, {}, kBriefSent, false, keep);
    if (!to_them) return fail(to_them.error());

    std::vector<std::int64_t> ids = message_ids(from_them->threads);
    const std::vector<std::int64_t> sent_ids = message_ids(to_them->threads);
    ids.insert(ids.end(), sent_ids.begin(), sent_ids.end());
    for (const std::int64_t id : ids) {
      // A message can turn up for several people, for example one sent to two attendees. It is
      // kept once, and the check comes first so that its text is not loaded again.
      if (has_passage(out.passages, id)) continue;
      auto source = assist::source_for_ai(store, id);
      if (!source) return fail(source.error());
      // A message with no source to give the AI is left out, and the brief goes on with the rest.
      if (!*source) continue;
      out.passages.push_back(passage_of((*source)->second, {}, false));
    }
  }
  return Answer{found_of(std::move(out.passages))};
}

}  // namespace velmio::ask
