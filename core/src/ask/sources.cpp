// The sources of a question; see sources.h.
#include "ask/sources.h"

#include "ask/finders.h"
#include "ask/plan_question.h"
#include "ask/retrieval.h"
#include "assist/material.h"
#include "base/text.h"
#include "services/outside.h"
#include "services/services.h"
#include "store/settings.h"

namespace velmio::ask {

namespace {

using nlohmann::json;

// A list kind alone is not enough, since it says how to answer but not what to find. Known
// surroundings are, which is why they have to be worked out before this is asked.
bool something_to_look_for(const Plan& p, const std::optional<Around>& around) {
  return !p.words.empty() || !p.names.empty() || p.after || p.before || p.waiting_on_me || p.latest ||
         p.upcoming || p.kind == question::Kind::CatchUp || p.kind == question::Kind::Plan || around.has_value();
}

// A count question is planned as a list with a flag, and is told apart only here for the front
// end.
std::string_view kind_answer(const Plan& p) {
  if (p.kind == question::Kind::List) return p.count ? "count" : "list";
  return question::kind_word(p.kind);
}

}  // namespace

// The account is left out on purpose of this test: it says where to look, not what for. The result
// decides both whether typed filters replace the model's plan and whether a search without word
// groups is run at all.
bool asks_for_something(const SearchFilters& f) {
  return !f.words.empty() || !f.similar.empty() || !f.from.empty() || !f.to.empty() || !f.with.empty() ||
         f.after || f.before || f.has_attachment || f.unread || f.starred || f.folder;
}

// The sign of the id tells the types apart: -12 is an event, 12 an email.
json source_item(const Passage& p) {
  return json{{"id", p.id},           {"account_id", p.account_id}, {"thread_id", p.thread_id},
              {"folder_id", p.folder_id}, {"subject", p.subject},   {"from", p.from},
              {"date", p.date},       {"related", p.related},       {"source_type", p.id < 0 ? "event" : "email"}};
}

// Each step can end the command early, and the cheap refusals come before the plan, which may wait
// for the model. A question about the assistant or one with a stored fact is answered without any
// search.
Result<json> ai_ask_sources(const Services& s, const AskSourcesArg& a) {
  // The switch comes first: a switched-off feature says so whatever it was asked.
  auto setting = store::effective_setting(s.store, "ai_chat");
  if (!setting) return fail(setting.error());
  if (*setting != "on") return fail(assist::turned_off());

  // The question.
  const std::string_view question = text::trim(a.question);
  if (question.empty()) return fail(CoreError::invalid("Ask something first."));

  // The plan: typed filters that ask for something make it, else the model (or the words).
  Plan plan;
  // Filters that name just an account don't qualify, so the question is still planned and the
  // account serves as the scope below.
  if (a.filters && asks_for_something(*a.filters)) {
    plan = Plan::from_search(question, *a.filters);
  } else {
    auto planned = plan_question(s, question, a.previous, a.previous_plan);
    if (!planned) return fail(planned.error());
    plan = std::move(*planned);
  }
  // An explicit scope wins over the account in the filters.
  const std::optional<std::int64_t> scope = a.filters && !a.scope ? a.filters->account : a.scope;

  // About the assistant itself.
  if (plan.about_itself) return json{{"kind", "about_itself"}, {"sources", json::array()}, {"total", 0}};

  // A stored fact.
  auto fact = fact_for(s.store, plan, scope, s.unix_now(), s.outside.local_zone());
  if (!fact) return fail(fact.error());
  if (*fact) {
    // The fact's message is loaded under the same reading rule as any other source. If it yields
    // nothing, the fact is still returned, with an empty source list.
    auto source = assist::source_for_ai(s.store, (*fact)->message_id);
    if (!source) return fail(source.error());
    json sources = json::array();
    if (*source) sources.push_back(std::move((*source)->first));
    return json{{"kind", "fact"}, {"fact", std::move((*fact)->fact)}, {"sources", std::move(sources)}};
  }

  // What the caller already knows.
  std::optional<Around> known;
  // A conversation the question is about takes precedence; the filters' matches are then not
  // looked up.
  if (a.about) {
    auto found = ask::around(s.store, a.about->account_id, a.about->thread_id);
    if (!found) return fail(found.error());
    known = std::move(*found);
  } else if (a.filters) {
    // Works on a copy so that the lookup uses the resolved scope and the caller's filters stay as
    // they were.
    SearchFilters filters = *a.filters;
    filters.account = scope;
    auto found = search_results(s.store, filters, scope);
    if (!found) return fail(found.error());
    // Filters that matched nothing leave this unset. An empty id list would otherwise confine the
    // search to no messages at all.
    if (found->ids && !found->ids->empty()) known = std::move(*found);
  }

  // Something to look for.
  if (!something_to_look_for(plan, known)) {
    return fail(CoreError::invalid("Say what to look for, like who it's from or what it's about."));
  }

  // The sources.
  auto found = ask_find(s, plan, plan.people, scope, known);
  if (!found) return fail(found.error());
  json sources = json::array();
  // Keeps the rank order of the retrieval.
  for (const Passage& p : found->passages) sources.push_back(source_item(p));
  json others = json::array();
  for (const people::Resolved& r : plan.people) {
    // Only names with a second possible person are reported, so the front end can offer the other
    // one.
    if (r.other) others.push_back(json{{"name", r.name}, {"other", *r.other}});
  }
  json words = json::array();
  // The words come from the topic groups, flattened in order; a word in two groups appears twice.
  for (const auto& group : plan.topics) {
    for (const std::string& w : group) words.push_back(w);
  }
  // `total` is the number of direct matches before the cut, not the length of `sources`. `plan` is
  // the carried form that a follow-up question sends back, or null when there is none.
  return json{{"sources", std::move(sources)},
              {"kind", kind_answer(plan)},
              {"total", found->total},
              {"others", std::move(others)},
              {"words", std::move(words)},
              {"plan", plan.carried ? *plan.carried : json(nullptr)}};
}

}  // namespace velmio::ask
