// The files and links shared in a conversation: every attachment that is not inline and every web
// link its messages carry, with who sent it and when, for the reader's "Files and links" panel.
//
// Pure: messages with their bodies in, two lists out; no store, no network, no failure. The scan
// takes mail as it arrived, hostile mail included, so it is linear in the size of the bodies
// (every position is visited a bounded number of times, whatever the markup) and never reads
// outside a body. Link addresses are only ever found, never followed: the panel opens them through
// the shell's link opener, which lets nothing but http, https and mailto leave.
//
// Mailing-list machinery ("unsubscribe", "view in browser", ...) is left out, and only addresses
// written with a lower-case "http://" or "https://" and a host with a dot count as links. Every
// function may be called from any thread at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"
#include "model/read.h"

namespace velmio::shared {

// One attachment of a message of the conversation.
struct SharedFile {
  std::int64_t message_id = 0;
  std::uint32_t part = 0;  // the MIME part number, or else the place in the body's attachment list from 0
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::int64_t date = 0;  // the message's date, Unix seconds
  std::string from;       // the sender's display name, or the address when the name is empty
  bool operator==(const SharedFile&) const = default;
};

// One web link found in a message of the conversation.
struct SharedLink {
  std::string url;   // as found: entities decoded, case kept
  std::string text;  // the visible text, at most kMaxTextChars; empty when none or equal to the address
  std::string host;  // lower case, without leading "www."
  std::int64_t message_id = 0;
  std::int64_t date = 0;
  std::string from;
  bool risky = false;  // the message's risk score is above 0
  bool operator==(const SharedLink&) const = default;
};

// The answer of "thread_shared": newest message's items first.
struct Shared {
  std::vector<SharedFile> files;
  std::vector<SharedLink> links;
  bool operator==(const Shared&) const = default;
};

// Links listed per conversation at most: the panel is for finding the contract or the meeting
// link, and a newsletter's hundreds of links would bury them. Counted from the oldest message.
inline constexpr std::size_t kMaxLinks = 200;
// A link's text is cut to this many characters (code points): a row of the panel, not a paragraph.
inline constexpr std::size_t kMaxTextChars = 120;

// Collects the files and links of the messages, read in the order given (oldest first).
// Files: each attachment that is not inline, in the body's order, neither limited nor merged.
// Links: from the HTML's anchors when the HTML is not blank, else from the plain text; an exact
// address is listed once (for the first message that has it), and after kMaxLinks no more are
// taken while files still are. Both lists are then reversed, so the newest items come first.
Shared gather(std::span<const std::pair<MessageDetail, Body>> messages);

// The few entities that occur in link addresses and texts, replaced over the whole text in this
// order: "&amp;", "&quot;", "&#39;", "&lt;", "&gt;", "&nbsp;" (a plain space). "&amp;" goes first,
// so "&amp;lt;" ends as "<". No other entity is touched.
std::string decode_entities(std::string_view text);

const std::array<rd::Field<SharedFile>, 7>& record_fields(SharedFile*);
const std::array<rd::Field<SharedLink>, 7>& record_fields(SharedLink*);
const std::array<rd::Field<Shared>, 2>& record_fields(Shared*);
inline std::string_view record_name(SharedFile*) { return "SharedFile"; }
inline std::string_view record_name(SharedLink*) { return "SharedLink"; }
inline std::string_view record_name(Shared*) { return "Shared"; }

}  // namespace velmio::shared
