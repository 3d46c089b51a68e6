// The records the new-mail pipeline hands between its steps, and the testing seam that lets a
// test replace single steps to record their order or make them fail.
//
// The steps belong to later features (rules, spam, priority, alerts, AI, mail actions); the
// records here carry only what the pipeline and their current least forms read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace velmio {

// One conversation named in a bulk action: the folder is the one the user sees it in.
struct BulkThread {
  std::int64_t account_id = 0;
  std::string thread_id;  // a conversation id, or "msg:" and a message id
  std::int64_t folder_id = 0;
  bool operator==(const BulkThread&) const = default;
};

// One mail rule as the sync and the pipeline read it: what tells whether it needs message
// bodies before it runs. No rules can be made yet, so none is ever stored.
struct Rule {
  std::optional<std::string> ai_description;
  std::vector<std::string> words;
  std::vector<std::string> not_words;
  std::optional<bool> has_attachment;
  bool operator==(const Rule&) const = default;
};

// The maker's cloud AI service as the pipeline hands it to the AI sorter. No client exists in
// this build: `Engine::paid_ai` never gives one.
class CloudPaidAi {
 public:
  virtual ~CloudPaidAi() = default;
};

// The credential of the AI service chosen for a feature. No AI back end exists in this build:
// `Engine::ai_key_for` refuses every feature.
struct AiCredential {
  std::string service;
};

// Replacements for single steps of the pipeline, for tests only. An empty function means the
// real step runs. Set once before the engine is shared; read-only afterwards.
struct PipelineSteps {
  std::function<Result<std::uint64_t>(const Account&, std::int64_t now)> run_rules;
  std::function<Result<std::vector<std::string>>(const Account&)> left_senders;
  std::function<Result<void>(std::int64_t account_id)> note_contacts;
  std::function<Result<void>(std::int64_t account_id)> train_from_mail;
  std::function<Result<std::uint64_t>(const Account&)> check_new_mail;
  std::function<Result<std::uint64_t>(const Account&)> prioritise_mail;
  std::function<Result<void>()> sort_purchases;
  std::function<std::shared_ptr<CloudPaidAi>()> paid_ai;
  std::function<Result<void>(const Account&, const CloudPaidAi&)> ai_sort_mail;
  std::function<Result<Json>(const std::vector<BulkThread>&, std::string_view action,
                             const std::optional<std::string>& to)>
      bulk_threads;
  std::function<Result<std::vector<NewMail>>(std::int64_t account_id, const std::vector<NewMail>&)> keep_alertable;
  std::function<Result<void>(const Account&, const std::vector<NewMail>&, bool quiet)> send_alerts;
  std::function<Result<AiCredential>(std::string_view feature)> ai_key_for;
  std::function<Result<std::vector<std::string>>(const AiCredential&, std::int64_t message_id)> write_short_replies;
};

}  // namespace velmio

namespace velmio::engine {

// Whether the local hour (0-23) lies in the quiet hours from `start` up to, not including, `end`;
// a window past midnight wraps (22 to 7). Equal hours make an empty window.
bool in_quiet_hours(int hour, int start, int end);

}  // namespace velmio::engine
