// Reply = *( Reply-code "-" [ textstring ] CRLF ) Reply-code [ SP textstring ] CRLF
// ehlo-line = ehlo-keyword *( SP ehlo-param )
//
// The extension that matters here is SMTPUTF8: only with it may a local part beyond ASCII go out.
// The keyword must be the whole first word of a line after the first, spelt as the client library
// spells it when it decides to add SMTPUTF8 to MAIL FROM; a server that writes it otherwise is read
// as not offering it, so whenever we let such an address through, the library marks it too.
#include "smtp/reply.h"

namespace velmio::smtp {

ReplyReader::ReplyReader(ReplyLimits limits) : limits_(limits) {}

void ReplyReader::sent(std::string_view command_line) {
  const std::string_view verb = command_line.substr(0, 4);
  const bool ends = command_line.size() == 4 || (command_line.size() > 4 && (command_line[4] == ' ' ||
                                                                               command_line[4] == '\r'));
  if (!ends) return;
  if (verb == "NOOP") noop_sent_ = true;
  if (verb == "EHLO" || verb == "HELO") {
    smtputf8_ = false;
    ehlo_pending_ = verb == "EHLO";
  }
}

void ReplyReader::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n') {
      line_done();
      continue;
    }
    if (line_.size() < limits_.max_line_bytes) line_ += c;
  }
}

void ReplyReader::line_done() {
  std::string line = std::move(line_);
  line_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // "-" after the code continues the reply; anything else ends it.
  const bool more = line.size() > 3 && line[3] == '-';
  if (more) line[3] = ' ';
  if (lines_ == 0) code_ = line.substr(0, 3);
  // The first line carries the server's name, never an extension.
  if (ehlo_pending_ && lines_ > 0 && line.size() >= 12 && line.compare(4, 8, "SMTPUTF8") == 0 &&
      (line.size() == 12 || line[12] == ' ')) {
    reply_smtputf8_ = true;
  }
  ++lines_;
  if (reply_.size() < limits_.max_lines) reply_.push_back(std::move(line));
  if (more) return;

  if (ehlo_pending_) {
    smtputf8_ = code_ == "250" && reply_smtputf8_;
    ehlo_pending_ = false;
  }
  // The QUIT that follows a refusal in the same exchange answers 221, so refusals are kept apart.
  if (code_.starts_with('4') || code_.starts_with('5')) {
    refusal_.clear();
    for (const auto& l : reply_) {
      if (!refusal_.empty()) refusal_ += ' ';
      refusal_ += l;
    }
  }
  reply_.clear();
  lines_ = 0;
  reply_smtputf8_ = false;
}

}  // namespace velmio::smtp
