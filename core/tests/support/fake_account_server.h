// A fake of the maker's account server on loopback, speaking its wire format: JSON both ways, a
// bearer session token on signed-in requests, every success a 2xx with a JSON body (never 204),
// every failure a non-2xx {"code", "message"}. HTTPS with a certificate of the tests' CA, or plain
// http on 127.0.0.1. Connections are served side by side, each on a thread of its own.
//
// It keeps the state the program relies on the server to keep (accounts, devices, sign-in codes,
// the vault, the recovery record, a booked reset) and answers every endpoint of the service
// account the way the real server promises to; the table of endpoints is in the .cpp, in one
// place, and the team endpoints join it there. The cloud AI service's /paid/* endpoints answer
// only what a test scripted.
//
//   endpoint                     behaviour
//   GET /auth/options            {"google_client_id": set_google_client_id's, or null}
//   POST /auth/start             mails a new six-digit code to {"email"} (code_for, on_code), good
//                                for ten minutes by the server's clock: {"sent": true}
//   POST /auth/verify            the mailed code of "email" signs in: {token, device_id, has_vault,
//                                returned}; a wrong or spent code is 401 "wrong_code"
//   POST /auth/google            a code given to allow_google signs in its address; the reply adds
//                                "email"
//   POST /auth/google-proof      an identity token given to allow_google_proof, the same way
//     Every sign-in makes a new "pending" device with the request's commitment and name, unless
//     one of "returns" [{device_id, pass}] names a "signed_out" device of that address whose
//     return hash is the SHA-256 (hex) of the pass: that device is let back ("approved" again,
//     the new token) and "returned" is true.
//   POST /devices/self/sign-out  {"return_hash"} kept; the device is "signed_out", its session ends
//   DELETE /devices/{id}         the device leaves the account; its session ends
//   DELETE /account              {"code"}: the account's last mailed code deletes the account and
//                                ends every session of it; a wrong one is 401 "wrong_code"
//   GET /devices/self            {status, nonce, revealed, sealed_key, other_devices (the other
//                                approved devices), fresh_after (a booked reset's due time, else 0)}
//   POST /devices/self/reveal    {"public_key", "salt"} kept
//   GET /devices                 {"devices": [{id, name, status, created_at, commitment, nonce,
//                                public_key, salt, is_self}]}
//   POST /devices/{id}/nonce     {"nonce"} for a waiting device; a second one is 409 "nonce_taken"
//   POST /devices/{id}/approve   {"sealed_key"} kept, the device "approved" (caller approved, the
//                                device waiting: else 403 "not_linked" / 409 "not_waiting")
//   POST /devices/{id}/reject    a waiting device "rejected" (it stays listed)
//   PUT /recovery                {"recovery_auth_hash", "recovery_sealed"} replace the record
//   POST /recovery               {"auth"} whose SHA-256 (hex) is the record's hash: the caller is
//                                "approved" and gets {"recovery_sealed"}; else 403
//                                "wrong_recovery_key"
//   POST /vault/reset            409 "fresh_booked" books a reset due after reset_delay (48 h by
//                                default), 409 "fresh_waiting" before it is due, then
//                                {"reset": true} once done (vault, recovery record and every other
//                                device gone)
//   GET /vault                   {version, blob}, or null without a vault (the caller approved)
//   PUT /vault                   {"blob", "expected_version"}: the current version stores the
//                                next one; any other is 409 "vault_changed"
//   POST /vault/init             {"blob", "recovery_auth_hash", "recovery_sealed"}: version 1, the
//                                caller "approved"; 409 "vault_exists" when there is a vault
//   teams (every person has one user id, the same in all their teams; a request of a team names
//   it in "x-team-id", and a caller who is no member of it is 403 "not_in_team"):
//   GET /teams                   {"teams": [{id, name_sealed, role, me, members_version,
//                                vault_version, members: [{user_id, email, role}]}]}: the caller's
//   POST /team                   {"name_sealed", "multi": true}: a new team, the caller its
//                                "owner": {"team_id"}
//   POST /team/join              {"proof", "multi": true}: the invite whose code_hash is the
//                                SHA-256 (hex) of the proof, used once: {"team_id", "sealed_key"};
//                                410 "invite_used" / "invite_expired", 404 "invite_unknown"
//   POST /team/invites           {"code_hash", "role", "sealed_key"} by an owner or admin (else
//                                403 "not_allowed"): {"id", "expires_at"} (a week by default)
//   GET /team/invites            {"invites": [{id, role, expires_at}]}: the open ones
//   DELETE /team/invites/{id}    withdraws one (owner or admin): {"cancelled": true}
//   POST /team/leave             the caller leaves: {"left": true}
//   DELETE /team                 the owner deletes the team and its invites (else 403
//                                "not_owner"): {"deleted": true}
//   PUT /team/members/{id}       {"role"} given to a member (owner or admin): {"role"}
//   DELETE /team/members/{id}    a member removed (owner or admin): {"removed": true}
//   GET /team/vault              {"version", "blob" or null}
//   PUT /team/vault              {"blob", "expected_version"}: the current version stores the
//                                next; any other is 409 "vault_changed"
//   POST /team/threads/{key}/assign    {"assignee", "expected"}: "expected" not the current
//                                assignee is 409 "team_stale"
//   POST /team/threads/{key}/status    {"expected", "status", "through"}
//   POST /team/threads/{key}/presence  {"kind"}: the caller's one note on the conversation
//   POST /team/threads/{key}/sending   {"force", "seen_count"}: a claim for 60 s; another's live
//                                claim is 409 "teammate_sending", a sent count moved past
//                                seen_count 409 "teammate_replied" (unless forced)
//   POST /team/threads/{key}/sent      {"sent"}: counts the reply when true; ends the claim
//   POST /team/threads/{key}/comments  {"blob", "id"}
//   DELETE /team/comments/{key}  the comment kept without its blob
//   PUT /team/templates/{key}    {"blob" or null, "expected_version"}: the template's version
//                                (0 for a new one) or 409 "team_stale"; null deletes it
//   GET /team/changes?after=&revision=&wait=   one page (at most 50 changes after `after`, "more"
//                                when others wait) with the whole presence; wait=true holds the
//                                request until the team changes, the hold runs out or the client
//                                hangs up (counted in changes_abandoned)
//   Every change of a team moves its seq, which stamps the thing changed; a change of the member
//   list moves members_version too, one of the presence the revision, one of the vault its version.
// A signed-in request without a token, or with one the server never gave, is 401 "signed_out"; a
// token whose session ended (sign-out, removal, revoke, account deleted) is 401
// "session_revoked". A body that is not the object an endpoint reads is 400 "bad_request".
//
// Every request is recorded (method, path, headers, raw body). What breaks the wire format is
// also kept in problems(): a bearer token on an /auth/ request, an "x-team-id" header on an
// endpoint that acts for no team, a body without the JSON content type, a body on a GET or a
// DELETE (DELETE /account excepted), a member given twice, a request no endpoint serves, and a
// /paid/ request that is not a POST of a JSON object or does not carry a body a test expects.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/tls_peer.h"

