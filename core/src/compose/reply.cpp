// The quote's and the signature's strings are fixed: the front end's editor and other mail
// programs recognise the quote by its class and layout, so they are written exactly.
#include "compose/reply.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <set>

#include "base/ascii.h"
#include "base/text.h"
#include "compose/html.h"

namespace velmio::compose {

namespace {

constexpr std::string_view kForwardMarker = "---------- Forwarded message ----------";
constexpr std::string_view kQuoteStyle = "margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex;color:#555";
// Goes ahead of both kinds of signature in starting_signature, so the draft has blank paragraphs
// above the signature to type in.
constexpr std::string_view kEmptyParagraphs = "<p></p><p></p>";

// Compares the whole address with ASCII case ignored and trims nothing, so stray spaces on either
// side make two addresses differ.
bool is_own(std::string_view address, std::span<const std::string> own) {
  for (const std::string& o : own) {
    if (ascii::iequals(address, o)) return true;
  }
  return false;
}

// Lines split at "\n", one trailing "\r" off each; a final line break makes no extra line and an
// empty text has none.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive the returned vector.
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Stepping past the break ends the loop when it was the last character: "a\n\nb\n" gives "a",
    // "" and "b", with no fourth line.
    at = nl + 1;
  }
  return lines;
}

// Empty parts still get their separator, unlike in addr_list_text, where nothing is written before
// the first non-empty text.
std::string joined(std::span<const std::string> parts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += between;
    out += parts[i];
  }
  return out;
}

bool blank(std::string_view s) { return ascii::trim(s).empty(); }

// The label followed by the value.
std::string header_line(std::string_view label, std::string_view value) {
  std::string out(label);
  out += value;
  return out;
}

}  // namespace

std::vector<std::string> own_addresses(const Account& account) {
  std::vector<std::string> own{account.email};
  for (const Addr& alias : account.prefs.aliases) own.push_back(alias.address);
  return own;
}

Recipients reply_recipients(const MessageDetail& message, std::span<const std::string> own, bool all) {
  Recipients r;
  if (is_own(message.from.address, own)) {
    r.to = message.to;
    if (all) r.cc = message.cc;
  } else {
    // A Reply-To list replaces the sender entirely; From is used only when that list is empty.
    r.to = message.reply_to.empty() ? std::vector<Addr>{message.from} : message.reply_to;
    if (all) {
      r.to.insert(r.to.end(), message.to.begin(), message.to.end());
      r.cc = message.cc;
    }
  }
  // One set serves both lists, so an address kept in To is dropped from Cc.
  std::set<std::string> seen;
  const auto keep = [&](std::vector<Addr>& list) {
    std::erase_if(list, [&](const Addr& a) {
      // Own addresses go even when they are all there is: a message sent from and to oneself
      // leaves To empty, and the caller has to cope with that.
      if (a.address.empty() || is_own(a.address, own)) return true;
      // The insert fails for an address already seen, so the first entry wins and keeps its
      // display name.
      return !seen.insert(ascii::lower(a.address)).second;
    });
  };
  // To must be filtered before Cc, or a repeated address would stay in Cc and vanish from To.
  keep(r.to);
  keep(r.cc);
  return r;
}

std::string prefixed(std::string_view prefix, std::string_view subject) {
  // Only a reply can keep its subject as it stands; a forward of "Re: Lunch" always goes on to
  // become "Fwd: Lunch".
  if (prefix == kReplyPrefix && text::is_reply_subject(subject)) return std::string(ascii::trim(subject));
  std::string out(prefix);
  out += ' ';
  out += text::clean_subject(subject);
  // With nothing left of the subject, this trim removes the space added after the prefix.
  return std::string(ascii::trim(out));
}

std::string addr_text(const Addr& address) {
  if (address.name.empty()) return address.address;
  std::string out = address.name;
  out += " <";
  out += address.address;
  out += '>';
  return out;
}

std::string addr_list_text(std::span<const Addr> addresses) {
  std::string out;
  for (const Addr& a : addresses) {
    if (!out.empty()) out += ", ";
    out += addr_text(a);
  }
  return out;
}

