// Written replies in the user's voice; see written_reply.h.
#include "assist/written_reply.h"

#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/answer.h"
#include "ai/clients.h"
#include "ai/errors.h"
#include "assist/writing.h"
#include "assist/small_reply.h"
#include "base/text.h"
#include "routing/routing.h"
#include "services/host.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/messages.h"
#include "store/settings.h"

namespace velmio {

const std::array<rd::Field<WriteReplyArg>, 3>& record_fields(WriteReplyArg*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&WriteReplyArg::message_id>("message_id", P::Required),
                            field<&WriteReplyArg::instruction>("instruction", P::Defaulted),
                            field<&WriteReplyArg::live>("live", P::OptionalDefaulted)};
  return f;
}

const std::array<rd::Field<WrittenReply>, 3>& record_fields(WrittenReply*) {
  using rd::Emit;
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&WrittenReply::reply>("reply", P::Required),
                            field<&WrittenReply::checked, Emit::WhenSet>("checked", P::OptionalDefaulted),
                            field<&WrittenReply::improved, Emit::WhenSet>("improved", P::OptionalDefaulted)};
  return f;
}

namespace assist {

namespace {

constexpr const WrittenReplyLimits& kLimits = kWrittenReplyLimits;

CoreError unreadable() { return ai::ai_error(ai::kFailed, "The AI couldn't work that one out."); }

// The writer's answer in the shape reply_schema asks for; reply_of reads it through the two
// functions below.
struct Reply {
  std::string reply;
};
const std::array<rd::Field<Reply>, 1>& record_fields(Reply*) {
  static const std::array f{rd::field<&Reply::reply>("reply", rd::Presence::Required)};
  return f;
}

// The models are asked for objects: the positional array form of records is not an answer.
bool read_value(rd::In in, Reply& out) { return in->is_object() && rd::read_record(in, out); }


// The standard-error line of an answer that is not a Reply. The reader counts bytes read, the
// failing one included; one past the end means the text ended too early. A text that is JSON
// but not a Reply stops at its end.
std::string not_in_shape(std::string_view answer, std::string_view read) {
  JsonWalk sax;  // where the text stops reading
  std::string_view category = "data";
  // This value stands when the text parses as JSON but is no Reply: the category remains "data"
  // and the position is the end of the text.
  std::size_t position = read.size();
  if (!Json::sax_parse(read, &sax)) {
    position = sax.position;
    category = position > read.size() ? "eof" : "syntax";
  }
  // The position may be one past the end, so it is clamped before the line feeds are counted.
  const std::string_view before = read.substr(0, std::min(position, read.size()));
  const std::size_t feed = before.rfind('\n');
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t column = position - (feed == std::string_view::npos ? 0 : feed + 1);
  // Line and column refer to the text left after the fence was cut, but the character count is
  // that of the whole answer.
  return "AI reply not in shape (" + std::string(category) + " at line " + std::to_string(line) + " column " +
         std::to_string(column) + ", " + std::to_string(text::char_count(answer)) + " chars)\n";
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx.
bool continues(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes of `s` up to a multi-byte character cut off at its end.
std::string_view whole_characters(std::string_view s) {
  // A UTF-8 character has at most four bytes, so the first byte of a cut-off one is among the last
  // three and nothing earlier needs a look.
  const std::size_t tail_from = s.size() > 3 ? s.size() - 3 : 0;
  for (std::size_t at = s.size(); at > tail_from; --at) {
    const auto lead = static_cast<unsigned char>(s[at - 1]);
    if (continues(lead)) continue;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // If the text ends in E2 82, the first two of three bytes, the lead asks for 3 and only 2 are
    // there, so both are dropped. A complete last character leaves the text as it is.
    return s.size() - (at - 1) < length ? s.substr(0, at - 1) : s;
  }
  // Reached for an empty text, or when the last three bytes all continue a character, as at the
  // end of a complete four-byte one.
  return s;
}

const Json& reply_schema() {
  static const Json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"reply"})},
      {"properties", {{"reply", {{"type", "string"}}}}},
  };
  return schema;
}

// The schema asks only for an integer; the scale from 1 to 10 is given in check_draft's prompt and
// is not enforced when the answer is read.
const Json& check_schema() {
  static const Json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"score", "problem"})},
      {"properties", {{"score", {{"type", "integer"}}}, {"problem", {{"type", "string"}}}}},
  };
  return schema;
}