namespace velmio::testing {

// One scripted answer.
struct CloudReply {
  long status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Wait this long after reading the request before writing anything (ended early when the
  // server goes away).
  std::chrono::milliseconds stall{0};
  // More header lines, each ending in CRLF.
  std::string extra_headers{};
  // Close the connection without any answer, as a line that drops mid-request.
  bool drop = false;

  static CloudReply json(long status, const nlohmann::json& body);
  // {"code": code, "message": message}.
  static CloudReply error(long status, const std::string& code, const std::string& message);
  // A proxy's error page.
  static CloudReply html(long status);
  static CloudReply text(long status, const std::string& body);
  // A status with no body at all (204 and the like).
  static CloudReply empty(long status);
  // {} after `wait`: a request that takes longer than a client allows.
  static CloudReply stalled(std::chrono::milliseconds wait);
  // A redirect to `location` with a JSON body ({}).
  static CloudReply redirect(long status, const std::string& location);
  // No answer at all: the connection is closed once the request is read.
  static CloudReply dropped();
};

// A device as the server keeps it.
struct FakeDevice {
  std::int64_t id = 0;
  std::string email;  // the account's address
  std::string name;
  std::string status;  // "pending", "approved", "signed_out", "rejected"
  std::int64_t created_at = 0;
  std::string commitment;
  std::optional<std::string> nonce;
  std::optional<std::string> public_key;
  std::optional<std::string> salt;
  std::optional<std::string> sealed_key;
  std::optional<std::string> return_hash;
  std::string token;  // its current session token; empty when it has none
};

// A team as the server keeps it: the name sealed (the server never reads it), the members in the
// order they came.
struct FakeTeamMember {
  std::int64_t user_id = 0;
  std::string email;
  std::string role;
};
// The server's state of one shared conversation, as the change feed sends it.
struct FakeThread {
  std::optional<std::int64_t> assignee;
  std::optional<std::int64_t> assigned_by;
  std::string status = "open";
  std::int64_t status_at = 0;
  std::int64_t sent_count = 0;
  std::optional<std::int64_t> last_sent_by;
  std::int64_t last_sent_at = 0;
  std::optional<std::int64_t> sending_by;
  std::int64_t sending_until = 0;
  std::int64_t seq = 0;
};
struct FakeComment {
  std::string thread_key;
  std::int64_t author = 0;
  std::optional<std::string> blob;  // none once deleted
  std::int64_t created_at = 0;
  std::int64_t seq = 0;
};
struct FakeTemplate {
  std::optional<std::string> blob;  // none once deleted
  std::int64_t version = 0;
  std::int64_t seq = 0;
};
struct FakePresence {
  std::string thread_key;
  std::int64_t user_id = 0;
  std::string kind;
};
struct FakeTeam {
  std::int64_t id = 0;
  std::string name_sealed;
  std::vector<FakeTeamMember> members;
  std::int64_t members_version = 0;
  std::int64_t vault_version = 0;
  std::optional<std::string> vault_blob;
  std::int64_t seq = 0;  // moves with every change of the team
  std::map<std::string, FakeThread> threads;  // by thread key
  std::map<std::string, FakeComment> comments;  // by id
  std::map<std::string, FakeTemplate> templates;  // by id
  std::vector<FakePresence> presence;
  std::int64_t revision = 0;  // moves with every change of the presence
};
// What the change feed breaks on purpose.
enum class ChangesFault { None, WithoutPresence, OfAnotherTeam };
struct FakeInvite {
  std::int64_t id = 0;
  std::int64_t team_id = 0;
  std::string code_hash;
  std::string sealed_key;
  std::string role;
  std::int64_t expires_at = 0;
  bool used = false;
};

// The vault as the server keeps it.
struct FakeVault {
  std::int64_t version = 0;
  std::string blob;
};

struct FakeRecovery {
  std::string auth_hash;
  std::string sealed;
};

class FakeAccountServer {
 public:
  // Plain http on 127.0.0.1.
  FakeAccountServer();
  // HTTPS with a certificate of `ca` for 127.0.0.1 and localhost.
  explicit FakeAccountServer(const TestCa& ca);
  // HTTPS, with `session` the token of a device that is signed in from the start (an approved
  // device of "paid@example.org"): for tests of the cloud AI service.
  FakeAccountServer(std::string session, const TestCa& ca);
  ~FakeAccountServer();
  FakeAccountServer(const FakeAccountServer&) = delete;
  FakeAccountServer& operator=(const FakeAccountServer&) = delete;

