// The protocol session inside an ImapConnection (private to the imap module): the stream, the
// response reader, tags, and running one tagged command to its completion.
#pragma once

#include <functional>

#include "imap/connection.h"

namespace velmio {

namespace imap {
// A status response's text with its response code in front ("[UNAVAILABLE] text").
std::string status_text(const StatusResponse& s);
}  // namespace imap

class ImapConnection::Session {
 public:
  Session(std::unique_ptr<net::Stream> stream, ImapOptions options);

  // What a command returned: its tagged OK and the untagged responses read before it.
  struct Done {
    imap::StatusResponse status;
    std::vector<imap::ImapResponse> data;
  };

  std::string next_tag() {
    std::string tag = "a";
    tag += std::to_string(++tags_);
    return tag;
  }
  [[nodiscard]] imap::LibResult<void> write(std::string_view bytes, net::Clock::time_point deadline);
  // One response; Closed when the stream ends, Parse when the reader refuses the bytes.
  [[nodiscard]] imap::LibResult<imap::ImapResponse> read(net::Clock::time_point deadline);
  // Sends a written command (waiting for "+" after each literal) and reads to its completion: NO
  // and BAD become No and Bad with the server's text.
  [[nodiscard]] imap::LibResult<Done> run(const std::string& tag, const imap::WireCommand& cmd, net::Clock::time_point deadline);
  // Builds "tag NAME ..." with fill and runs it; a refused argument is Validate.
  [[nodiscard]] imap::LibResult<Done> exec(std::string_view name, const std::function<void(imap::CommandBuilder&)>& fill,
                                           net::Clock::time_point deadline);
  [[nodiscard]] imap::LibResult<std::vector<std::string>> capability(net::Clock::time_point deadline);
  [[nodiscard]] imap::LibResult<void> authenticate(XOAuth2& auth, net::Clock::time_point deadline);
  bool has_capability(std::string_view name) const;  // exact match, from the last CAPABILITY
  const std::vector<std::string>& caps() const { return caps_; }
  const ImapOptions& options() const { return options_; }
  void end_by(net::Clock::time_point deadline) { ends_by_ = deadline; }
  imap::ImapReader& reader() { return reader_; }
  // Keeps a response read outside any command, of `bytes` on the wire. Past the command limits
  // (count or bytes) the session must end: Parse "the server sent too much outside a command".
  [[nodiscard]] imap::LibResult<void> keep_unsolicited(imap::ImapResponse r, std::size_t bytes);
  void drop_unsolicited();

 private:
  static imap::LibError io_error(const net::IoError& e);
  ImapOptions options_;
  std::unique_ptr<net::Stream> stream_;
  imap::ImapReader reader_;
  unsigned tags_ = 0;
  net::Clock::time_point ends_by_ = net::Clock::time_point::max();  // every I/O deadline is cut to it
  std::vector<std::string> caps_;
  // Notes what is held now (kept responses and their bytes besides the reader's) for the counters.
  void note_held(std::size_t responses, std::size_t bytes);
  std::deque<imap::ImapResponse> unsolicited_;
  std::size_t unsolicited_bytes_ = 0;
};

}  // namespace velmio
