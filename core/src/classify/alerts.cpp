// Which new mail raises a notification; see alerts.h.
#include "classify/alerts.h"

#include <array>

#include "base/ascii.h"
#include "base/text.h"
#include "classify/purchases.h"

namespace velmio::alerts {

namespace {

// Sign-in codes, confirmations and security notices: mail the user is waiting for right now.
constexpr std::array<std::string_view, 34> kRightNow{
    "verification code", "verify code",          "security code",       "login code",
    "log-in code",       "sign-in code",         "sign in code",        "confirmation code",
    "one-time",          "one time code",        "one time password",   "passcode",
    "otp",               "2fa",                  "two-factor",          "two factor",
    "your code",         "verify your email",    "verify your e-mail",  "verify your account",
    "verify your identity", "confirm your email", "confirm your e-mail", "confirm your account",
    "reset your password", "password reset",     "magic link",          "sign-in link",
    "login link",        "log in link",          "new sign-in",         "sign-in attempt",
    "unusual sign-in",   "suspicious sign-in"};

// A run of 4 to 8 ASCII digits with no digit on either side.
bool has_code_digits(std::string_view text) {
  std::size_t run = 0;
  // The index runs one past the end, so a run that reaches the end of the text is closed and
  // judged too. In "code 4821" the run stands at 4 when i reaches 9, the size of the text, and is
  // accepted there.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++run;
      continue;
    }
    // Judged only once the run has ended: nine digits in a row fail as a whole instead of matching
    // on their first eight.
    if (run >= 4 && run <= 8) return true;
    run = 0;
  }
  return false;
}

// The `needs_you` flag decides first; otherwise the subject alone is read, lower-cased because the
// phrases are.
bool is_important(const NewMail& m) {
  if (m.needs_you) return true;
  const std::string subject = text::lower(m.subject);
  for (std::string_view phrase : kRightNow) {
    if (is_right_now(subject, phrase)) return true;
  }
  // The bare word "code" is too common to count by itself, so it also needs digits: "Code 48213
  // inside" is important, "Dress code for Friday" is not.
  return has_code_digits(subject) && is_right_now(subject, "code");
}

// A choice outside the three known words keeps no mail, so an unknown `which` setting ends in
// silence, not in alerts for everything.
bool passes(std::string_view choice, const NewMail& m) {
  if (choice == "people") return m.from_person;
  if (choice == "important") return is_important(m);
  return choice == "all";
}

}  // namespace

bool is_right_now(std::string_view text, std::string_view phrase) {
  return !phrase.empty() && purchases::has_phrase(text, phrase);
}

std::vector<Alert> choose_alerts(const AlertSettings& settings, std::string_view account_choice,
                                 std::string_view account_name, const std::vector<NewMail>& mail) {
  std::vector<Alert> out;
  if (!settings.alerts || settings.quiet_now || account_choice == "none") return out;
  // "none" has already returned above; an empty or unknown account choice falls back to the
  // general setting.
  const bool own_choice = account_choice == "important" || account_choice == "people" || account_choice == "all";
  const std::string_view choice = own_choice ? account_choice : std::string_view(settings.which);

  // Pointers into `mail`, which stays unchanged during the call; the order of the batch is kept.
  std::vector<const NewMail*> kept;
  for (const NewMail& m : mail) {
    if (passes(choice, m)) kept.push_back(&m);
  }
  // Counts the kept mail, not the batch: ten new messages of which three pass give three alerts,
  // while four that pass give one "4 new emails".
  if (kept.size() > kMostSingleAlerts) {
    std::string title = std::to_string(kept.size());
    title += " new emails";
    // The summary stands for several conversations, so it has no target to open and shows neither
    // sender nor subject.
    out.push_back(Alert{std::move(title), "", std::string(account_name), std::nullopt, settings.sound});
    return out;
  }
  for (const NewMail* m : kept) {
    Alert alert;
    // `preview` has an effect only together with `details`; without details nothing of the
    // message's own text gets into the alert.
    if (settings.details) {
      alert.title = m->from.name.empty() ? m->from.address : m->from.name;
      alert.subtitle = m->subject.empty() ? "(no subject)" : m->subject;
      if (settings.preview) alert.body = m->preview;
    } else {
      alert.title = "New email";
      alert.body = std::string(account_name);
    }
    // Set in both cases, so an alert with its details hidden still opens the right conversation.
    alert.opens = AlertTarget{m->account_id, m->thread_id};
    alert.sound = settings.sound;
    out.push_back(std::move(alert));
  }
  return out;
}

bool is_robot_address(std::string_view address) {
  static constexpr std::array<std::string_view, 6> kMarks{"noreply",      "no-reply",       "donotreply",
                                                          "do-not-reply", "notifications@", "mailer-daemon"};
  const std::string lowered = ascii::lower(address);
  for (std::string_view mark : kMarks) {
    if (text::contains(lowered, mark)) return true;
  }
  return false;
}

bool looks_like_a_person(std::string_view raw_header, std::string_view from_address) {
  // The markers are ASCII, so bytes that are not valid UTF-8 cannot take part in a match and are
  // left as they are.
  static constexpr std::array<std::string_view, 5> kListMarks{"\nlist-unsubscribe:", "\nlist-id:",
                                                              "\nprecedence: bulk", "\nprecedence: list",
                                                              "\nauto-submitted: auto"};
  const std::string lowered = ascii::lower(raw_header);
  for (std::string_view mark : kListMarks) {
    if (text::contains(lowered, mark)) return false;
  }
  return !is_robot_address(from_address);
}

}  // namespace velmio::alerts
