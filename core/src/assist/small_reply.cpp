// Written replies on the on-device model; see small_reply.h.
//
// The flow: the values below are worked out first (nothing is asked yet), then the understanding
// request turns the newest email into one sentence and a list of what it asks, and the writing
// requests see that sentence and list instead of the email itself. The small model copies and
// drifts less when it never sees the mail it answers; when there is no understanding, it gets the
// email after all. The model's sentence and items enter the writing prompt as they are: they stand
// outside any email element there.
#include "assist/small_reply.h"

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "ai/errors.h"
#include "assist/material.h"
#include "assist/writing.h"
#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "classify/priority.h"
#include "model/read.h"
#include "on_device/on_device.h"
#include "services/services.h"
#include "store/style_profiles.h"

namespace velmio::assist {

namespace {

// The prompt texts name their own sentence counts; the character and message limits used below
// come from this one object.
constexpr const SmallReplyLimits& kLimits = kSmallReplyLimits;

// One writing answer.
struct Parts {
  std::string greeting;
  std::string answer;
  std::string closing;
};

// All three are required, so an answer that lacks one is refused. An empty string still counts as
// present: emptiness is dealt with later, in parts_of_small_reply.
const std::array<rd::Field<Parts>, 3>& record_fields(Parts*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&Parts::greeting>("greeting", P::Required),
                            field<&Parts::answer>("answer", P::Required),
                            field<&Parts::closing>("closing", P::Required)};
  return f;
}

// The model is asked for an object: the positional array form of records is not an answer.
bool read_value(rd::In in, Parts& out) { return in->is_object() && rd::read_record(in, out); }

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// The joiner U+200D and the variation selector U+FE0F go too, since they would stay behind as
// invisible leftovers once the emoji around them is removed. The first range also takes plain
// symbols, such as the check mark U+2713.
bool is_emoji(char32_t c) {
  return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0x200D || c == 0xFE0F;
}

// The line's pieces between spaces, empty ones dropped, joined by one space.
std::string one_space_apart(std::string_view line) {
  // Only U+0020 splits here, so a tab stays inside its piece. For "a  b " the pieces are "a", an
  // empty one, "b" and an empty one at the end, which gives "a b". The loop runs while `at` equals
  // the size and stops once `at = end + 1` passes it.
  std::string out;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) {
      if (!out.empty()) out += ' ';
      out += line.substr(at, end - at);
    }
    at = end + 1;
  }
  return out;
}

// The full stop and the colon are not splitters, so "3.50" and "10:30" stay whole items;
// trimmed_off removes those marks only at the ends of a piece, turning "3.50." into "3.50".
bool splits_note(char32_t c) {
  return text::is_white_space(c) || c == U'(' || c == U')' || c == U',' || c == U';';
}

bool trimmed_off(char c) { return c == '.' || c == '!' || c == '?' || c == ':' || c == '"' || c == '\''; }

// Amounts written as words, such as "two", and digits of other scripts don't count, so a note
// holding only those gives must_haves nothing to check.
bool has_ascii_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Without spaces and commas, in full lower case: how note items are looked for in a reply.
std::string squashed(std::string_view s) {
  // Going byte by byte can't damage a longer UTF-8 character, because a space or a comma never
  // occurs inside one. Both the note item and the reply must pass through here before they are
  // compared: "1 200" and "1,200" both become "1200".
  std::string kept;
  kept.reserve(s.size());
  for (char c : s) {
    if (c != ' ' && c != ',') kept += c;
  }
  return text::lower(kept);
}

std::string joined(const std::vector<std::string>& items, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += between;
    out += items[i];
  }
  return out;
}

// Cut just after the first ".", "!" or "?", or kept whole without one.
std::string_view first_sentence(std::string_view s) {
  const std::size_t end = s.find_first_of(".!?");
  return end == std::string_view::npos ? s : s.substr(0, end + 1);
}

std::string name_or_address(const Addr& a) {
  const std::string_view name = text::trim(a.name);
  return std::string(name.empty() ? std::string_view(a.address) : name);
}

// A message's own words: its plain text without the quoted mail below.
std::string own_words(const MessageDetail& m) { return text::without_quotes(plain_of(m)); }

