// Polishing what the user writes: the gate, the text, the way, the style, one request.
#include "assist/polish.h"

#include <utility>

#include "ai/answer.h"
#include "assist/material.h"
#include "base/text.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// The pointer is never read; its type only picks the overload for the record. The size in the
// return type has to match the list, so a new field changes it here and in the header.
const std::array<rd::Field<PolishArg>, 3>& record_fields(PolishArg*) {
  static const std::array f{field<&PolishArg::text>("text", P::Required), field<&PolishArg::how>("how", P::Required),
                            field<&PolishArg::account_id>("account_id", P::OptionalDefaulted)};
  return f;
}

const std::array<rd::Field<Polished>, 1>& record_fields(Polished*) {
  static const std::array f{field<&Polished::text>("text", P::Required)};
  return f;
}

namespace assist {

namespace {

using Json = nlohmann::json;

struct Way {
  std::string_view how;
  std::string_view instruction;
};

// The one list of ways: polish_instruction takes both the sentence and the decision whether a
// `how` is valid from it, so a new way needs only an entry here.
constexpr std::array kWays{
    Way{"fix", "Fix spelling, grammar and punctuation only. Keep their words, tone and length."},
    Way{"shorter", "Make it shorter and clearer. Keep every fact, date, number and request."},
    Way{"formal", "Make it more formal and polite. Keep every fact, date, number and request."},
    Way{"friendly", "Make it warmer and friendlier. Keep every fact, date, number and request."},
    Way{"write",
        "Write a complete, ready-to-send email body from these notes about what it should say. No subject line."},
};

}  // namespace

std::optional<std::string_view> polish_instruction(std::string_view how) {
  for (const Way& way : kWays) {
    // Compared exactly, so "Fix" finds nothing. The view points at a literal and stays valid after
    // the call.
    if (way.how == how) return way.instruction;
  }
  return std::nullopt;
}

std::string polish_prompt(std::string_view instruction, std::string_view style_part) {
  std::string out = "You edit an email someone is writing. ";
  out += instruction;
  // The style part brings its own leading space, so when it is empty the prompt still has just one
  // space before the safety paragraph.
  out += style_part;
  out += ' ';
  out += kSafetyParagraph;
  out += " Keep their language. Return only the email text, with no greeting or sign-off";
  out += ' ';
  out += "added unless they had one or asked for a whole email, and no notes.";
  return out;
}

const Json& polish_schema() {
  static const Json schema = answer_schema({{"text", Json{{"type", "string"}}}});
  return schema;
}

// All that can be refused without a model is tested first, so an empty text or an unknown way
// costs no request, not even one for the style profile.
Result<Polished> ai_polish(const Services& services, const DraftStyle& style, const PolishArg& arg) {
  auto credential = ai_key_for(services, "ai_replies");
  if (!credential) return fail(credential.error());
  const std::string_view text = text::trim(arg.text);
  if (text.empty()) return fail(CoreError::invalid("Write something first."));
  const std::optional<std::string_view> instruction = polish_instruction(arg.how);
  if (!instruction) return fail(CoreError::bad_request());

  std::string style_part;
  // Without an account, or with an empty `style`, the profile isn't asked for. If none comes back,
  // style_part stays empty and the text is rewritten without it.
  if (arg.account_id && style) {
    if (std::optional<std::string> profile = style(*credential, *arg.account_id)) {
      style_part = " Match how this person writes: " + *profile;
    }
  }

  auto answer = ask(services, *credential, true, polish_prompt(*instruction, style_part),
                    text::first_chars(text, kMaxPolishedChars), polish_schema());
  if (!answer) return fail(answer.error());
  // Models may wrap JSON in a code fence despite the schema, so it is taken off before the answer
  // is read.
  auto read = rd::from_text<Polished>(ai::without_code_fence(*answer));
  if (!read) return fail(unreadable_answer());
  return std::move(*read);
}

}  // namespace assist
}  // namespace velmio