  std::string base() const;  // https://127.0.0.1:<port> or http://127.0.0.1:<port>
  std::uint16_t port() const;

  // ---- the clock (Unix seconds; starts at the real time) ----
  std::int64_t now() const;
  void set_now(std::int64_t unix_seconds);
  void advance(std::int64_t seconds);

  // ---- state ----
  // A device of `email`'s account (made when missing) in `status`, signed in with `token`; its id.
  std::int64_t seed_device(const std::string& email, const std::string& token, const std::string& status = "approved",
                           const std::string& name = "Seeded device");
  // A vault for `email`'s account (made when missing).
  void seed_vault(const std::string& email, FakeVault vault);
  // The last code mailed to the address (as trimmed and lower-cased), none before any.
  std::optional<std::string> code_for(const std::string& email) const;
  bool has_account(const std::string& email) const;
  std::optional<FakeDevice> device(std::int64_t id) const;
  // The account's devices, by id.
  std::vector<FakeDevice> devices(const std::string& email) const;
  std::optional<FakeVault> vault(const std::string& email) const;
  std::optional<FakeRecovery> recovery(const std::string& email) const;
  // When the booked reset of the account falls due; none when none is booked.
  std::optional<std::int64_t> reset_due(const std::string& email) const;

  std::optional<FakeTeam> team(std::int64_t id) const;
  std::vector<FakeInvite> invites() const;
  // The user id of the address (made when missing).
  std::int64_t user_id(const std::string& email);
  // Replaces a team's sealed name (a name sealed under another key, for one that will not open).
  void set_team_name_sealed(std::int64_t team_id, std::string sealed);
  // How long a new invite is good for (a week by default).
  void set_invite_lifetime(std::int64_t seconds);
  // How long GET /team/changes?wait=true holds a request with nothing new (2 s by default); a
  // change of the team answers it at once.
  void set_changes_hold(std::chrono::milliseconds hold);
  // How many changes one change-feed page holds at most (50 by default).
  void set_changes_page(std::size_t changes);
  // How many held change-feed requests ended because their client closed the connection first.
  int changes_abandoned() const;
  // The next change-feed pages break as told, until set back to None.
  void set_changes_fault(ChangesFault fault);
  // GET /teams and the change feed write their records in the array form.
  void set_team_records_as_arrays(bool arrays);