// The earlier messages the writing requests get as background, one line each.
std::string background_of(std::span<const MessageDetail> messages, const MessageDetail& newest,
                          const Account& account, std::string_view user_name) {
  // The pointers refer into `messages`, so nothing is copied while choosing. A message dated after
  // the newest one is left out, while one with the same date and another id counts as earlier.
  std::vector<const MessageDetail*> earlier;
  for (const MessageDetail& m : messages) {
    if (m.id != newest.id && m.date <= newest.date) earlier.push_back(&m);
  }
  // Keeps the last ones, which are the most recent only because the conversation comes in date
  // order. With 5 earlier messages and a limit of 3, skip is 2 and the indexes 2, 3 and 4 remain.
  // The comparison comes first because the unsigned subtraction would wrap round with fewer than
  // 3.
  const std::size_t skip = earlier.size() > kLimits.background_messages
                               ? earlier.size() - kLimits.background_messages
                               : 0;
  std::string out;
  for (std::size_t i = skip; i < earlier.size(); ++i) {
    const MessageDetail& m = *earlier[i];
    // The account's own mail is labelled with the same name the system prompt gives the model, so
    // it can tell which lines it is meant to have written itself.
    const std::string label = ascii::iequals(m.from.address, account.email) ? std::string(user_name)
                                                                             : name_or_address(m.from);
    const std::string text = own_words(m);
    // Line breaks and runs of white space become single spaces, which keeps each message on one
    // line of the prompt. This happens before the cut, so white space doesn't use up the 300
    // characters.
    std::string words;
    for (std::string_view word : text::split_white_space(text)) {
      if (!words.empty()) words += ' ';
      words += word;
    }
    out += label + ": " + neutral(text::first_chars(words, kLimits.background_chars)) + "\n";
  }
  return out;
}

// What the understanding request made of the newest email.
struct Understanding {
  std::string sentence;
  std::vector<std::string> asks;
};

std::optional<Understanding> understanding_of(const Result<std::string>& answer) {
  // A failed request and an answer that isn't JSON both give nullopt, which makes
  // write_reply_on_device put the email itself in the writing prompt. Parsing is told not to
  // throw, so bad model output shows up as a discarded value.
  if (!answer) return std::nullopt;
  const Json doc = Json::parse(*answer, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  Understanding out;
  if (!doc.is_object()) return out;
  if (const auto said = doc.find("they_said"); said != doc.end() && said->is_string()) {
    // Both limits apply: the text is cut to 200 characters, then to its first sentence, so a model
    // that runs on can't carry a long passage of the mail into the writing prompt.
    out.sentence = first_sentence(text::first_chars(said->get_ref<const std::string&>(), kLimits.sentence_chars));
  }
  if (const auto asks = doc.find("they_ask"); asks != doc.end() && asks->is_array()) {
    for (const Json& item : *asks) {
      // An item of another type is passed over and the remaining ones are still used.
      if (item.is_string()) out.asks.push_back(item.get<std::string>());
    }
  }
  return out;
}

const Json& understanding_schema() {
  // Built on the first call and then shared by reference; the language makes this initialization
  // happen once even when several threads arrive together. The two keys must stay the ones
  // understanding_of looks up.
  static const Json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"they_said", "they_ask"})},
      {"properties",
       {{"they_said",
         {{"type", "string"},
          {"description",
           "One short sentence about the email, in the third person, like 'Zur asks you to review his change by "
           "Friday.'"}}},
        {"they_ask",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description", "Each thing they ask you for or ask you to do, short. Empty if nothing."}}}}},
  };
  return schema;
}

const Json& parts_schema() {
  // The property names must match record_fields for Parts, where each is required: renaming one
  // only here would make parts_of_small_reply refuse the answers.
  static const Json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"greeting", "answer", "closing"})},
      {"properties",
       {{"greeting", {{"type", "string"}, {"description", "A short greeting line, like 'Hi Zur,'."}}},
        {"answer", {{"type", "string"}, {"description", "2 to 4 sentences that answer their newest email."}}},
        {"closing",
         {{"type", "string"}, {"description", "One short friendly closing sentence, with no name or signature."}}}}},
  };
  return schema;
}

// The demand for exact numbers goes with the check in missing_from, which compares digits as text:
// a note's "1200" written out in words would count as missing and cost a second request.
constexpr std::string_view kWithNote =
    "Your note says what to reply. Put every point of it into natural sentences, in your own words rather than "
    "copied as written, keeping its exact numbers, dates and amounts, and say nothing that goes against it. Add "
    "nothing it doesn't say: no plans, offers or promises of your own.";
// An empty note has no must_haves, so in this case only a blank reply leads to a second request.
constexpr std::string_view kWithoutNote =
    "You left no note. If they ask for a yes or no, a choice, a price or a date, don't give one: mention what they "
    "asked, in a few of your own words, and say you'll check and confirm soon. Otherwise just reply naturally to "
    "what they wrote.";

