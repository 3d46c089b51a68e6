// The needs-you brief: gathering, the signature, the stored row and the request to the service.
//
// The stored row is read as outside input: a row that is not JSON, lacks a string "sign" equal
// to today's signature, or lacks a string "text" is no stored brief, and the next request
// without saved_only replaces it.
#include "assist/brief.h"

#include <algorithm>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "assist/dates.h"
#include "assist/material.h"
#include "assist/writing.h"
#include "base/text.h"
#include "base/utf8.h"
#include "cloud/cloud.h"
#include "paid/paid.h"
#include "services/ai_service.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/settings.h"

namespace velmio {

const std::array<rd::Field<BriefArg>, 2>& record_fields(BriefArg*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&BriefArg::saved_only>("saved_only", P::Defaulted),
                            field<&BriefArg::language>("language", P::OptionalDefaulted)};
  return f;
}

const std::array<rd::Field<NeedsYouBrief>, 2>& record_fields(NeedsYouBrief*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&NeedsYouBrief::text>("text", P::Required),
                            field<&NeedsYouBrief::count>("count", P::Required)};
  return f;
}

namespace assist {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kNothing = "Nothing needs you right now.";
constexpr std::string_view kTab = "needs_you";

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += between;
    out += parts[i];
  }
  return out;
}

// The stored brief's text when the row is one of this signature.
std::optional<std::string> stored_text(const std::optional<std::string>& row, std::string_view sign) {
  if (!row) return std::nullopt;
  const Json value = Json::parse(*row, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto kept_sign = value.find("sign");
  auto text = value.find("text");
  if (kept_sign == value.end() || !kept_sign->is_string() ||
      kept_sign->get_ref<const std::string&>() != sign) {
    return std::nullopt;
  }
  // A row without its text (damaged, or written by something else) is replaced, not served.
  if (text == value.end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

BriefItem item_of(const ThreadSummary& t, bool encrypted) {
  std::string line;
  if (!encrypted) {
    const std::string& whole = t.ai_line && !t.ai_line->empty() ? *t.ai_line : t.snippet;
    line = std::string(text::first_chars(whole, kBriefLimits.line_chars));
  }
  return BriefItem{joined(t.participants, ", "), t.subject, std::move(line)};
}

}  // namespace

Result<std::vector<ThreadSummary>> needs_you_conversations(const Store& store) {
  auto inboxes = store::inbox_folder_ids(store);
  if (!inboxes) return fail(inboxes.error());

  std::map<std::int64_t, Account> accounts;
  std::vector<ThreadSummary> kept;
  for (const auto& [folder_id, prefs_text] : *inboxes) {
    if (!model::prefs_or_default(prefs_text).in_all_inbox) continue;
    auto place = store::folder_role_and_path(store, folder_id);
    if (!place) return fail(place.error());
    if (!*place) continue;  // gone since the inboxes were listed
    const std::string& path = (*place)->second;

    auto threads = store::list_threads_filtered(store, folder_id, kBriefLimits.per_inbox, 0, /*conversations=*/true,
                                                std::string(kTab), /*unread_only=*/false);
    if (!threads) return fail(threads.error());
    for (ThreadSummary& t : *threads) {
      auto known = accounts.find(t.account_id);
      if (known == accounts.end()) {
        auto account = store::account(store, t.account_id);
        if (!account) return fail(account.error());
        known = accounts.emplace(t.account_id, std::move(*account)).first;
      }
      // The same rules as every assistant feature: the inbox's switch and the folders kept from
      // the AI, and no suspicious mail.
      if (!ai_may_read(known->second, "inbox", path) || t.risk >= 1) continue;
      kept.push_back(std::move(t));
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ThreadSummary& a, const ThreadSummary& b) { return a.last_date > b.last_date; });
  if (kept.size() > kBriefLimits.conversations) kept.resize(kBriefLimits.conversations);
  return kept;
}

std::string brief_signature(std::int64_t now, std::string_view language, std::span<const ThreadSummary> conversations) {
  std::vector<std::string> keys;
  keys.reserve(conversations.size());
  for (const ThreadSummary& t : conversations) keys.push_back(std::to_string(t.account_id) + ":" + t.thread_id);
  std::sort(keys.begin(), keys.end());
  // Repaired so that the row written as JSON holds exactly this text and matches it when read
  // back, whatever bytes a thread id holds.
  return utf8::repaired(day_text(now) + "|" + std::string(language) + "|" + joined(keys, ","));
}

namespace cmd {

Result<std::optional<NeedsYouBrief>> ai_brief(const Services& s, BriefArg a) {
  const std::string language = language_of(a.language);
  if (a.saved_only) {
    auto summaries = store::effective_setting(s.store, "ai_summaries");
    if (!summaries) return fail(summaries.error());
    if (*summaries != "on") return std::nullopt;
  }

  auto conversations = needs_you_conversations(s.store);
  if (!conversations) return fail(conversations.error());
  const auto count = static_cast<std::int64_t>(conversations->size());
  const std::string sign = brief_signature(s.unix_now(), language, *conversations);

  auto row = store::setting(s.store, kBriefRow);
  if (!row) return fail(row.error());
  if (auto text = stored_text(*row, sign)) return NeedsYouBrief{std::move(*text), count};
  if (a.saved_only) return std::nullopt;
  if (conversations->empty()) return NeedsYouBrief{std::string(kNothing), 0};

  auto service = s.ai.paid_ai(s.host);
  if (!service) return fail(cloud::signed_out());

  BriefRequest request;
  request.language = language;
  request.items.reserve(conversations->size());
  for (const ThreadSummary& t : *conversations) {
    auto encrypted = store::thread_encrypted(s.store, t.account_id, t.thread_id);
    if (!encrypted) return fail(encrypted.error());
    request.items.push_back(item_of(t, *encrypted));
  }

  auto answer = service->brief(std::move(request));
  if (!answer) return fail(answer.error());
  if (text::trim(answer->text).empty()) {
    return fail(unreadable_answer());
  }

  const Json kept{{"sign", sign}, {"text", answer->text}};
  const std::string bytes = kept.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto stored = store::set_setting(s.store, kBriefRow, bytes); !stored) return fail(stored.error());
  return NeedsYouBrief{std::move(answer->text), count};
}

}  // namespace cmd
}  // namespace assist
}  // namespace velmio
