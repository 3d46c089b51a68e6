// The calendar events the AI may read; see events.h.
#include "ask/events.h"

#include "ask/event_json_internal.h"
#include "ask/passage.h"
#include "assist/material.h"
#include "calendars/calendars.h"
#include "model/calendar.h"
#include "model/read.h"
#include "store/accounts.h"
#include "store/calendar.h"

namespace velmio::ask {

using nlohmann::json;

// Keeps the events of inboxes whose AI switch is off away from the AI. The first function collects
// their ids from the accounts and the store; the other two call it before they read an event and
// leave out what it names. The set is read anew on each call, so a changed switch counts from the
// next one.
Result<std::set<std::int64_t>> events_ai_may_not_read(const Store& store) {
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  std::vector<std::int64_t> hidden;
  for (const Account& account : *accounts) {
    if (!assist::ai_switch(account)) hidden.push_back(account.id);
  }
  return store::events_of_inboxes(store, hidden);
}

Result<std::vector<json>> events_ai_may_read(const Store& store, std::int64_t start, std::int64_t end) {
  // Read first, and a failure ends the call: without the set there would be no telling which
  // events to hold back.
  auto hidden = events_ai_may_not_read(store);
  if (!hidden) return fail(hidden.error());
  auto occurrences = calendars::calendar_events(store, start, end);
  if (!occurrences) return fail(occurrences.error());
  const json events = rd::write<json>(*occurrences);
  std::vector<json> out;
  if (!events.is_array()) return out;
  for (const json& event : events) {
    if (!hidden->contains(integer_at(event, "event_id"))) out.push_back(event);
  }
  return out;
}

Result<std::optional<EventForAi>> event_for_ai(const Store& store, std::int64_t event_id, const question::Zone& local) {
  using Answer = std::optional<EventForAi>;
  auto hidden = events_ai_may_not_read(store);
  if (!hidden) return fail(hidden.error());
  // A hidden event gives the same empty answer as an unknown one.
  if (hidden->contains(event_id)) return Answer{};
  const auto event = store::event_for_question(store, event_id);
  if (!event) return Answer{};
  const Passage p = event_passage(*event, local);
  return Answer{EventForAi{assist::event_material(p.id, p.subject, p.text),
                           assist::event_source(p.id, p.subject, p.from, p.date)}};
}

}  // namespace velmio::ask
