// The IMAP session of one piece of work, its operations, and folder roles.
//
// `ImapConnection::connect` opens one authenticated session to an endpoint with a credential
// (address rule, TCP, TLS, greeting, LOGIN or AUTHENTICATE XOAUTH2), every server step under a
// named time limit. It knows no stored account and no provider: which hosts a provider's token may
// reach is the caller's check, made before connecting. The operations
// (ops.cpp) send one or a few commands each and return plain records; `logout` ends it.
// Nothing is pooled: each caller owns its session for one piece of work, from one thread at a
// time. Blocking I/O: every step turns its limit into a deadline handed to the stream, and a
// deadline that passes fails with CoreError::Network "<step name> timed out".
//
// Folder roles (roles.cpp) are pure: they classify LIST entries; the user's choices are the sync's.
// The bytes of the protocol are in imap/wire.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "imap/flags.h"
#include "imap/wire.h"
#include "model/credential.h"
#include "model/model.h"
#include "net/net.h"
#include "net/tls.h"

namespace velmio {

// ---- records ----

// What a listed folder is for; Folder when nothing marks it.
enum class FolderRole { Inbox, Sent, Drafts, Trash, Junk, Archive, Folder };

// The role's word as the store and the front end spell it: "inbox", "sent", "drafts", "trash",
// "junk", "archive" or "folder".
std::string_view role_word(FolderRole role);

// One folder as the server lists it, after classification.
struct RemoteFolder {
  std::string path;  // exactly as LIST gave it (modified UTF-7): used for every later command
  std::string name;  // display name: "Inbox", or the last level of the path, decoded
  FolderRole role = FolderRole::Folder;
  bool operator==(const RemoteFolder&) const = default;
};

// One message fetched by header.
struct RemoteHeader {
  std::uint32_t uid = 0;
  std::optional<std::int64_t> internal_date;  // Unix seconds (UTC)
  std::uint32_t size = 0;                     // RFC822.SIZE, 0 when not sent
  bool seen = false;
  bool flagged = false;
  bool draft = false;
  std::string header;  // the raw header section as received
  bool operator==(const RemoteHeader&) const = default;
};

// One message fetched whole with its flags, internal date and size: `header` as a header fetch
// would give it (when header_known), `bytes` the whole message.
struct RemoteMessage {
  RemoteHeader header;
  bool header_known = false;  // false: the header could not be told apart from the bytes; fetch it
  std::string bytes;
  bool operator==(const RemoteMessage&) const = default;
};

// (UID, internal date, size) from a size fetch: what a body download would cost, and how new it is.
struct RemoteSize {
  std::uint32_t uid = 0;
  std::optional<std::int64_t> internal_date;  // Unix seconds (UTC)
  std::uint32_t size = 0;                     // RFC822.SIZE, 0 when not sent
  bool operator==(const RemoteSize&) const = default;
};

// (UID, the whole raw message).
struct RemoteBody {
  std::uint32_t uid = 0;
  std::string bytes;
  bool operator==(const RemoteBody&) const = default;
};

// What SELECT or EXAMINE reported.
struct MailboxStatus {
  std::uint32_t exists = 0;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint64_t> highest_modseq;
  bool operator==(const MailboxStatus&) const = default;
};

enum class IdleOutcome { Changed, NoChange, Stopped, NotSupported };

// A one-shot wake-up for wait_for_change, fired from any thread. A fire before the wait starts is
// kept and ends the wait at once.
class StopSignal {
 public:
  void fire() { fired_.store(true); }
  bool fired() const { return fired_.load(); }

