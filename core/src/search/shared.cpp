// Finding the files and links of a conversation.
//
// Design note on the anchor scan. It is a search for the literal texts "<a ", ">", "</a" and
// "href=", ignoring the case of A-Z only, with every position taken in the HTML exactly as it
// arrived: lower-casing the whole text first would move positions wherever a character's lower
// case has another length ("İ" is two bytes, its lower case three). Each step searches forward
// from where the previous one stopped, and the next anchor is looked for from the closing "</a"
// (or the tag's end) onwards, so tags and texts never overlap and every byte is looked at a
// bounded number of times. The one search that could repeat itself, the closing "</a" of anchors
// that have none, remembers its last answer (`NextClose`), so a megabyte of unclosed anchors stays
// one pass.
#include "search/shared.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/ascii.h"
#include "base/replace.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmio {
namespace shared {

namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

// Mailing-list machinery: links a reader never looks for in a conversation's files and links.
constexpr std::array<std::string_view, 8> kMachinery{
    "unsubscribe",        "opt-out",          "optout",       "email preferences",
    "manage preferences", "view in browser",  "view this email", "view online",
};

// Where the ASCII-lower-case `needle` next occurs in `hay` at or after `from`, A-Z matching a-z;
// npos when it does not.
std::size_t find_nocase(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty() || from > hay.size() || hay.size() - from < needle.size()) return std::string_view::npos;
  const std::size_t last = hay.size() - needle.size();
  for (std::size_t i = from; i <= last; ++i) {
    std::size_t k = 0;
    while (k < needle.size() && ascii::lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The next "</a" at or after a position that only grows: once found it answers again until the
// position passes it, and once absent it stays absent.
class NextClose {
 public:
  explicit NextClose(std::string_view html) : html_(html) {}
  std::size_t at_or_after(std::size_t from) {
    if (!searched_ || (found_ != std::string_view::npos && found_ < from)) {
      found_ = find_nocase(html_, "</a", from);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view html_;
  std::size_t found_ = std::string_view::npos;
  bool searched_ = false;
};

// The inner HTML without its tags (each "<" up to the next ">"; a "<" that no ">" follows is
// text), entities decoded, white space runs made single spaces.
std::string anchor_text(std::string_view inner) {
  std::string bare;
  bare.reserve(inner.size());
  std::size_t at = 0;
  while (at < inner.size()) {
    const std::size_t open = inner.find('<', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = inner.find('>', open + 1);
    if (close == std::string_view::npos) break;
    bare.append(inner.substr(at, open - at));
    at = close + 1;
  }
  bare.append(inner.substr(at));
  const std::string decoded = decode_entities(bare);
  std::string joined;
  for (std::string_view word : text::split_white_space(decoded)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return joined;
}

// The address of an anchor's tag ("<a " up to, not including, its ">"); none without "href=".
std::optional<std::string> anchor_address(std::string_view tag) {
  const std::size_t href = find_nocase(tag, "href=", 0);
  if (href == std::string_view::npos) return std::nullopt;
  std::string_view value = tag.substr(href + 5);
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
    const char quote = value.front();
    value.remove_prefix(1);
    value = value.substr(0, value.find(quote));  // a missing closing quote takes the rest of the tag
  } else {
    value = value.substr(0, value.find(' '));
  }
  return decode_entities(text::trim(value));
}

// The part of an address the host is read from: after the scheme up to "/", "?" or "#", after
// the last "@", before the first ":". Only called for addresses that start with a scheme.
std::string_view host_of(std::string_view url) {
  std::string_view rest = url.substr(url.starts_with(kHttps) ? kHttps.size() : kHttp.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return rest.substr(0, rest.find(':'));
}

// The first `limit` characters of `s`, never splitting a UTF-8 sequence.
std::string first_chars(std::string_view s, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < s.size(); ++n) (void)utf8::next_char(s, at);
  return std::string(s.substr(0, at));
}

// The links and files taken so far, and the addresses already listed, across the conversation.
class Gathering {
 public:
  // Collects the message's attachments that are not inline.
  void add_files(const MessageDetail& m, const Body& body) {
    for (std::size_t i = 0; i < body.attachments.size(); ++i) {
      const AttachmentInfo& a = body.attachments[i];
      if (a.inline_) continue;
      out_.files.push_back(SharedFile{m.id, a.part.value_or(static_cast<std::uint32_t>(i)), a.name, a.mime, a.size,
                                      m.date, sender(m)});
    }
  }

  // Whether candidates are still looked at: false for good once the conversation has its
  // kMaxLinks links, for this message and every later one.
  bool open() const { return out_.links.size() < kMaxLinks; }

  // One candidate, in the order found.
  void offer(const MessageDetail& m, std::string url, std::string_view text) {
    if (!open()) return;
    if (!url.starts_with(kHttp) && !url.starts_with(kHttps)) return;
    const std::string_view host = host_of(url);
    if (host.empty() || host.find('.') == std::string_view::npos) return;
    if (is_machinery(url, text)) return;
    if (!taken_.insert(url).second) return;

    std::string shown_host = text::lower(host);
    while (shown_host.starts_with("www.")) shown_host.erase(0, 4);
    std::string shown_text = text.empty() || text == url ? std::string() : first_chars(text, kMaxTextChars);
    out_.links.push_back(SharedLink{std::move(url), std::move(shown_text), std::move(shown_host), m.id, m.date,
                                    sender(m), m.risk > 0});
  }

  Shared finish() && {
    std::reverse(out_.files.begin(), out_.files.end());
    std::reverse(out_.links.begin(), out_.links.end());
    return std::move(out_);
  }

 private:
  static std::string sender(const MessageDetail& m) { return m.from.name.empty() ? m.from.address : m.from.name; }

  static bool is_machinery(std::string_view url, std::string_view text) {
    std::string both(url);
    both.push_back(' ');
    both.append(text);
    const std::string lowered = text::lower(both);
    return std::any_of(kMachinery.begin(), kMachinery.end(),
                       [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
  }

  Shared out_;
  std::set<std::string, std::less<>> taken_;
};

// The anchors of an HTML body, each offered as (address, text) until the gathering closes.
void scan_anchors(std::string_view html, const MessageDetail& m, Gathering& g) {
  NextClose closes(html);
  std::size_t from = 0;
  while (g.open()) {
    const std::size_t start = find_nocase(html, "<a ", from);
    if (start == std::string_view::npos) return;
    const std::size_t tag_end = html.find('>', start + 3);
    if (tag_end == std::string_view::npos) return;  // the rest is one unfinished tag
    const std::size_t close = closes.at_or_after(tag_end + 1);
    const std::string_view inner =
        close == std::string_view::npos ? std::string_view() : html.substr(tag_end + 1, close - tag_end - 1);
    if (auto url = anchor_address(html.substr(start, tag_end - start))) g.offer(m, std::move(*url), anchor_text(inner));
    from = close == std::string_view::npos ? tag_end + 1 : close;
  }
}

// A piece of plain text is cut at white space and at these, which often stand right before or
// after an address ("<https://...>", "href=\"https://...\"").
bool ends_piece(char32_t c) { return c == U'"' || c == U'<' || c == U'>' || text::is_white_space(c); }

// Punctuation that ends a sentence or a bracket after an address rather than belonging to it.
bool is_trailing_punctuation(char c) { return std::string_view(".,!?;:')]").find(c) != std::string_view::npos; }

void offer_piece(std::string_view piece, const MessageDetail& m, Gathering& g) {
  std::size_t at = piece.find(kHttp);
  if (at == std::string_view::npos) at = piece.find(kHttps);
  if (at == std::string_view::npos) return;
  std::string_view url = piece.substr(at);
  while (!url.empty() && is_trailing_punctuation(url.back())) url.remove_suffix(1);
  g.offer(m, std::string(url), {});
}

// The addresses of a plain-text body, each offered with an empty text.
void scan_text(std::string_view body, const MessageDetail& m, Gathering& g) {
  std::size_t start = 0;
  for (std::size_t at = 0; at < body.size() && g.open();) {
    const std::size_t here = at;
    if (!ends_piece(utf8::next_char(body, at))) continue;
    if (here > start) offer_piece(body.substr(start, here - start), m, g);
    start = at;
  }
  if (start < body.size() && g.open()) offer_piece(body.substr(start), m, g);
}

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out(text);
  out = text::replace_all(out, "&amp;", "&");
  out = text::replace_all(out, "&quot;", "\"");
  out = text::replace_all(out, "&#39;", "'");
  out = text::replace_all(out, "&lt;", "<");
  out = text::replace_all(out, "&gt;", ">");
  out = text::replace_all(out, "&nbsp;", " ");
  return out;
}

Shared gather(std::span<const std::pair<MessageDetail, Body>> messages) {
  Gathering g;
  for (const auto& [m, body] : messages) {
    g.add_files(m, body);
    if (!g.open()) continue;
    const std::string_view html = body.html ? std::string_view(*body.html) : std::string_view();
    if (!text::trim(html).empty()) {
      scan_anchors(html, m, g);
    } else {
      scan_text(body.text ? std::string_view(*body.text) : std::string_view(), m, g);
    }
  }
  return std::move(g).finish();
}

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<SharedFile>, 7>& record_fields(SharedFile*) {
  static const std::array f{
      field<&SharedFile::message_id>("message_id", P::Required),
      field<&SharedFile::part>("part", P::Required),
      field<&SharedFile::name>("name", P::Required),
      field<&SharedFile::mime>("mime", P::Required),
      field<&SharedFile::size>("size", P::Required),
      field<&SharedFile::date>("date", P::Required),
      field<&SharedFile::from>("from", P::Required),
  };
  return f;
}

const std::array<rd::Field<SharedLink>, 7>& record_fields(SharedLink*) {
  static const std::array f{
      field<&SharedLink::url>("url", P::Required),
      field<&SharedLink::text>("text", P::Required),
      field<&SharedLink::host>("host", P::Required),
      field<&SharedLink::message_id>("message_id", P::Required),
      field<&SharedLink::date>("date", P::Required),
      field<&SharedLink::from>("from", P::Required),
      field<&SharedLink::risky>("risky", P::Required),
  };
  return f;
}

const std::array<rd::Field<Shared>, 2>& record_fields(Shared*) {
  static const std::array f{
      field<&Shared::files>("files", P::Required),
      field<&Shared::links>("links", P::Required),
  };
  return f;
}

}  // namespace shared
}  // namespace velmio
