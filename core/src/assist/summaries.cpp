// Summaries and explanations: the stored answer first, then the common shape of a writing request.
#include "assist/summaries.h"

#include <algorithm>

#include "assist/writing.h"
#include "services/services.h"
#include "store/ai_summaries.h"
#include "store/later.h"
#include "store/settings.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<SummarizeArg>, 4>& record_fields(SummarizeArg*) {
  static const std::array f{field<&SummarizeArg::account_id>("account_id", P::Required),
                            field<&SummarizeArg::thread_id>("thread_id", P::Required),
                            field<&SummarizeArg::language>("language", P::OptionalDefaulted),
                            field<&SummarizeArg::saved_only>("saved_only", P::Defaulted)};
  return f;
}

namespace assist {

namespace {

using Json = nlohmann::json;

// Names the setting read below and is also what ai_key_for is asked with, so explanations depend
// on the same switch as summaries.
constexpr std::string_view kSwitch = "ai_summaries";

enum class Aid { Summary, Explanation };

Json string_schema() { return Json{{"type", "string"}}; }

// The steps of both commands; they differ in when the switch is read, the key's kind, the prompt
// and the model.
Result<Json> reading_aid(const Services& services, const FetchBody& fetch, const SummarizeArg& arg, Aid aid) {
  // Settled before the key is built, so the key holds the language actually used and answers in
  // different languages are stored apart.
  const std::string language = language_of(arg.language);
  const bool summary = aid == Aid::Summary;
  // An explanation that may be written skips this check: a stored one is returned without reading
  // the switch here, and ai_key_for is reached only when a new one is needed.
  if (summary || arg.saved_only) {
    auto on = store::effective_setting(services.store, kSwitch);
    if (!on) return fail(on.error());
    if (*on != "on") {
      // With saved_only a null value means there is nothing to show, and callers must accept it as
      // a success.
      if (arg.saved_only) return Json(nullptr);
      return fail(turned_off());
    }
  }

  auto messages = readable_thread(services.store, arg.account_id, arg.thread_id);
  if (!messages) return fail(messages.error());
  // Opening an encrypted conversation asks quietly: no refusal for the reader to show.
  if (arg.saved_only && std::any_of(messages->begin(), messages->end(), is_encrypted)) return Json(nullptr);
  // Comes before the store is searched, so a conversation refused here doesn't get a stored answer
  // either.
  if (auto clear = refuse_encrypted(*messages); !clear) return fail(clear.error());

  // This date goes to both saved_summary and save_summary, which ties an answer to the state of
  // the conversation it was written for. Taking `->date` relies on readable_thread never
  // succeeding with an empty list.
  const std::int64_t newest =
      std::max_element(messages->begin(), messages->end(),
                       [](const MessageDetail& a, const MessageDetail& b) { return a.date < b.date; })
          ->date;
  auto thread = store::real_thread(services.store, arg.account_id, arg.thread_id);
  if (!thread) return fail(thread.error());
  // Account 7, thread "t1" and language "L" give "7:t1:L:short" for a summary and "7:t1:L:explain"
  // for an explanation, so the two never overwrite each other. The thread is the one real_thread
  // returned, not the one in the request.
  const std::string key = std::to_string(arg.account_id) + ":" + *thread + ":" + language +
                          (summary ? ":short" : ":explain");

  auto stored = store::saved_summary(services.store, key, newest);
  if (!stored) return fail(stored.error());
  if (*stored) {
    // A stored answer that can't be read is not an error: control falls through, and a new one is
    // written and saved under the same key.
    if (auto value = read_stored_answer(**stored)) return std::move(*value);
  }
  // The last exit before a credential or the model is needed, so opening a conversation with
  // saved_only never starts a writing request.
  if (arg.saved_only) return Json(nullptr);

  auto credential = ai_key_for(services, kSwitch);
  if (!credential) return fail(credential.error());
  // Prompt and schema are picked by the same flag and must stay a pair, since each prompt
  // describes the keys its schema lists.
  const Writing writing{summary, summary ? summary_prompt(language) : explanation_prompt(language),
                        summary ? summary_schema() : explanation_schema()};
  // The messages are moved away here, so whatever depends on them, such as `newest`, has to be
  // worked out earlier.
  auto value = write_over(services, fetch, *credential, std::move(*messages), writing);
  if (!value) return fail(value.error());
  // A failed save fails the whole command, although the answer was already written; a new answer
  // is returned only once it is stored.
  if (auto saved = store::save_summary(services.store, key, newest, dump_json(*value)); !saved) {
    return fail(saved.error());
  }
  return value;
}

}  // namespace

std::string summary_prompt(std::string_view language) {
  // The word limits and the "0 to 4" points are set only in this text: summary_schema gives types,
  // not lengths. A key renamed here must be renamed there too.
  std::string out = "You summarise an email conversation for the person it was sent to. ";
  out += kSafetyParagraph;
  out +=
      " It's read at a glance, so keep every part short and plain. summary: one sentence, at most 20 words, on what "
      "it is and where it stands. points: 0 to 4 facts worth knowing that the summary doesn't already say, such as "
      "amounts, dates that matter or decisions. Each at most 10 words, starting with the fact itself. Leave out when "
      "it was sent, and anything obvious. next: what this person might do now, at most 8 words, or an empty string "
      "if nothing. needs_reply: true only if someone is waiting on this person. Speak to the person as you, never as "
      "the user. Write in ";
  out += language;
  out += ", whatever language the emails are in.";
  return out;
}

std::string explanation_prompt(std::string_view language) {
  // Unlike the summary, this looks at the newest email alone and uses the earlier ones as context.
  // The four names it explains are the keys of explanation_schema.
  std::string out =
      "You explain the newest email in a conversation to the person who received it, in plain everyday words, as a "
      "helpful friend would. ";
  out += kSafetyParagraph;
  out +=
      " The earlier emails are only there for context. meaning: what the newest email really says, in at most two "
      "short sentences, without jargon. wants: what the sender wants this person to do, and by when if they say, in "
      "one sentence, or an empty string if nothing. tone: the sender's tone in one or two words, such as friendly, "
      "formal, annoyed or urgent. watch_out: anything easy to miss, such as a deadline, a cost, a condition or a "
      "request hidden in the middle, in one sentence, or an empty string if nothing. Speak to the person as you. "
      "Write in ";
  out += language;
  out += ", whatever language the emails are in.";
  return out;
}

const Json& summary_schema() {
  // Built once on first use and then shared by reference between requests.
  static const Json schema = answer_schema({{"summary", string_schema()},
                                            {"points", Json{{"type", "array"}, {"items", string_schema()}}},
                                            {"next", string_schema()},
                                            {"needs_reply", Json{{"type", "boolean"}}}});
  return schema;
}

const Json& explanation_schema() {
  static const Json schema = answer_schema({{"meaning", string_schema()},
                                            {"wants", string_schema()},
                                            {"tone", string_schema()},
                                            {"watch_out", string_schema()}});
  return schema;
}

Result<Json> ai_summarize(const Services& services, const FetchBody& fetch, const SummarizeArg& arg) {
  return reading_aid(services, fetch, arg, Aid::Summary);
}

Result<Json> ai_explain(const Services& services, const FetchBody& fetch, const SummarizeArg& arg) {
  return reading_aid(services, fetch, arg, Aid::Explanation);
}

}  // namespace assist
}  // namespace velmio