// The closing rule about having no note matches the "(none)" that ai_write_reply puts in the
// request for a blank instruction.
std::string writer_system(std::string_view who) {
  std::string out = "You write a reply for ";
  out += who;
  out += " to send, in their voice, for them to check before sending. ";
  out += kSafetyParagraph;
  out +=
      " Write a whole reply, ready to send: greet the sender, answer each question and request in the latest email, "
      "and say what happens next where that fits. Make it as long as a good reply needs, and no longer. Never make "
      "up facts, such as prices, dates, numbers, links or promises, that aren't in the emails, the note or what ";
  out += who;
  out +=
      " says about themselves: leave them out instead. Write only the words of the reply, with no subject line and "
      "no signature. Use the language of the latest email unless told otherwise. If the note from ";
  out += who;
  out +=
      " says what to say, say that. With no note, never decide for them: if the email asks for a yes or no, or a "
      "choice, reply warmly without giving one.";
  return out;
}

// How the user writes, for the end of the system prompt: the profile, else a few sent texts.
Result<std::string> style_part(const Services& services, const DraftStyle& style, std::string_view credential,
                               std::int64_t account_id) {
  // An empty `style` function is allowed and counts as no profile. Once a profile is found, the
  // sent texts are not read from the store at all.
  if (std::optional<std::string> profile = style ? style(credential, account_id) : std::nullopt) {
    return " This is how they write, to match:\n\n" + *profile;
  }
  auto samples = how_they_write(services.store, account_id, kLimits.samples);
  if (!samples) return fail(samples.error());
  // Having no sent mail is not an error: the prompt then simply ends without a style part, while a
  // failed read of the samples fails the command.
  if (samples->empty()) return std::string();
  std::string out = " These are things they wrote lately, only to show how they sound:\n\n";
  for (std::size_t i = 0; i < samples->size(); ++i) {
    if (i > 0) out += "\n---\n";
    out += (*samples)[i];
  }
  return out;
}

}  // namespace

const std::array<rd::Field<DraftCheck>, 2>& record_fields(DraftCheck*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&DraftCheck::score>("score", P::Required),
                            field<&DraftCheck::problem>("problem", P::Required)};
  return f;
}

bool read_value(rd::In in, DraftCheck& out) { return in->is_object() && rd::read_record(in, out); }

std::string about_line(const Account& account, std::string_view who) {
  const std::string_view about = text::trim(account.prefs.about);
  if (about.empty()) return {};
  // The limit is applied after trimming, so leading white space does not use up any of the 1,000
  // characters.
  return " What " + std::string(who) + " says about themselves and this inbox, to use as facts:\n\n" +
         std::string(text::first_chars(about, kLimits.about_chars));
}

Result<std::string> reply_of(std::string_view answer) {
  // This is a view into `answer`, not a copy; the parse and the error line both work on it while
  // the caller's text is alive.
  const std::string_view read = ai::without_code_fence(answer);
  if (auto reply = rd::from_text<Reply>(read)) return std::move(reply->reply);
  // One write, so lines of commands running at once never interleave.
  std::cerr << not_in_shape(answer, read) << std::flush;
  return fail(unreadable());
}

Result<DraftCheck> check_draft(const Services& services, std::string_view credential, std::string_view note,
                               std::string_view request, std::string_view draft) {
  const std::string system =
      "You check a draft reply before its author sees it. " + std::string(kSafetyParagraph) +
      " Score it from 1 to 10 for whether it answers what the latest email asks, follows the person's note if there "
      "is one, gets the facts right, and reads naturally. problem: the single most important thing to fix, in one "
      "sentence, or an empty string if nothing.";
  const std::string user = "Note from the person: " + std::string(note) + "\n\n" + std::string(request) +
                           "\n\n<draft>\n" + neutral(draft) + "\n</draft>";
  auto answer = routing::ask_ai(services, credential, system, user, check_schema());
  if (!answer) return fail(answer.error());
  // The score is taken as it stands, even outside 1 to 10; ai_write_reply only compares it with
  // worst_kept.
  auto check = rd::from_text<DraftCheck>(ai::without_code_fence(*answer));
  if (!check) return fail(unreadable());
  return std::move(*check);
}

std::optional<std::string_view> live_piece(std::string_view value, std::size_t& sent) {
  const std::string_view whole = whole_characters(value);
  // The second test covers a value whose earlier bytes changed between steps, so that `sent` now
  // points into a character. Both cases leave `sent` untouched, and a later, longer value can go
  // on from there.
  if (sent >= whole.size() || continues(static_cast<unsigned char>(whole[sent]))) return std::nullopt;
  // The piece points into `value` and is valid only as long as the caller keeps that text. If "Hé"
  // arrives with only the first byte of its é, "H" is passed on and `sent` is 1; once é is whole
  // it follows alone and `sent` becomes 3.
  const std::string_view piece = whole.substr(sent);
  sent = whole.size();
  return piece;
}