 private:
  std::atomic<bool> fired_{false};
};

// ---- time limits and options ----

// The limit of every server step. Defaults are the program's; tests shorten them.
struct ImapTimeouts {
  using ms = std::chrono::milliseconds;
  ms connecting{20'000};
  ms securing{20'000};
  ms greeting{20'000};
  ms signing_in{45'000};
  ms signing_out{20'000};
  ms operation{120'000};   // every step of the operations ("Opening a folder", "Searching", ...)
  ms idle_finish{120'000};  // DONE and LOGOUT after an IDLE round (failures ignored)
};

// What a session held at most: the reader's unframed bytes plus the responses kept for the
// command in progress or waiting outside any command. Filled when ImapOptions::counters is set.
struct ImapCounters {
  std::size_t peak_held_bytes = 0;
  std::size_t peak_held_responses = 0;
};

struct ImapOptions {
  tls::Options tls;  // tests add their CA here
  ImapTimeouts timeouts;
  imap::ImapLimits limits;
  ImapCounters* counters = nullptr;  // tests read them; must outlive the session
};

namespace imap {

// Where a mailbox is: the server as the account names it, and how the connection is secured.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  Security security;
  bool operator==(const Endpoint&) const = default;
};

// An account's IMAP server.
Endpoint endpoint_of(const Account& account);

// A failure of the protocol layer before it becomes a CoreError (see imap_err).
struct LibError {
  enum class Kind { Io, TimedOut, Closed, Bad, No, Parse, Validate, Append };
  Kind kind = Kind::Io;
  std::string text;        // I/O text, server text, parser reason, or "<step> timed out"
  bool io_timed_out = false;  // Io only: the stream's deadline passed
};
template <class T>
using LibResult = tl::expected<T, LibError>;

// I/O: Network with its text; a lost connection: Network "the connection was lost"; BAD: Imap
// "bad response: " + text; NO: Imap "no response: " + text; parse: Imap "parse: " + reason;
// validate: Imap "validate: " + description; APPEND: Imap "could not append mail to mailbox";
// a step past its limit: Network "<step> timed out".
CoreError imap_err(const LibError& e);

// Runs op(deadline) with deadline = now + limit; an I/O time-out becomes TimedOut with
// "<step> timed out". Other failures come back as they are, for the caller to translate.
template <class F>
auto timed(std::string_view step, std::chrono::milliseconds limit, F&& op) -> decltype(op(net::Clock::time_point{})) {
  auto deadline = net::Clock::now() + limit;
  auto r = op(deadline);
  if (!r && ((r.error().kind == LibError::Kind::Io && r.error().io_timed_out) || r.error().kind == LibError::Kind::TimedOut))
    r = tl::unexpected(LibError{LibError::Kind::TimedOut, std::string(step) + " timed out", false});
  return r;
}

// Refuses an unencrypted connection to any host but "localhost", "127.0.0.1" or "::1" (exact
// bytes, no resolution): Invalid "Unencrypted connections are only allowed to this computer.".
[[nodiscard]] Result<void> check_security(std::string_view host, bool unencrypted);

// Whether a server's refusal describes a passing condition (busy, rate-limited, unavailable).
bool for_now(std::string_view text);

// The host as a TLS server name (DNS name or IP literal), else Invalid "That server name is not
// valid.".
[[nodiscard]] Result<tls::ServerName> tls_server_name(std::string_view host);

// The TLS settings of every IMAP connection (built fresh on each call).
[[nodiscard]] Result<std::shared_ptr<tls::Config>> tls_connector(const tls::Options& options = {});

// ---- folder roles ----

struct Classified {
  RemoteFolder folder;
  bool from_attribute = false;  // the role came from a special-use attribute
  bool operator==(const Classified&) const = default;
};

// The role a whole path implies by the fixed English list (ASCII case ignored); Folder if none.
FolderRole role_from_name(std::string_view path);
// One LIST entry to a folder with role and display name; none for \Noselect and \Flagged entries.
std::optional<Classified> classify_folder(const ListEntry& entry);
// Each role on at most one folder: an attribute beats a name; the first in server order wins.
std::vector<RemoteFolder> one_folder_per_role(const std::vector<Classified>& folders);

// (seen, flagged) from a fetched message's flags.
std::pair<bool, bool> flags_of(const FetchResponse& message);
// A RemoteHeader, or none when the message lacks a UID or a header section.
std::optional<RemoteHeader> to_header(const FetchResponse& message);
// The header section of a whole message exactly as a header fetch gives it: everything up to and
// including the first empty line, when every line before it ends in CRLF. None when the message
// has no empty line or a bare LF or CR comes first: servers differ on such headers, so the
// caller fetches the header itself.
std::optional<std::string_view> header_of(std::string_view message);
// A RemoteMessage from a fetch of the whole message, or none when it lacks a UID or the message.
std::optional<RemoteMessage> to_message(FetchResponse& message);
// "17-Jul-1996 02:44:25 -0700" to Unix seconds; none when it doesn't read.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

}  // namespace imap

// The SASL authenticator of the "XOAUTH2" mechanism.
struct XOAuth2 {
  std::string user;
  std::string access_token;
  bool answered = false;
  // First challenge: "user=" user 0x01 "auth=Bearer " token 0x01 0x01. Any later one (the server's
  // error details before its NO): an empty answer. The caller base64-encodes the answer.
  std::string process(std::string_view challenge);
};

// The system flags an APPEND may set on the stored copy.
struct AppendFlags {
  bool seen = false;
  bool draft = false;
};

// One authenticated IMAP session. Movable, used by one thread at a time; destroying it without
// logout closes the socket.
class ImapConnection {
 public:
  // Opens the session: security rule, TCP ("Connecting"), TLS ("Securing the connection"),
  // greeting ("Greeting"), LOGIN for a password credential or AUTHENTICATE XOAUTH2 for a token
  // ("Signing in"). A refusal writes one line to standard error (unless it is a passing condition)
  // and gives Auth (password), NeedsSignIn(credential.email) (token) or Network.
  [[nodiscard]] static Result<ImapConnection> connect(const imap::Endpoint& endpoint, const Credential& credential,
                                                      bool check_address, const ImapOptions& options = {});
  // connect's last two steps over a stream that is already connected (and secured when it should
  // be): the greeting and the sign-in. connect's security and address rules are the caller's.
  [[nodiscard]] static Result<ImapConnection> open_session(std::unique_ptr<net::Stream> stream,
                                                           const Credential& credential, const ImapOptions& options = {});
  // Ends the session (LOGOUT under "Signing out"); never fails, whatever the server does.
  void logout() &&;
  // No later step runs past this instant: each step's own limit is cut to what is left, and a
  // step that reaches it fails as "<step> timed out". For work under one budget for many steps.
  void end_by(net::Clock::time_point deadline);

  ImapConnection(ImapConnection&&) noexcept;
  ImapConnection& operator=(ImapConnection&&) noexcept;
  ~ImapConnection();

  // ---- operations ----
  [[nodiscard]] Result<MailboxStatus> open_folder(std::string_view path);    // EXAMINE
  [[nodiscard]] Result<MailboxStatus> select_folder(std::string_view path);  // SELECT
  // UIDs matching, without repeats, in no particular order.
  [[nodiscard]] Result<std::vector<std::uint32_t>> search_uids(const imap::SearchCriteria& criteria);
  // UID STORE in chunks of 1,000 ascending UIDs; nothing sent for an empty list.
  [[nodiscard]] Result<void> store_flags(std::vector<std::uint32_t> uids, imap::FlagChange change);
  [[nodiscard]] Result<std::vector<RemoteHeader>> headers_for_uids(const std::vector<std::uint32_t>& uids);
  [[nodiscard]] Result<std::vector<RemoteHeader>> headers_from_position(std::uint32_t first);
  // Whole messages (BODY.PEEK[]); UIDs sent as a plain comma list in the given order.
  [[nodiscard]] Result<std::vector<RemoteBody>> bodies(const std::vector<std::uint32_t>& uids);
  // Whole messages with what a header fetch gives (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[]),
  // so a message whose body is wanted at once comes in one piece; UIDs as one compressed set.
  [[nodiscard]] Result<std::vector<RemoteMessage>> messages_for_uids(const std::vector<std::uint32_t>& uids);
  // (UID INTERNALDATE RFC822.SIZE) of the UIDs, in the server's order.
  [[nodiscard]] Result<std::vector<RemoteSize>> sizes_for_uids(const std::vector<std::uint32_t>& uids);
  [[nodiscard]] Result<std::vector<RemoteFlags>> flags_for_uids(const std::vector<std::uint32_t>& uids);
  [[nodiscard]] Result<std::vector<RemoteFlags>> flags_changed_since(std::uint32_t highest_uid, std::uint64_t modseq);
  [[nodiscard]] Result<std::vector<RemoteFolder>> folders();
  [[nodiscard]] Result<std::optional<std::string>> all_mail_folder();
  // A listed path equal ignoring ASCII case is returned as the server spells it; otherwise the
  // path is created and returned. `path` is a server path, sent as is.
  [[nodiscard]] Result<std::string> ensure_folder(std::string_view path);
  // Creates a folder from a name the user typed: encoded to modified UTF-7 once, then
  // ensure_folder. Returns the server path.
  [[nodiscard]] Result<std::string> create_folder(std::string_view display_name);
  // SUBSCRIBE to a server path, under the step "Creating a folder".
  [[nodiscard]] Result<void> subscribe(std::string_view path);
  // UNSUBSCRIBE and DELETE of a server path, each under the step "Deleting a folder".
  [[nodiscard]] Result<void> unsubscribe(std::string_view path);
  [[nodiscard]] Result<void> delete_folder(std::string_view path);
  [[nodiscard]] Result<void> move_uids(const std::vector<std::uint32_t>& uids, std::string_view target);
  [[nodiscard]] Result<void> delete_uids(const std::vector<std::uint32_t>& uids);
  // APPEND of a raw message under the caller's step name; a refusal is "could not append mail to
  // mailbox".
  [[nodiscard]] Result<void> append(std::string_view step, std::string_view folder, std::string_view message,
                                    AppendFlags flags = {});
  // One IDLE round on the folder; consumes the connection in every case.
  [[nodiscard]] Result<IdleOutcome> wait_for_change(std::string_view folder, std::optional<std::uint32_t> known_uid_next,
                                                    std::chrono::milliseconds round, const StopSignal& stop) &&;

  // The capabilities from the last CAPABILITY command.
  const std::vector<std::string>& capabilities() const;

  class Session;  // the protocol session (imap.cpp)

 private:
  explicit ImapConnection(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};

namespace imap {
// Whether an IMAP server answers over TLS at host:port: its first response, or none on any failure.
// No time limit of its own: `deadline` is the caller's.
std::optional<ImapResponse> answers(std::string_view host, std::uint16_t port, bool check_address,
                                    net::Clock::time_point deadline, const tls::Options& options = {});
}  // namespace imap

}  // namespace velmio