  // ---- knobs ----
  // The answers to the next requests to `path` (any method, or only `method`), in order, in place
  // of the server's own behaviour (which they never reach): a forced code or status, an HTML or
  // empty body, a delay past the client's limit. /paid/ paths answer only from their scripts
  // (500 "no_script" beyond them).
  void script(const std::string& path, std::vector<CloudReply> replies);
  void script(const std::string& method, const std::string& path, std::vector<CloudReply> replies);
  // The exact body the next requests to `path` must carry (else a problem is recorded).
  void expect_body(const std::string& path, std::string bytes);
  // Ends the session of `token`: every later request with it is "session_revoked".
  void revoke(const std::string& token);
  // The next `times` PUT /vault requests are refused with "vault_changed" whatever they expect.
  void force_vault_changed(int times);
  // The next `times` PUT /team/vault requests are refused with "vault_changed" whatever they
  // expect, as when teammates keep writing first.
  void force_team_vault_changed(int times);
  // Runs `teammate` once, after the next GET /team/vault is answered from the state and before
  // the answer goes out, with the server free to serve it: a teammate's write lands between that
  // reader's GET and its PUT.
  void after_next_team_vault_read(std::function<void()> teammate);
  // The next nonce request for a waiting device finds `nonce` handed to it already by another
  // approving device, and is refused with "nonce_taken".
  void race_nonce(std::string nonce);
  // The device's status changes as the server's own rules never would on their own: refused, let
  // back without a sealed key, signed out.
  void set_device_status(std::int64_t id, std::string status);
  void set_google_client_id(std::optional<std::string> id);
  // An authorization code Google would exchange for `email`'s identity (POST /auth/google); with
  // a challenge, only for the code verifier whose pkce_s256 it is.
  void allow_google(const std::string& code, const std::string& email,
                    const std::optional<std::string>& challenge = std::nullopt);
  // An identity token of `email`'s mail sign-in (POST /auth/google-proof).
  void allow_google_proof(const std::string& id_token, const std::string& email);
  // How long a booked reset waits (48 hours by default).
  void set_reset_delay(std::int64_t seconds);
  // Called with (address, code) for every code mailed, after it is recorded; see imap_code_mailer.
  void on_code(std::function<void(const std::string& email, const std::string& code)> mailer);

  // ---- what was sent ----
  std::vector<HttpRequest> requests() const;
  std::vector<std::string> problems() const;
  void clear_log();

  struct State;  // the .cpp

 private:
  void serve(PeerConn& conn);

  std::unique_ptr<State> state_;
  std::unique_ptr<LoopbackServer> server_;
  bool https_ = false;
};

// SHA-256 of the text as 64 lower-case hex digits: how the server compares a pass with a return
// hash and a recovery proof with its record.
std::string sha256_hex(const std::string& text);

// The PKCE S256 challenge of a code verifier: base64url of its SHA-256, without padding.
std::string pkce_s256(const std::string& verifier);

// The code mail the server sends: subject "Your Velmio sign-in code", a plain-text body holding
// "Your sign-in code is NNNNNN.", from the server's address to `to`.
std::string sign_in_code_mail(const std::string& to, const std::string& code);

}  // namespace velmio::testing
