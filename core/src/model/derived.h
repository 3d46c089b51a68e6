// Records worked out from a message by the parse and classify modules and handed to the store
// with it: the header facts, the header signals and the reasons of a spam verdict, the facts of
// structured HTML and what a body yields beyond itself. The store writes them as they are and
// never works them out itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/model.h"
#include "model/read.h"

namespace velmio {

// The header facts of one message.
struct ParsedHeaders {
  std::optional<Addr> from;        // first mailbox of From; none when From has no mailbox
  std::vector<Addr> to;            // every mailbox of To, Cc, Bcc, Reply-To in header order;
  std::vector<Addr> cc;            //   members of address groups are listed, group names are not;
  std::vector<Addr> bcc;           //   empty when the header is missing
  std::vector<Addr> reply_to;
  std::string subject;             // decoded; empty when missing
  std::optional<std::int64_t> date;        // Unix seconds, its zone applied; none when unreadable
  std::optional<std::string> message_id;   // without angle brackets
  std::vector<std::string> in_reply_to;    // message ids in header order, without angle brackets
  std::vector<std::string> references;
  bool operator==(const ParsedHeaders&) const = default;
};

namespace spam {

// One reason behind a spam verdict: the sentence shown to the user, and whether it warns of fraud.
struct Reason {
  std::string text;
  bool scam = false;
  bool operator==(const Reason&) const = default;
};

const std::array<rd::Field<Reason>, 2>& record_fields(Reason*);
OrderedJson stored(const Reason& r);

// What the header reading of a message found, handed to the store with the message: the tab it
// suggests ("mass" for bulk or list mail, else "general"), the list's way out, the
// authentication result ("pass", "fail", "weak", "none", ...) and the provider's own spam mark.
struct Signals {
  std::string category = "general";
  std::optional<std::string> unsubscribe;
  bool unsubscribe_one_click = false;
  std::string auth = "none";
  bool provider_spam = false;
  bool operator==(const Signals&) const = default;
};

}  // namespace spam

namespace facts {

// One fact found in a message.
struct Fact {
  std::string kind;                       // "flight", "lodging", "order", "parcel" or "invoice"
  std::optional<std::int64_t> starts_at;  // Unix seconds (UTC): departure, check-in, order date,
                                          // expected delivery or due date; none without one
  std::string place;                      // arrival airport, hotel and town, merchant, carrier or
                                          // provider; possibly empty
  // The kind's value object, every key of the kind present (texts possibly empty, unknown times
  // null), read from the item's fields (classify/facts.h); not the sender's object. Stored as
  // compact JSON text with its keys in alphabetical order.
  nlohmann::json value;
  bool operator==(const Fact&) const = default;
};

}  // namespace facts

// What a body yields for the store beyond itself, saved in the body's transaction.
// A body text made again from the body's HTML, with the preview of the new text.
struct TextRedone {
  std::string text;
  std::string snippet;
  bool operator==(const TextRedone&) const = default;
};

struct BodyDerived {
  std::string snippet;                 // the list preview of the body text; empty without text
  std::vector<facts::Fact> facts;      // replaces the message's facts
  // An unsubscribe link found in the HTML: it becomes the message's way out only when the message
  // has none yet and passed authentication, and a link from a body is never one-click.
  std::optional<std::string> way_out;
  bool operator==(const BodyDerived&) const = default;
};

// One downloaded body of a batch, by its message's UID in the folder.
struct FetchedBody {
  std::uint32_t uid = 0;
  Body body;
  BodyDerived derived;
};

}  // namespace velmio
