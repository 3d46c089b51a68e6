// The maker's cloud AI service: answers to a question from a set of messages, the sorting of new
// mail, a second opinion on possible spam and the "needs you" brief. The service does its own
// prompting and model choice; the program sends plain records and reads plain records.
//
// Request records are written with every field, through a generic JSON value, so object keys come
// out in byte order. Reply records are read strictly: unknown keys are skipped, a listed key must
// have its type (null is never a text, a flag or a number), a required one must be there, and the
// others read as empty when missing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cloud/cloud.h"
#include "model/read.h"

namespace velmio {

// ---- requests ----

// One message the answer may use; answer items point back to it by `id`.
struct AskSource {
  std::int64_t id = 0;
  std::string from;
  std::string subject;
  std::int64_t date = 0;  // Unix seconds
  std::string text;
};

struct AskRequest {
  std::string language;  // of the answer, as the caller gives it
  std::string question;
  std::vector<AskSource> sources;
};

// One new message to sort; results point back to it by `index`, its place in the batch.
struct SortItem {
  std::uint64_t index = 0;
  std::string from;
  std::string subject;
  std::string text;
};

struct SortRequest {
  std::vector<SortItem> items;
  std::string language;
};

struct SpamRequest {
  std::string from;
  std::string subject;
  std::string text;
  std::string language;  // of the reason
};

struct BriefItem {
  std::string from;
  std::string subject;
  std::string line;
};

struct BriefRequest {
  std::vector<BriefItem> items;
  std::string language;
};

// ---- replies ----

struct AskItem {
  std::int64_t id = 0;  // the AskSource it comes from
  std::string title;
  std::string value;
};

struct AskAnswer {
  std::string headline;
  std::vector<AskItem> items;
};

struct SortResult {
  std::uint64_t index = 0;  // the SortItem it answers
  std::string tab;
  std::string label;
  std::string group;
  std::string line;
  std::string due;
};

struct SortAnswer {
  std::vector<SortResult> items;
};

struct SpamOpinion {
  bool spam = false;
  std::string reason;
};

struct BriefAnswer {
  std::string text;
};

const std::array<rd::Field<AskSource>, 5>& record_fields(AskSource*);
const std::array<rd::Field<AskRequest>, 3>& record_fields(AskRequest*);
const std::array<rd::Field<SortItem>, 4>& record_fields(SortItem*);
const std::array<rd::Field<SortRequest>, 2>& record_fields(SortRequest*);
const std::array<rd::Field<SpamRequest>, 4>& record_fields(SpamRequest*);
const std::array<rd::Field<BriefItem>, 3>& record_fields(BriefItem*);
const std::array<rd::Field<BriefRequest>, 2>& record_fields(BriefRequest*);
const std::array<rd::Field<AskItem>, 3>& record_fields(AskItem*);
const std::array<rd::Field<AskAnswer>, 2>& record_fields(AskAnswer*);
const std::array<rd::Field<SortResult>, 6>& record_fields(SortResult*);
const std::array<rd::Field<SortAnswer>, 1>& record_fields(SortAnswer*);
const std::array<rd::Field<SpamOpinion>, 2>& record_fields(SpamOpinion*);
const std::array<rd::Field<BriefAnswer>, 1>& record_fields(BriefAnswer*);

// ---- the service ----

// How the features reach the service: the engine's CloudPaidAi, or one a host or a test gives.
// Every operation may run on any thread, several at once. Failures are CoreError::Ai carrying the
// service's own code and message, or "offline" when it cannot be reached or read.
class PaidAi {
 public:
  virtual ~PaidAi() = default;
  [[nodiscard]] virtual Result<BriefAnswer> brief(BriefRequest request) const = 0;
  [[nodiscard]] virtual Result<AskAnswer> ask(AskRequest request) const = 0;
  [[nodiscard]] virtual Result<SortAnswer> sort(SortRequest request) const = 0;
  [[nodiscard]] virtual Result<SpamOpinion> spam(SpamRequest request) const = 0;
};

// Gives the session token of the service account, or none while there is no usable one.
using TokenSource = std::function<std::optional<std::string>()>;

// The service on the account server: each operation is one POST of its request record with the
// session as a bearer token, through a client with the longer AI time limit. Nothing is retried
// and nothing is kept between calls; the token is read afresh for each.
class CloudPaidAi final : public PaidAi {
 public:
  CloudPaidAi(CloudClient client, TokenSource token);

  [[nodiscard]] Result<BriefAnswer> brief(BriefRequest request) const override;
  [[nodiscard]] Result<AskAnswer> ask(AskRequest request) const override;
  [[nodiscard]] Result<SortAnswer> sort(SortRequest request) const override;
  [[nodiscard]] Result<SpamOpinion> spam(SpamRequest request) const override;

  // Whether the token source has a token now.
  bool signed_in() const;
  const CloudClient& client() const { return client_; }

 private:
  template <class Reply, class Request>
  Result<Reply> post(std::string_view path, const Request& request) const;

  CloudClient client_;
  TokenSource token_;
};

namespace paid {

// The error a call answers when the service account has no session.
CoreError signed_out();

// What an answer of the service means, kept apart from the sending so it can be checked on any
// bytes: the account server's reading (cloud::read_answer) with its errors as AI errors.
[[nodiscard]] Result<rd::StrictDoc> read_answer(long status, std::string_view body);

// Reads one reply record from an answer's value (AskAnswer, SortAnswer, SpamOpinion or
// BriefAnswer); none when it does not fit. Every record in it must be a JSON object, and none may
// repeat a key.
template <class Reply>
std::optional<Reply> read_reply(const rd::StrictDoc& answer);

}  // namespace paid
}  // namespace velmio