Result<WrittenReply> ai_write_reply(const Services& services, const FetchBody& fetch, const DraftStyle& style,
                                    const WriteReplyArg& arg) {
  auto credential = ai_key_for(services, "ai_replies");
  if (!credential) return fail(credential.error());
  auto message = store::message_detail(services.store, arg.message_id);
  if (!message) return fail(message.error());
  auto readable = readable_thread(services.store, message->account_id, message->thread_id);
  if (!readable) return fail(readable.error());
  if (auto refused = refuse_encrypted(*readable); !refused) return fail(refused.error());
  auto messages = with_bodies(std::move(*readable), fetch);
  if (!messages) return fail(messages.error());
  if (auto refused = refuse_encrypted(*messages); !refused) return fail(refused.error());
  auto account = store::account(services.store, message->account_id);
  if (!account) return fail(account.error());

  // This branch leaves before the style, the sent samples and "ai_best_drafts" are read, so a
  // failure to read those cannot fail an on-device reply.
  if (*credential == routing::kOnDevice) {
    auto reply = write_reply_on_device(services, *message, *account, *messages, arg.instruction);
    if (!reply) return fail(reply.error());
    return WrittenReply{std::move(*reply), std::nullopt, std::nullopt};
  }

  const std::string who_writes = who(Addr{account->display_name, account->email});
  auto styled = style_part(services, style, *credential, account->id);
  if (!styled) return fail(styled.error());
  const std::string system = writer_system(who_writes) + about_line(*account, who_writes) + *styled;
  const std::string_view trimmed = text::trim(arg.instruction);
  // An instruction of nothing but white space counts as no note. The same string goes to the
  // writer and later to the reviewer, so both judge by one note.
  const std::string note(trimmed.empty() ? std::string_view("(none)") : trimmed);
  const std::string user = "Note from the person: " + note + "\n\n" + as_material(*messages);

  // The setting is read before the first request, so a failed read ends the command without a
  // model having been asked.
  auto best_drafts = store::effective_setting(services.store, "ai_best_drafts");
  if (!best_drafts) return fail(best_drafts.error());
  const bool best = *best_drafts == "on";

  Result<std::string> answer = std::string();
  // With best drafts on there is no preview, since the draft shown could still be replaced by the
  // rewrite.
  if (arg.live && !best) {
    // Bytes of the reply passed on so far, for this run only.
    std::size_t sent = 0;
    // The callback captures by reference and uses `sent`, `arg` and `services`, so it must not be
    // called after this function has returned.
    const ai::LiveCallback live = [&](const std::string& so_far) {
      if (!services.host.writing_listener) return;
      // `so_far` is the answer from its beginning each time, not the newest part; `sent` is what
      // keeps text already passed on from going out again.
      const std::optional<std::string> value = ai::text_so_far(so_far, "reply");
      if (!value) return;
      // The piece points into `value`, which ends with this call, so a listener that keeps the
      // text has to copy it.
      if (const auto piece = live_piece(*value, sent)) services.host.writing_listener(*arg.live, *piece);
    };
    answer = routing::ask_writer_live(services, *credential, system, user, reply_schema(), live);
  } else {
    answer = routing::ask_writer(services, *credential, system, user, reply_schema());
  }
  if (!answer) return fail(answer.error());
  // The result is read from the complete answer and not put together from the previewed pieces, so
  // an unreadable answer still fails after pieces were shown.
  auto reply = reply_of(*answer);
  if (!reply) return fail(reply.error());
  if (!best) return WrittenReply{std::move(*reply), std::nullopt, std::nullopt};

  auto check = check_draft(services, *credential, note, user, *reply);
  // From here on a usable draft exists, so no later failure fails the command; `checked` false
  // tells the caller that no score was obtained.
  if (!check) return WrittenReply{std::move(*reply), false, std::nullopt};
  // A score of 7 keeps the draft and a score of 6 goes on to the rewrite.
  if (check->score > kLimits.worst_kept) return WrittenReply{std::move(*reply), true, false};

  // The second request repeats the whole first one, note and emails included, and adds the draft
  // and the reviewer's sentence, so the writer still has every fact at hand.
  const std::string again = user + "\n\nA first try at this reply was:\n<draft>\n" + neutral(*reply) +
                            "\n</draft>\nA reviewer found this wrong with it: " + check->problem +
                            "\nWrite a better reply that fixes that.";
  auto rewrite = routing::ask_writer(services, *credential, system, again, reply_schema());
  // A failed request and an unreadable answer end up in one Result here; for an unreadable one
  // reply_of has also written its line to standard error.
  auto rewritten = rewrite ? reply_of(*rewrite) : Result<std::string>(fail(rewrite.error()));
  // `reply` was only lent out as a view until now, so the first draft is intact and can be
  // returned. The flags are the same as for a draft that scored well.
  if (!rewritten) return WrittenReply{std::move(*reply), true, false};
  // The rewrite is not scored again, so one command makes at most three requests here: draft,
  // check and rewrite.
  return WrittenReply{std::move(*rewritten), true, true};
}

}  // namespace assist
}  // namespace velmio
