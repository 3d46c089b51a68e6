// Search plans from the fast model; see plan_question.h.
#include "ask/plan_question.h"

#include <vector>

#include "ai/answer.h"
#include "ai/errors.h"
#include "ask/wall_internal.h"
#include "base/text.h"
#include "people/people.h"
#include "routing/routing.h"
#include "services/outside.h"
#include "services/services.h"

namespace velmio::ask {

namespace {

using nlohmann::json;

// The plan of the question's words alone.
Plan fallback(std::string_view text) {
  // Only the Question part is assigned; the fields Plan adds keep their defaults, and no name is
  // resolved on this path.
  Plan p;
  static_cast<question::Question&>(p) = plan::as_typed(text);
  return p;
}

bool is_found(const people::Resolved& r) { return !r.addresses.empty() || !r.domains.empty(); }

}  // namespace

std::string today_text(std::int64_t now, const question::Zone& local) {
  const auto wall = wall_of(now, local);
  if (!wall) return civil::utc_day_text(now);
  // 3 March 2026 gives "Tuesday 2026-03-03".
  return std::string(kWeekdays[static_cast<std::size_t>(wall->weekday)]) + " " + padded(wall->date.year, 4) + "-" +
         padded(wall->date.month, 2) + "-" + padded(wall->date.day, 2);
}

std::string plan_request(std::string_view question, std::span<const std::string> earlier,
                         const std::optional<json>& previous) {
  std::vector<std::string_view> asked;
  for (const std::string& e : earlier) {
    // Blank entries go before the limit is applied, so they take no place from real questions.
    if (!text::trim(e).empty()) asked.push_back(e);
  }
  // A previous plan is not mentioned when there is no earlier question.
  if (asked.empty()) return "Plan the search for: " + std::string(question);

  std::string out = "Asked before in this chat:\n";
  // Keeps the latest ones: with two over the limit, `first` is 2 and the two oldest are dropped.
  const std::size_t first = asked.size() > kEarlierQuestions ? asked.size() - kEarlierQuestions : 0;
  for (std::size_t i = first; i < asked.size(); ++i) {
    out += "- ";
    out += text::first_chars(asked[i], kEarlierQuestionChars);
    out += '\n';
  }
  if (previous) {
    if (const auto form = plan::carried(*previous)) {
      out += "The plan for the last one: ";
      // The `replace` handler writes ill-formed UTF-8 as U+FFFD, where the default one would
      // throw.
      out += form->dump(-1, ' ', false, json::error_handler_t::replace);
      out += '\n';
    }
  }
  out += "\nPlan the search for: ";
  out += question;
  return out;
}

Result<Plan> plan_question(const Services& services, std::string_view question, std::span<const std::string> earlier,
                           const std::optional<json>& previous) {
  // Trimmed before cutting, so leading blanks do not use up the length.
  const std::string_view text = text::first_chars(text::trim(question), kPlanQuestionChars);
  if (text.empty()) return fail(CoreError::bad_request());

  auto credential = routing::ask_ai_credential(services);
  if (!credential) return fail(credential.error());
  if (!*credential) return fallback(text);

  const std::int64_t now = services.unix_now();
  const question::Zone local = services.outside.local_zone();
  auto reply = routing::ask_ai(services, **credential, plan::system(today_text(now, local)),
                               plan_request(text, earlier, previous), plan::schema());
  if (!reply) {
    const CoreError& e = reply.error();
    // Only this one code falls back to the typed words; other errors reach the caller.
    if (e.kind() == CoreError::Kind::Ai && e.code() == ai::kFailed) return fallback(text);
    return fail(e);
  }

  // With exceptions off, bad JSON gives a discarded value, which is_object turns away on the next
  // line.
  const json answer = json::parse(text::trim(ai::without_code_fence(*reply)), nullptr, false);
  if (!answer.is_object() || !answer.contains("answer") || !answer.contains("topics")) return fallback(text);

  plan::Reading reading = plan::checked(answer, now, local);
  Plan p;
  static_cast<question::Question&>(p) = std::move(reading.question);
  p.about_itself = reading.about_itself;
  p.count = reading.count;

  auto people = people::resolve_names(services.store, p.names);
  if (!people) return fail(people.error());
  p.people = std::move(*people);

  // A name nothing was found for is searched by its own words, beyond the limit of topics.
  for (const people::Resolved& r : p.people) {
    if (is_found(r)) continue;
    std::vector<std::string> group;
    for (std::string_view piece : text::split_white_space(r.name)) {
      if (auto w = plan::word(piece)) group.push_back(std::move(*w));
    }
    // A topic without words matches nothing in matches_topics, so none is added.
    if (group.empty()) continue;
    // The first word is copied before the group is moved on the next line; swapping the two would
    // read a moved-from vector. A name giving two words adds one plan word and one topic of two
    // alternatives.
    p.words.push_back(group.front());
    p.topics.push_back(std::move(group));
  }
  // Taken from the model's answer, so the words added above for names are not in it.
  p.carried = plan::carried(answer);
  return p;
}

}  // namespace velmio::ask