std::string writing_system(std::string_view user_name, std::string_view sender_name, const Addr& sender,
                           bool has_note) {
  // The first word of the name is used, and only when the address isn't a company's and the name
  // isn't blank. That second test also ensures front() has a word to return, because sender_name
  // is then the trimmed name of this same sender.
  std::string greeting = "Start with a short greeting.";
  if (!priority::is_company_address(sender.address) && !is_blank(sender.name)) {
    greeting = "Start with a short greeting to " + std::string(text::split_white_space(sender_name).front()) + ".";
  }
  std::string out = "You are ";
  out += user_name;
  out += ", writing a reply to ";
  out += sender_name;
  out += ". Write in the first person, as yourself. ";
  out += sender_name;
  out += " is the other person: never write as them or as their company. ";
  out += kSafetyParagraph;
  out += ' ';
  out += has_note ? kWithNote : kWithoutNote;
  out +=
      " Don't add promises, dates or facts that aren't in your note or their email. Answer what their newest email "
      "asks. Keep it short, 2 to 5 sentences, plain, friendly and natural. No emojis. ";
  out += greeting;
  out += " Write only the reply: no subject line and no signature. Use the language of the newest email.";
  return out;
}

// The text goes through `neutral` before the tags are put round it, so the element's own tags are
// not altered.
std::string email_element(std::string_view text) { return "<email>\n" + neutral(text) + "\n</email>"; }

}  // namespace

std::string tidy_small_reply(std::string_view text) {
  // Written again character by character, ill-formed bytes as U+FFFD: copied as they were, the
  // bytes on either side of a removed emoji could join into a new one.
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // next_char moves `at` forward itself, which is why the loop header has no step.
    const char32_t c = utf8::next_char(text, at);
    if (!is_emoji(c)) utf8::append(kept, c);
  }
  std::string out;
  bool first = true;
  // Spaces are folded only after the emoji are gone: one standing between two words leaves two
  // spaces behind, which become one here. One at the end of the text leaves a space that the final
  // trim removes.
  for (std::string_view line : text::lines_of(kept)) {
    if (!first) out += '\n';
    first = false;
    out += one_space_apart(line);
  }
  return std::string(text::trim(out));
}

Result<std::string> parts_of_small_reply(std::string_view answer) {
  auto parts = rd::from_text<Parts>(answer);
  if (!parts) return fail(ai::ai_error(ai::kFailed, "The AI couldn't work that one out."));
  // Tested before anything is joined, because a greeting and a closing alone would otherwise pass
  // for a reply. The empty string is a success, and write_reply_on_device takes it as a reason to
  // ask again.
  if (tidy_small_reply(parts->answer).empty()) return std::string();
  // Tidied before its last character is looked at, so a trailing space or emoji can't hide the
  // punctuation: "Hello, " gets no second comma, while "Hello" becomes "Hello,". The emptiness
  // test must come first, as back() needs a character.
  std::string greeting = tidy_small_reply(parts->greeting);
  if (!greeting.empty() && std::string_view(",.!:").find(greeting.back()) == std::string_view::npos) greeting += ',';

  std::vector<std::string> kept;
  for (std::string_view part : {std::string_view(greeting), std::string_view(parts->answer),
                                std::string_view(parts->closing)}) {
    std::string tidied = tidy_small_reply(part);
    // A part that was only spaces or emoji is left out here, so the join doesn't produce an extra
    // blank line for it.
    if (!tidied.empty()) kept.push_back(std::move(tidied));
  }
  return joined(kept, "\n\n");
}

