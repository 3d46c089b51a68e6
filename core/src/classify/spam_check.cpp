// Heuristic spam check; see spam_check.h. The steps run in a fixed order and each adds its reason
// at the end, so the reasons read in the order they were found.
#include "classify/spam_check.h"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "classify/domains.h"
#include "classify/links.h"
#include "classify/visible.h"

namespace velmio::spam {
namespace {

// Lets unique_ptr hand the checker back to ICU; it is not called for a null pointer.
struct SpoofClose {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// One checker for the process: ICU allows skeletons from many threads on a checker no one
// changes after it is opened. Null when ICU could not open one (no data): skeletons are then the
// lower-cased text itself.
const USpoofChecker* spoof_checker() {
  static const std::unique_ptr<USpoofChecker, SpoofClose> checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<USpoofChecker, SpoofClose> opened(uspoof_open(&status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return checker.get();
}

// Words that may stand beside a brand's name in a sender name that claims the brand.
constexpr std::array<std::string_view, 21> kFiller{
    "team",     "help",  "care",   "from",   "services",     "security",      "accounts",
    "customer", "support", "service", "account", "billing",   "inc",           "the",
    "alert",    "alerts", "online", "notification", "notifications", "center", "centre"};

// The text must be written in lower case, because check_mail looks for it in lower-cased wording.
struct Phrase {
  std::string_view text;
  std::int64_t points;
};
constexpr std::array<Phrase, 24> kPhrases{{
    {"verify your account", 15},   {"account has been suspended", 20}, {"account will be suspended", 20},
    {"urgent action required", 20}, {"you have won", 25},              {"you've won", 25},
    {"claim your prize", 25},      {"lottery", 15},                    {"wire transfer", 10},
    {"inheritance", 15},           {"beneficiary", 10},                {"next of kin", 20},
    {"crypto investment", 20},     {"guaranteed returns", 20},         {"double your bitcoin", 30},
    {"100% free", 10},             {"act now", 10},                    {"risk free", 10},
    {"no credit check", 20},       {"work from home", 10},             {"make money fast", 20},
    {"viagra", 25},                {"online casino", 20},              {"weight loss", 10},
}};

// The most the wording and the word model add together once the model speaks.
constexpr std::int64_t kMostWordingAndModel = 50;
// The cap on wording alone. It stays 10 below kMostWordingAndModel, so a model that recognises
// spam can always add at least 10 points.
constexpr std::int64_t kMostWording = 40;

// The skeleton of each brand key, worked out once.
const std::vector<std::string>& key_looks() {
  // Kept in the order of brands(), because imitated_domain reads both lists with the same index.
  static const std::vector<std::string> looks = [] {
    std::vector<std::string> out;
    for (const Brand& b : brands()) out.push_back(look(b.key));
    return out;
  }();
  return looks;
}

// Splits the lower-cased name into runs of letters and digits; everything else separates, so
// "Help-Team" gives "help" and "team". A name without letters or digits gives no words.
std::vector<std::string> name_words(std::string_view from_name) {
  const std::string lowered = text::lower(from_name);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < lowered.size();) {
    const std::size_t start = at;
    // next_char moves `at` past the character, so `start` is needed to copy all of its bytes.
    const char32_t c = utf8::next_char(lowered, at);
    if (text::is_alphabetic_or_numeric(c)) {
      word.append(lowered, start, at - start);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The brand's key must be a whole word of the name and every other word a filler. One ordinary
// word, such as a surname, is enough to make the name claim nothing.
bool claims(const Brand& brand, const std::vector<std::string>& words, std::string_view domain) {
  if (std::find(words.begin(), words.end(), brand.key) == words.end()) return false;
  const bool only_filler = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
    return w == brand.key || std::find(kFiller.begin(), kFiller.end(), w) != kFiller.end();
  });
  return only_filler && !within_any(domain, brand.domains) && main_label(domain) != brand.key;
}

// The domain the sender's domain imitates: a brand's (its domain used as the start of another, or
// its key spelled with look-alike characters), else a correspondent's with the same skeleton.
std::optional<std::string> imitated_domain(std::string_view domain, std::span<const std::string> known) {
  const std::string main = main_label(domain);
  const std::string main_look = look(main);
  const auto table = brands();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Brand& brand = table[i];
    // The brand's own domains are cleared for this brand only; the remaining brands and the
    // correspondents are still compared.
    if (within_any(domain, brand.domains)) continue;
    // A main label spelled exactly like the key is no look-alike here; only a different spelling
    // with the same skeleton counts.
    const bool similar = main != brand.key && main_look == key_looks()[i];
    // The dot after the prefix is required: with a brand domain "brand.example",
    // "brand.example.other.test" matches but "brand.examples.test" does not. This runs before the
    // look-alike result is returned, so the reason names the very domain that was copied.
    for (std::string_view d : brand.domains)
      if (domain.size() > d.size() && domain.starts_with(d) && domain[d.size()] == '.') return std::string(d);
    if (similar) return std::string(brand.domains.front());
  }
  const std::string domain_look = look(domain);
  const std::string* first = nullptr;
  // Takes the smallest matching domain, so the answer does not depend on the order of `known`. The
  // cheap comparisons come first, which spares working out a skeleton for domains that could not
  // win.
  for (const std::string& k : known)
    if (k != domain && (first == nullptr || k < *first) && look(k) == domain_look) first = &k;
  if (first != nullptr) return *first;
  return std::nullopt;
}

// Digits, spaces and punctuation are skipped, but one letter that is not upper case, including a
// letter of a script without case, makes the answer false. At least 12 letters are needed: "YOU
// HAVE WON" has 10 and does not count.
bool all_capitals(std::string_view subject) {
  std::size_t letters = 0;
  for (std::size_t at = 0; at < subject.size();) {
    const auto c = static_cast<UChar32>(utf8::next_char(subject, at));
    if (!u_isUAlphabetic(c)) continue;
    ++letters;
    const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && u_isupper(c));
    if (!upper) return false;
  }
  return letters >= 12;
}

}  // namespace

std::string look(std::string_view text) {
  const std::string lowered = text::lower(text);
  const USpoofChecker* checker = spoof_checker();
  if (checker == nullptr || !utf8::is_valid(lowered)) return lowered;
  UErrorCode status = U_ZERO_ERROR;
  const auto length = static_cast<std::int32_t>(lowered.size());
  // A skeleton can be longer than its text, since "m" becomes "rn"; the buffer therefore starts
  // with room to spare.
  std::string skeleton(lowered.size() * 2 + 16, '\0');
  std::int32_t needed = uspoof_getSkeletonUTF8(checker, 0, lowered.data(), length, skeleton.data(),
                                               static_cast<std::int32_t>(skeleton.size()), &status);
  // On overflow ICU returns the length it needs. The status must be reset before the second call,
  // because ICU functions do nothing when handed a failure status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    skeleton.assign(static_cast<std::size_t>(needed), '\0');
    needed = uspoof_getSkeletonUTF8(checker, 0, lowered.data(), length, skeleton.data(), needed, &status);
  }
  if (U_FAILURE(status)) return lowered;
  skeleton.resize(static_cast<std::size_t>(needed));
  // Skeletons can contain capitals: "l00k" becomes "lOOk", and only lowering it again makes it
  // equal to the skeleton of "look".
  return text::lower(skeleton);
}

std::optional<std::string> name_claims_brand(std::string_view from_name, std::string_view domain) {
  const auto words = name_words(from_name);
  for (const Brand& brand : brands()) {
    if (!claims(brand, words, domain)) continue;
    // Prefers the word as the sender wrote it, capitals included. When punctuation is attached to
    // it, no white-space piece equals the key and the key itself is returned.
    for (std::string_view piece : text::split_white_space(from_name))
      if (text::lower(piece) == brand.key) return std::string(piece);
    return std::string(brand.key);
  }
  return std::nullopt;
}

SpamCheck check_mail(const MailView& mail, std::span<const std::string> known_domains,
                     std::optional<double> word_probability) {
  SpamCheck out;
  // Raises the score and records its reason together. The deductions further down change the score
  // directly and leave the reasons in place.
  const auto add = [&](std::int64_t points, std::string text, bool scam) {
    out.score += points;
    out.reasons.push_back(Reason{std::move(text), scam});
  };
  const std::string domain = domain_of(mail.from_addr);

  if (mail.auth == "fail") {
    add(45, "Your email provider couldn't confirm this really came from " + domain + ".", true);
  } else if (mail.auth == "weak") {
    add(10, domain + "'s sender check didn't fully pass.", false);
  }
  if (mail.provider_spam) add(45, "Your email provider marked this as likely spam.", false);

  // These 70 points alone reach kSpamScore for a stranger. With passed authentication 55 remain,
  // yet the scam mark still makes settle give risk 1.
  if (auto imitated = imitated_domain(domain, known_domains))
    add(70, "The address " + domain + " is made to look like " + *imitated + ", but it isn't.", true);

  if (auto shown = name_claims_brand(mail.from_name, domain))
    add(50, "It says it's from " + *shown + ", but it was sent from " + domain + ".", true);

  // Looks for an address in the display name other than the sender's own. Only the first one
  // counts, so a name full of addresses adds 40 points once.
  for (std::string_view piece : text::split_white_space(mail.from_name)) {
    if (piece.find('@') == std::string_view::npos || ascii::iequals(piece, mail.from_addr)) continue;
    add(40, "The name shows " + std::string(piece) + ", but it was really sent by " + std::string(mail.from_addr) + ".",
        true);
    break;
  }

  if (!mail.reply_to.empty()) {
    const std::string reply_domain = domain_of(mail.reply_to.front().address);
    if (!reply_domain.empty() && main_label(reply_domain) != main_label(domain))
      add(15, "Replies would go to " + reply_domain + ", not " + domain + ".", false);
  }

  if (auto link = misleading_link(mail.html, domain, mail.auth == "pass"))
    add(50, "A link shows " + link->shown + ", but really goes to " + link->target + ".", true);

  // The space keeps the subject's last word and the body's first word from running together.
  std::string joined(mail.subject);
  joined += ' ';
  joined += mail.text;
  const std::string wording = text::lower(joined);
  // The uncapped sum, in which a phrase counts once however often it occurs. "lottery", "viagra"
  // and "you have won" make w 65 and c 40; the model step below needs both values.
  std::int64_t w = 0;
  for (const Phrase& p : kPhrases)
    if (wording.find(p.text) != std::string::npos) w += p.points;
  const std::int64_t c = std::min(w, kMostWording);
  if (w > 0) add(c, "It uses wording common in spam.", false);

  if (all_capitals(mail.subject)) add(10, "The subject is all capitals.", false);
  if (std::count(mail.subject.begin(), mail.subject.end(), '!') >= 3 || mail.subject.find("$$") != std::string_view::npos)
    add(10, "The subject shouts for attention.", false);

  // The model either adds, up to what the wording left, or vouches against the wording: never both.
  if (word_probability) {
    const double p = *word_probability;
    if (p >= 0.7) {
      // The model gets only what the wording left of 50: with c at 40 and p at 0.95, 45 is cut to
      // 10. Even at p 0.99 without any wording, the 70 is cut to 50.
      const std::int64_t h = p >= 0.99 ? 70 : p >= 0.9 ? 45 : 20;
      add(std::min(h, kMostWordingAndModel - c), "It reads like spam you've seen before.", false);
    } else if (p <= 0.01) {
      // Near certainty that the mail is wanted takes back all the wording points, though their
      // reason stays listed.
      out.score -= c;
    } else if (p <= 0.1) {
      // Takes back at most 20: w of 15 is cancelled entirely, while w of 65, counted as 40, leaves
      // 20. The deduction never exceeds c. Between 0.1 and 0.7 the model changes nothing.
      out.score -= std::min<std::int64_t>(w, 20);
    }
  }

  // Can bring the score below zero; settle raises it to 0.
  if (mail.auth == "pass") out.score -= 15;
  return out;
}

std::string for_ai(const MailView& mail) {
  if (!text::trim(mail.html).empty()) return visible::visible_text(mail.html);
  return std::string(mail.text);
}

}  // namespace velmio::spam