Quote quote_of(const MessageDetail& message, const std::optional<Body>& body, std::string_view mode,
               std::string_view date_text) {
  std::string body_html, body_text;
  if (body && body->html) {
    // The HTML goes into the quote unescaped, so it passes the sanitiser first. The text version
    // is not derived from it: without a text body, the plain quote has only its header lines.
    body_html = clean_html(*body->html);
    body_text = body->text.value_or("");
  } else if (body && body->text) {
    // escape_html leaves line breaks and runs of spaces alone, and pre-wrap makes them show.
    body_html = "<div style=\"white-space:pre-wrap\">";
    body_html += escape_html(*body->text);
    body_html += "</div>";
    body_text = *body->text;
  }

  Quote q;
  if (mode == "forward") {
    std::vector<std::string> lines{header_line("From: ", addr_text(message.from))};
    lines.push_back(header_line("Date: ", date_text));
    lines.push_back(header_line("Subject: ", message.subject));
    lines.push_back(header_line("To: ", addr_list_text(message.to)));
    if (!message.cc.empty()) lines.push_back(header_line("Cc: ", addr_list_text(message.cc)));
    // Each line is escaped before joining, so the "<br>" between them stays markup; the plain
    // version uses the unescaped lines.
    std::vector<std::string> escaped;
    for (const std::string& l : lines) escaped.push_back(escape_html(l));
    q.html = "<br><div class=\"gmail_quote\"><div>";
    q.html += kForwardMarker;
    q.html += "<br>";
    q.html += joined(escaped, "<br>");
    q.html += "</div><br>";
    q.html += body_html;
    q.html += "</div>";
    q.text = kForwardMarker;
    q.text += '\n';
    q.text += joined(lines, "\n");
    q.text += "\n\n";
    q.text += body_text;
    return q;
  }

  std::string attribution = "On ";
  attribution += date_text;
  attribution += ", ";
  attribution += message.from.name.empty() ? message.from.address : message.from.name;
  attribution += " wrote:";
  q.html = "<br><div class=\"gmail_quote\"><div>";
  // The attribution holds a name or address taken from the message, so it is escaped here but
  // written raw into the text version.
  q.html += escape_html(attribution);
  q.html += "</div><blockquote style=\"";
  q.html += kQuoteStyle;
  q.html += "\">";
  q.html += body_html;
  q.html += "</blockquote></div>";
  q.text = attribution;
  q.text += '\n';
  const std::vector<std::string_view> lines = text_lines(body_text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) q.text += '\n';
    // Empty lines get the marker too: "a\n\nb" becomes "> a", "> " and "> b".
    q.text += "> ";
    q.text += lines[i];
  }
  return q;
}

std::string rfc822_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  // Fixed English names keep the date independent of the locale; Sunday comes first because
  // c_encoding counts from 0 for Sunday.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds t{seconds{unix_seconds}};
  // Rounding down rather than toward zero keeps the time of day non-negative before 1970: -1 gives
  // day -1 and 23:59:59, "Wed, 31 Dec 1969 23:59:59 +0000".
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss clock{t - day};
  char out[64];
  std::snprintf(out, sizeof out, "%s, %u %s %d %02d:%02d:%02d +0000", kDays[weekday{day}.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return out;
}

std::string starting_signature(const Account& account, std::string_view mode) {
  const AccountPrefs& prefs = account.prefs;
  // Once any saved signature exists, the plain one is never used, even if none is chosen or the
  // chosen id matches nothing.
  if (!prefs.signatures.empty()) {
    // A forward counts as a new message here and takes signature_new.
    const bool reply = mode == "reply" || mode == "reply_all";
    const std::optional<std::string>& chosen = reply ? prefs.signature_reply : prefs.signature_new;
    if (!chosen) return {};
    for (const Signature& s : prefs.signatures) {
      if (s.id == *chosen) return header_line(kEmptyParagraphs, clean_html(s.html));
    }
    return {};
  }
  // Without this check, a signature of white space alone would still add empty paragraphs to the
  // draft.
  if (blank(account.signature)) return {};
  return header_line(kEmptyParagraphs, signature_html(account.signature));
}

std::string signature_html(std::string_view text) {
  std::string out;
  for (std::string_view line : text_lines(text)) {
    // A line of only white space counts as blank, so "Ann\n \nSales" gives
    // "<p>Ann</p><p></p><p>Sales</p>".
    if (blank(line)) {
      out += "<p></p>";
    } else {
      out += "<p>";
      out += escape_html(line);
      out += "</p>";
    }
  }
  return out;
}

}  // namespace velmio::compose
