// Quick answers from the cloud AI service; see quick_answer.h.
#include "ask/quick_answer.h"

#include <algorithm>
#include <set>
#include <utility>

#include "assist/material.h"
#include "assist/writing.h"
#include "base/text.h"
#include "cloud/cloud.h"
#include "paid/paid.h"
#include "services/ai_service.h"
#include "services/services.h"
#include "store/settings.h"

namespace velmio::ask {

namespace {

using nlohmann::json;

std::int64_t date_of(const json& item) {
  const auto at = item.find("date");
  return at != item.end() && at->is_number_integer() ? at->get<std::int64_t>() : 0;
}

const json* source_with_id(const std::vector<json>& sources, std::int64_t id) {
  for (const json& s : sources) {
    if (s.at("id") == id) return &s;
  }
  return nullptr;
}

}  // namespace

void newest_first(std::vector<json>& items) {
  std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) { return date_of(a) > date_of(b); });
}

Result<json> ai_ask(const Services& s, const AskArg& a) {
  // The gate, in this order: a switched-off feature says so whatever it was asked.
  auto setting = store::effective_setting(s.store, "ai_chat");
  if (!setting) return fail(setting.error());
  if (*setting != "on") return fail(assist::turned_off());
  const std::string question(text::trim(a.question));
  if (question.empty()) return fail(CoreError::invalid("Ask something first."));
  const std::shared_ptr<const PaidAi> service = s.ai.paid_ai(s.host);
  if (!service) return fail(cloud::signed_out());

  // The messages, in the order given; every entry looked at uses a place.
  AskRequest request;
  std::vector<json> sources;
  const std::size_t places = std::min(a.ids.size(), kQuickAnswerPlaces);
  for (std::size_t i = 0; i < places; ++i) {
    const std::int64_t id = a.ids[i];
    // A calendar event of the sources: the service answers from messages only, and looked up as
    // a message it would fail the whole answer.
    if (id < 0) continue;
    if (source_with_id(sources, id) != nullptr) continue;
    auto found = assist::source_for_ai(s.store, id);
    if (!found) return fail(found.error());
    if (!*found) continue;
    const MessageDetail& message = (*found)->second;
    // The plain text as it is, quoted history and all: a reply often carries the figure asked for.
    request.sources.push_back(AskSource{id, assist::who(message.from), message.subject, message.date,
                                        std::string(assist::first_chars(assist::plain_of(message), kQuickAnswerChars))});
    sources.push_back(std::move((*found)->first));
  }
  if (sources.empty()) return json{{"headline", kNothingToAnswer}, {"items", json::array()}};

  request.question = question;
  request.language = assist::language_of(a.language);
  auto answer = service->ask(std::move(request));
  if (!answer) return fail(answer.error());

  // Each item tied to a message that was sent, the first item of a message alone.
  std::vector<json> items;
  std::set<std::int64_t> seen;
  for (AskItem& item : answer->items) {
    if (!seen.insert(item.id).second) continue;
    const json* source = source_with_id(sources, item.id);
    if (source == nullptr) continue;
    json row = *source;
    row["title"] = std::move(item.title);
    row["value"] = std::move(item.value);
    items.push_back(std::move(row));
  }
  newest_first(items);
  return json{{"headline", std::move(answer->headline)}, {"items", std::move(items)}};
}

}  // namespace velmio::ask
