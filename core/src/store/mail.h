// Records and free functions of the stored-mail queries: search, the thread detail, the spam
// check's rows and the way out of a mailing list. The family headers (store/search.h,
// store/messages.h, store/spam.h, ...) use them; everything here runs on a connection its caller holds and locks nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "search/search.h"
#include "store/db.h"

namespace velmio {

// One stored message as the spam check, the AI sorter and spam marking read it.
struct MailToCheck {
  std::int64_t id = 0;
  std::string message_key;
  std::int64_t folder_id = 0;
  std::string folder_path;
  std::uint32_t uid = 0;
  std::string from_name;
  std::string from_addr;
  std::vector<Addr> reply_to;
  std::string subject;
  std::string text;  // the stored body text, else the snippet
  std::string html;  // the stored body html, else empty
  std::string auth;
  bool provider_spam = false;
  std::string category;
  std::int64_t old_mail = 0;
  bool encrypted = false;
  bool operator==(const MailToCheck&) const = default;
};

// The way out of a mailing list for one message, as its row holds it.
struct WayOut {
  std::optional<std::string> link;
  bool one_click = false;
  std::string message_key;
  std::int64_t account_id = 0;
  std::string from_addr;
  std::string from_name;
  bool operator==(const WayOut&) const = default;
};

// The two kinds of mail the spam trainer learns from. A closed set: callers never hand the
// store a piece of SQL.
enum class LearnFrom {
  Junk,        // mail in a junk folder, learned as spam
  CleanInbox,  // inbox mail judged clean (risk 0), learned as good
};

// One row of the word model: a word and how many spam and good messages held it.
struct WordCount {
  std::string word;
  std::int64_t spam = 0;
  std::int64_t good = 0;
  bool operator==(const WordCount&) const = default;
};

// One stored fact as Ask your mail reads it.
struct StoredFact {
  std::int64_t message_id = 0;
  std::string place;
  nlohmann::json value;  // null when the stored text does not parse
  bool operator==(const StoredFact&) const = default;
};

namespace store {

// The totals row of the word model: U+0001 followed by "total".
inline const std::string kTotalsWord = std::string("\x01") + "total";

}  // namespace store
}  // namespace velmio
