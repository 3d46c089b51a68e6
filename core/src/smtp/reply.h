// The reading of an SMTP server's replies as the client library shows them to us: which extensions
// the latest EHLO offered, and the words of the last refusal.
//
// The library runs the exchange itself; this reader only watches it, fed the reply bytes as they
// arrive and told the verb of each command that goes out (never the rest of the line, which may
// carry a secret). Pure: no sockets, no clock. Resumable at any byte. What it holds is bounded by
// `ReplyLimits` whatever the server sends: a reply line is kept to its first max_line_bytes and
// a reply to its first max_lines lines, the rest read and dropped. One reader belongs to one
// exchange; it is not for several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::smtp {

struct ReplyLimits {
  // A reply line is at most 512 bytes with its CRLF; longer ones are kept to that much, which is
  // all a refusal's description or an extension keyword needs.
  std::size_t max_line_bytes = 512;
  // Of one reply, for the description of a refusal; an EHLO reply is read to its end regardless.
  std::size_t max_lines = 32;
};

class ReplyReader {
 public:
  explicit ReplyReader(ReplyLimits limits = {});

  // A command line went out; only its first word is looked at. "EHLO" makes the next complete
  // reply the one whose extensions count (and forgets those of an earlier EHLO, as a new EHLO
  // after STARTTLS does); "HELO" forgets them too.
  void sent(std::string_view command_line);
  // Reply bytes, in any pieces.
  void feed(std::string_view bytes);

  // Whether the latest EHLO's reply was 250 and offered SMTPUTF8.
  bool smtputf8() const { return smtputf8_; }
  // The last complete 4xx or 5xx reply, its lines joined by a space ("-" continuations written as
  // a space); empty when there was none.
  const std::string& refusal() const { return refusal_; }
  // Whether a NOOP went out.
  bool noop_sent() const { return noop_sent_; }

 private:
  void line_done();

  ReplyLimits limits_;
  std::string line_;                // the line being read, at most max_line_bytes
  std::vector<std::string> reply_;  // the kept lines of the reply being read
  std::size_t lines_ = 0;           // lines of the reply being read, kept or not
  std::string code_;                // the reply code of its first line
  bool ehlo_pending_ = false;       // the reply being read answers EHLO
  bool reply_smtputf8_ = false;     // a line of the reply being read offered SMTPUTF8
  bool smtputf8_ = false;
  std::string refusal_;
  bool noop_sent_ = false;
};

}  // namespace velmio::smtp
