// A throw-away Dovecot for tests: its own configuration, user database, Maildirs, logs and a
// test CA under a temporary folder, listening on 127.0.0.1 on free ports (plain IMAP and IMAPS).
// Started by the test itself and stopped (with the folder removed) when the object goes away.
//
// Works as root: imap-login runs as dovenull, the mail as the `mail` user, and the temporary
// folder is opened up for them. Configuration variants cover what tests need: a hidden
// capability (no MOVE, UIDPLUS or IDLE), special-use folders, a namespace prefix.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/model.h"

namespace velmio::testing {

struct DovecotConfig {
  // Replaces the capabilities advertised after login (imap_capability); empty keeps Dovecot's.
  std::string capabilities;
  // Folders created with a special-use attribute for every user: {name, "\\Sent"}.
  std::vector<std::pair<std::string, std::string>> special_use = {
      {"Drafts", "\\Drafts"}, {"Sent", "\\Sent"}, {"Trash", "\\Trash"}, {"Junk", "\\Junk"}, {"Archive", "\\Archive"}};
  // The personal namespace's prefix and separator ("INBOX." puts every folder below INBOX).
  std::string prefix;
  char separator = '/';
  // When set, XOAUTH2 sign-ins are checked by posting the token to this introspection address
  // (a local token service of the test); the reply's "username" names the user.
  std::string oauth2_introspection_url;
};

// Configuration variants of the Sent folder: none at all, so a client must create one (a user
// may still get a lower-case "sent" of their own with add_folder).
inline DovecotConfig without_sent_folder() {
  DovecotConfig config;
  std::erase_if(config.special_use, [](const auto& folder) { return folder.second == "\\Sent"; });
  return config;
}

class Dovecot {
 public:
  explicit Dovecot(DovecotConfig config = {});
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;
  Dovecot(Dovecot&&) = delete;

  // Whether the daemon came up; `error()` says why not.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  std::uint16_t imap_port() const { return imap_port_; }   // plain (only for 127.0.0.1 clients)
  std::uint16_t imaps_port() const { return imaps_port_; }  // TLS from the first byte
  // The test CA's certificate (PEM), for tls::Options::extra_ca_pem. The server's certificate
  // names 127.0.0.1 and localhost.
  const std::string& ca_pem() const { return ca_pem_; }

  // Adds a user with a password. Dovecot rereads its user file at most once a second: add users
  // before the first sign-in, or expect a new one to be unknown for up to a second.
  void add_user(const std::string& name, const std::string& password);
  // Gives a user a new password (plain letters and digits), and waits until the server takes it.
  void set_password(const std::string& name, const std::string& password);
  // Delivers a raw message into a user's folder (created when missing), through doveadm.
  void add_message(const std::string& user, const std::string& folder, const std::string& message);
  // Writes many messages straight into a folder's Maildir (fast; for bulk tests), INBOX too; the
  // i-th is the file "cur/<1700000000 + i>.M<i>P1.velmio:2," of the folder's Maildir (maildir_of).
  void add_maildir_messages(const std::string& user, const std::string& folder, const std::vector<std::string>& messages);
  // The same with each message's arrival time (INTERNALDATE, Unix seconds), which Dovecot takes
  // from the file's modification time.
  void add_maildir_messages(const std::string& user, const std::string& folder,
                            const std::vector<std::pair<std::string, std::int64_t>>& dated);
  // Every line clients sent through the recording relay so far (see recorded_account), and
  // forgetting them, so tests can check the exact commands a real server received.
  std::vector<std::string> client_lines() const;
  void clear_client_lines();
  // Where a user's folder keeps its messages (INBOX: the Maildir itself).
  std::filesystem::path maildir_of(const std::string& user, const std::string& folder) const {
    return folder == "INBOX" ? dir_ / "mail" / user : dir_ / "mail" / user / ("." + folder);
  }
  // Creates a folder for a user.
  void add_folder(const std::string& user, const std::string& folder);
  // Runs a doveadm command (arguments after "doveadm -c conf") and returns its standard output.
  std::string doveadm(const std::string& args, const std::string& input = "") const;

  // An account record aimed at this server: plain to 127.0.0.1 or TLS to 127.0.0.1.
  Account account(const std::string& user, bool tls) const;
  // A plain account whose connections pass through a relay that records what the client sends.
  Account recorded_account(const std::string& user) const;
  // Makes the relay keep back the server's tagged answer to the next `count` APPEND commands
  // (negative: every one until called again; 0: none): the server stores the message, the client
  // never hears so. How many answers were kept back so far.
  void withhold_append_answers(int count);
  int withheld_append_answers() const;

  const std::filesystem::path& dir() const { return dir_; }
  std::string log() const;

 private:
  bool run(const std::string& command) const;
  class Relay;
  std::unique_ptr<Relay> relay_;
  std::filesystem::path dir_;
  std::uint16_t imap_port_ = 0;
  std::uint16_t imaps_port_ = 0;
  std::string ca_pem_;
  std::string error_;
  pid_t pid_ = -1;
  uid_t mail_uid_ = 0;
  gid_t mail_gid_ = 0;
};

// A free TCP port on 127.0.0.1 (bound and released; the caller uses it at once).
std::uint16_t free_port();

// A Date header value (RFC 5322, UTC) for Unix seconds, for messages the tests write.
std::string rfc_date(std::int64_t at);

}  // namespace velmio::testing
