/*
 * Turns each AI request into one POST to the service and the answer back into a typed record or a
 * CoreError. The record_fields tables give the JSON keys and say which must be present; both
 * writing a request and decoding a reply depend on them. The public operations differ only in path
 * and reply type and share post, which takes a token, writes the body, sends it and passes the
 * answer to paid::read_reply. There the shape of the JSON is checked before it is decoded. Errors
 * of the cloud layer are rewrapped as AI errors on the way out.
 */
#include "paid/paid.h"

#include <type_traits>
#include <utility>

#include "ai/errors.h"

namespace velmio {

using rd::Presence;

namespace {

// The service's failures reach the features as AI failures, shown like any other.
CoreError as_ai(const CoreError& e) { return ai::ai_error(e.code(), e.message()); }
// Also the answer for a reply that arrived but doesn't fit its record, so callers see one failure
// for both cases.
CoreError offline() { return as_ai(cloud::unreachable()); }

}  // namespace

// The pointer only selects the overload and is never read. The table is built on the first call
// and lives until the program ends, so the reference stays good. Its length is part of the return
// type: a field added here without raising the 5, in the header too, doesn't compile.
const std::array<rd::Field<AskSource>, 5>& record_fields(AskSource*) {
  static const std::array f{
      rd::field<&AskSource::id>("id", Presence::Required),
      rd::field<&AskSource::from>("from", Presence::Required),
      rd::field<&AskSource::subject>("subject", Presence::Required),
      rd::field<&AskSource::date>("date", Presence::Required),
      rd::field<&AskSource::text>("text", Presence::Required),
  };
  return f;
}

const std::array<rd::Field<AskRequest>, 3>& record_fields(AskRequest*) {
  static const std::array f{
      rd::field<&AskRequest::language>("language", Presence::Required),
      rd::field<&AskRequest::question>("question", Presence::Required),
      rd::field<&AskRequest::sources>("sources", Presence::Required),
  };
  return f;
}

const std::array<rd::Field<SortItem>, 4>& record_fields(SortItem*) {
  static const std::array f{
      rd::field<&SortItem::index>("index", Presence::Required),
      rd::field<&SortItem::from>("from", Presence::Required),
      rd::field<&SortItem::subject>("subject", Presence::Required),
      rd::field<&SortItem::text>("text", Presence::Required),
  };
  return f;
}

const std::array<rd::Field<SortRequest>, 2>& record_fields(SortRequest*) {
  static const std::array f{
      rd::field<&SortRequest::items>("items", Presence::Required),
      rd::field<&SortRequest::language>("language", Presence::Required),
  };
  return f;
}

const std::array<rd::Field<SpamRequest>, 4>& record_fields(SpamRequest*) {
  static const std::array f{
      rd::field<&SpamRequest::from>("from", Presence::Required),
      rd::field<&SpamRequest::subject>("subject", Presence::Required),
      rd::field<&SpamRequest::text>("text", Presence::Required),
      rd::field<&SpamRequest::language>("language", Presence::Required),
  };
  return f;
}

const std::array<rd::Field<BriefItem>, 3>& record_fields(BriefItem*) {
  static const std::array f{
      rd::field<&BriefItem::from>("from", Presence::Required),
      rd::field<&BriefItem::subject>("subject", Presence::Required),
      rd::field<&BriefItem::line>("line", Presence::Required),
  };
  return f;
}

const std::array<rd::Field<BriefRequest>, 2>& record_fields(BriefRequest*) {
  static const std::array f{
      rd::field<&BriefRequest::items>("items", Presence::Required),
      rd::field<&BriefRequest::language>("language", Presence::Required),
  };
  return f;
}

const std::array<rd::Field<AskItem>, 3>& record_fields(AskItem*) {
  static const std::array f{
      rd::field<&AskItem::id>("id", Presence::Required),
      rd::field<&AskItem::title>("title", Presence::Required),
      rd::field<&AskItem::value>("value", Presence::Defaulted),
  };
  return f;
}

// A headline alone is a full answer: {"headline":"None"} reads with no items.
const std::array<rd::Field<AskAnswer>, 2>& record_fields(AskAnswer*) {
  static const std::array f{
      rd::field<&AskAnswer::headline>("headline", Presence::Required),
      rd::field<&AskAnswer::items>("items", Presence::Defaulted),
  };
  return f;
}

// Only the index is required, as it ties the result to its message: {"index":2,"tab":"a"} reads
// with the other four texts empty.
const std::array<rd::Field<SortResult>, 6>& record_fields(SortResult*) {
  static const std::array f{
      rd::field<&SortResult::index>("index", Presence::Required),
      rd::field<&SortResult::tab>("tab", Presence::Defaulted),
      rd::field<&SortResult::label>("label", Presence::Defaulted),
      rd::field<&SortResult::group>("group", Presence::Defaulted),
      rd::field<&SortResult::line>("line", Presence::Defaulted),
      rd::field<&SortResult::due>("due", Presence::Defaulted),
  };
  return f;
}

// Unlike in AskAnswer the list is required: {"items":[]} is an answer without results, while {} is
// refused.
const std::array<rd::Field<SortAnswer>, 1>& record_fields(SortAnswer*) {
  static const std::array f{rd::field<&SortAnswer::items>("items", Presence::Required)};
  return f;
}

const std::array<rd::Field<SpamOpinion>, 2>& record_fields(SpamOpinion*) {
  static const std::array f{
      rd::field<&SpamOpinion::spam>("spam", Presence::Required),
      rd::field<&SpamOpinion::reason>("reason", Presence::Defaulted),
  };
  return f;
}

const std::array<rd::Field<BriefAnswer>, 1>& record_fields(BriefAnswer*) {
  static const std::array f{rd::field<&BriefAnswer::text>("text", Presence::Required)};
  return f;
}

namespace paid {

namespace {

// The record reader also takes a record written as an array of its values; the service writes
// objects only, so anything else is refused before it is read.
bool objects_only(const Json& value, bool items_are_records) {
  // Looks at the top value and, for replies that hold records, at each entry of "items"; deeper
  // values are left to the reader.
  if (!value.is_object()) return false;
  if (!items_are_records) return true;
  auto items = value.find("items");
  if (items == value.end() || !items->is_array()) return true;  // the reader judges it
  // One wrong entry refuses the whole answer: [{"index":0},[1,"a"]] fails at its second entry, and
  // the good first one is not kept.
  for (const Json& item : *items) {
    if (!item.is_object()) return false;
  }
  return true;
}

// A new reply type whose "items" are records must be added here, or entries written as arrays
// would get past objects_only.
template <class Reply>
constexpr bool kHoldsItems = std::is_same_v<Reply, AskAnswer> || std::is_same_v<Reply, SortAnswer>;

}  // namespace

CoreError signed_out() { return ai::ai_error("signed_out", "You are signed out."); }

// Only the error is changed; a good document passes through as it is.
Result<rd::StrictDoc> read_answer(long status, std::string_view body) {
  auto answer = cloud::read_answer(status, body);
  if (!answer) return fail(as_ai(answer.error()));
  return answer;
}

// The shape check has to come first, since decoding alone would accept a record written as an
// array.
template <class Reply>
std::optional<Reply> read_reply(const rd::StrictDoc& answer) {
  if (!objects_only(answer.root(), kHoldsItems<Reply>)) return std::nullopt;
  return cloud::decode<Reply>(answer);
}

// The template's body is visible only in this source file, so other files can link only to the
// types listed here; a new reply type needs its own line.
template std::optional<AskAnswer> read_reply<AskAnswer>(const rd::StrictDoc&);
template std::optional<SortAnswer> read_reply<SortAnswer>(const rd::StrictDoc&);
template std::optional<SpamOpinion> read_reply<SpamOpinion>(const rd::StrictDoc&);
template std::optional<BriefAnswer> read_reply<BriefAnswer>(const rd::StrictDoc&);

}  // namespace paid

CloudPaidAi::CloudPaidAi(CloudClient client, TokenSource token) : client_(std::move(client)), token_(std::move(token)) {}

// Calling an empty std::function throws, so it is tested first. The answer holds for this moment
// only; post asks for the token again.
bool CloudPaidAi::signed_in() const { return token_ && token_().has_value(); }

template <class Reply, class Request>
Result<Reply> CloudPaidAi::post(std::string_view path, const Request& request) const {
  std::optional<std::string> token = token_ ? token_() : std::nullopt;
  // Without the user's session nothing is sent.
  if (!token) return fail(paid::signed_out());

  // Both bearer and body are locals handed over by address, so they must stay alive until exchange
  // returns.
  const SecretText bearer(std::move(*token));
  // A std::map-backed value: keys in byte order whatever order the record declares them in.
  const Json body = rd::write<Json>(request);
  auto answer = client_.exchange("POST", path, &bearer, std::nullopt, &body);
  if (!answer) return fail(as_ai(answer.error()));
  auto reply = paid::read_reply<Reply>(*answer);
  if (!reply) return fail(offline());
  return std::move(*reply);
}

// The compiler can't check that a path belongs to its reply type; a wrong pair would show only
// when the answer is read.
Result<BriefAnswer> CloudPaidAi::brief(BriefRequest request) const { return post<BriefAnswer>("/paid/brief", request); }
Result<AskAnswer> CloudPaidAi::ask(AskRequest request) const { return post<AskAnswer>("/paid/ask", request); }
Result<SortAnswer> CloudPaidAi::sort(SortRequest request) const { return post<SortAnswer>("/paid/sort", request); }
Result<SpamOpinion> CloudPaidAi::spam(SpamRequest request) const { return post<SpamOpinion>("/paid/spam", request); }

}  // namespace velmio