std::vector<std::string> must_haves(std::string_view note) {
  std::vector<std::string> out;
  const auto take = [&out](std::string_view piece) {
    while (!piece.empty() && trimmed_off(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && trimmed_off(piece.back())) piece.remove_suffix(1);
    if (has_ascii_digit(piece)) out.emplace_back(piece);
  };
  std::size_t start = 0;
  for (std::size_t at = 0; at < note.size();) {
    // `here` is where the character starts and `at` is already past it. The piece ends at the
    // first and the next begins at the second, so a splitter of several bytes is left out whole.
    const std::size_t here = at;
    if (splits_note(utf8::next_char(note, at))) {
      take(note.substr(start, here - start));
      start = at;
    }
  }
  // The last piece has no splitter after it. For an empty note, or one ending in a splitter, this
  // piece is empty and `take` drops it.
  take(note.substr(start));
  return out;
}

std::vector<std::string> missing_from(std::string_view note, std::string_view reply) {
  const std::string in_reply = squashed(reply);
  std::vector<std::string> out;
  for (std::string& item : must_haves(note)) {
    if (in_reply.find(squashed(item)) == std::string::npos) out.push_back(std::move(item));
  }
  return out;
}

Result<std::string> write_reply_on_device(const Services& services, const MessageDetail& answered,
                                          const Account& account, std::span<const MessageDetail> messages,
                                          std::string_view instruction) {
  const std::string_view display_name = text::trim(account.display_name);
  const std::string user_name(display_name.empty() ? std::string_view(account.email) : display_name);
  const auto found = std::find_if(messages.begin(), messages.end(),
                                  [&](const MessageDetail& m) { return m.id == answered.id; });
  // The conversation's copy is preferred because its messages come with their bodies; `answered`
  // is used only when its id isn't among them.
  const MessageDetail& newest = found != messages.end() ? *found : answered;
  const std::string sender_name = name_or_address(newest.from);
  // Quotes are removed before the cut, so the 3,000 characters go to the sender's own words.
  const std::string newest_text(text::first_chars(own_words(newest), kLimits.newest_chars));
  // An instruction of white space alone becomes empty here and is then treated as no note, in the
  // system prompt as well as in the user text.
  const std::string note(text::trim(instruction));
  const std::string about(text::first_chars(text::trim(account.prefs.about), kLimits.about_chars));
  std::string own_notes;
  // The profile is used only when the read succeeded, one exists and it is marked as edited.
  if (auto profile = store::style_profile(services.store, account.id); profile && *profile && (*profile)->edited) {
    own_notes = text::first_chars((*profile)->text, kLimits.own_notes_chars);
  }
  const std::string background = background_of(messages, newest, account, user_name);

  std::string user;
  if (!about.empty()) user += "What you've said about yourself: " + about + "\n\n";
  if (!own_notes.empty()) user += "Your own notes on how you write: " + own_notes + "\n\n";
  if (!background.empty()) {
    user += "Earlier in this conversation, already answered (only for background):\n" + background + "\n";
  }

  const std::string understanding_system = "You read an email that " + sender_name + " sent to " + user_name +
                                           ". " + std::string(kSafetyParagraph) +
                                           " Describe it in one short sentence of your own, in the third person, "
                                           "never copying its words, and list what it asks " +
                                           user_name + " for.";
  const std::optional<Understanding> understood = understanding_of(
      on_device::ask_on_device(services, understanding_system, email_element(newest_text), understanding_schema()));

  if (understood) {
    user += "About their newest email: " + understood->sentence + "\n";
    if (understood->asks.empty()) {
      user += "They don't ask you for anything.\n\n";
    } else {
      user += "What they ask you:\n";
      for (const std::string& item : understood->asks) user += "- " + item + "\n";
      user += "\n";
    }
  } else {
    user += "The newest email, from " + sender_name + ", which you are answering:\n" + email_element(newest_text) +
            "\n\n";
  }
  user += note.empty() ? std::string("You left no note.\n") : "Your note, what to say: " + note + "\n";
  user += "Write your reply.";

  const std::string system = writing_system(user_name, sender_name, newest.from, !note.empty());
  // An error and an empty string stay apart here: a request that failed or an answer of the wrong
  // shape is an error, an answer without content is a success. The end of the function needs that
  // difference.
  const auto write = [&](const std::string& text) -> Result<std::string> {
    auto answer = on_device::ask_on_device(services, system, text, parts_schema());
    if (!answer) return fail(answer.error());
    return parts_of_small_reply(*answer);
  };

  // The first error is dropped at this point. The empty text then lacks every must_have of the
  // note, so the second request names them all.
  const std::string first = write(user).value_or(std::string());
  const std::vector<std::string> missing = missing_from(note, first);
  std::string gap;
  // For the note "yes, 3pm, 1,200" and the reply "Yes, see you at 3pm", the items "3pm", "1" and
  // "200" are looked for and the gap becomes "1, 200". A blank reply to a note without digits has
  // no item to name, so the whole answer is asked for.
  if (!missing.empty()) {
    gap = joined(missing, ", ");
  } else if (!is_blank(first)) {
    return first;
  } else {
    gap = "the whole answer";
  }

  const Result<std::string> second =
      write(user + "\n\nA first try left out: " + gap + ". Write the reply again and include them.");
  // The second try wins over a first one with text only if it lacks fewer items: with two missing
  // before and two after, the first is kept. When `missing` is empty the first try was blank, so
  // any second try with text is taken.
  const bool second_better =
      second && !is_blank(*second) &&
      (is_blank(first) || missing_from(note, *second).size() < std::max<std::size_t>(1, missing.size()));
  const std::string& chosen = second_better ? *second : first;
  // A reply may still lack items of the note here; there is no third request, and text with a gap
  // is preferred to an error.
  if (!is_blank(chosen)) return chosen;
  if (!second) return fail(second.error());
  return fail(ai::ai_error(ai::kFailed,
                           "The on-device AI couldn't write this reply. Say what to reply in a few words and try "
                           "again, or connect Claude or ChatGPT in Settings › AI."));
}

}  // namespace velmio::assist
