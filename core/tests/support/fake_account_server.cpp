/*
 * Answers the HTTP requests of a client under test from records held in memory: sign-ins, linked
 * devices, vaults and teams. A request goes through serve, which logs it, notes what is wrong with
 * its form and lets a scripted reply win; otherwise answer finds its row in kEndpoints, checks
 * session, body and team, and calls that row's handler. Handlers and the methods with which tests
 * seed and inspect the fake share one State behind one mutex. Handlers run with it locked, so work
 * that may call back into the fake goes into Call::after and runs once it is unlocked.
 */
#include "support/fake_account_server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <utility>

#include "model/read.h"

namespace velmio::testing {

namespace {

using Json = nlohmann::json;

// A status without an entry still gets a phrase, so a test can script any number and the status
// line stays well formed.
const char* reason_of(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

constexpr std::int64_t kCodeLifetime = 600;             // a mailed code is good for ten minutes
constexpr std::int64_t kDefaultResetDelay = 48 * 3600;  // a booked reset waits two days

// Trimmed, ASCII letters lower-cased: the server's one spelling of an address.
std::string address_of(std::string_view email) {
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.front()))) email.remove_prefix(1);
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.back()))) email.remove_suffix(1);
  std::string out(email);
  // Only A to Z change, so bytes beyond ASCII stay as given and the locale has no say. Records are
  // stored and looked up under this spelling, which is why the methods tests call pass their
  // addresses through here too.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// %XX sequences as bytes; anything else as it stands.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text: "a%2Fb" becomes "a/b", while "100%" and "%4" stay
    // as they are. A plus sign is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Without an argument the body is the empty object {}, which a client can tell from the bare null
// that get_vault sends when there is no vault.
CloudReply ok(const Json& value = Json::object()) { return CloudReply::json(200, value); }
CloudReply bad_request(const std::string& what) { return CloudReply::error(400, "bad_request", "The request was malformed: " + what + "."); }
CloudReply not_linked() { return CloudReply::error(403, "not_linked", "Only a linked device can do that."); }
// Given for an unknown id as well as for a device of another account, so the caller cannot tell
// the two apart.
CloudReply no_device() { return CloudReply::error(404, "not_found", "There is no such device."); }
// A 409 because the device exists but its state no longer fits: give_nonce, approve and reject
// send it once the status has left "pending".
CloudReply not_waiting() { return CloudReply::error(409, "not_waiting", "That device is no longer waiting."); }
// One answer for a code that is wrong, spent, expired or was not mailed at all, since spend_code
// tells its callers only yes or no.
CloudReply wrong_code() { return CloudReply::error(401, "wrong_code", "That code isn't right. Check the newest email."); }

// An unset value goes out as an explicit null, so the member itself is still present in the reply.
Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// The factories here fill CloudReply by position: status, content type, body, stall, extra
// headers. Reordering those fields would change the meaning of each of these initializers.
CloudReply CloudReply::json(long status, const Json& body) { return CloudReply{status, "application/json", body.dump(), {}, {}}; }

CloudReply CloudReply::error(long status, const std::string& code, const std::string& message) {
  return json(status, {{"code", code}, {"message", message}});
}

// Stands for a gateway's error page: HTML where the client expects JSON. The page text says 502
// whatever status is passed.
CloudReply CloudReply::html(long status) {
  return CloudReply{status, "text/html",
                    "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad "
                    "Gateway</h1></center></body></html>\n",
                    {},
                    {}};
}

CloudReply CloudReply::text(long status, const std::string& body) { return CloudReply{status, "text/plain", body, {}, {}}; }

CloudReply CloudReply::empty(long status) { return CloudReply{status, "", "", {}, {}}; }

// serve waits this long before it writes the 200, which lets a test run into a client's timeout.
// Tearing the fake down ends the wait early with nothing written.
CloudReply CloudReply::stalled(std::chrono::milliseconds wait) { return CloudReply{200, "application/json", "{}", wait, {}}; }

CloudReply CloudReply::redirect(long status, const std::string& location) {
  // The header line brings its own line end, because serve appends extra_headers to the head as
  // they stand.
  return CloudReply{status, "application/json", "{}", {}, "Location: " + location + "\r\n"};
}

// serve returns without writing a byte for such a reply, so the client gets no status line at all.
CloudReply CloudReply::dropped() {
  CloudReply reply;
  reply.drop = true;
  return reply;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  // Two lower-case digits a byte, so SHA-256's 32 bytes give 64 characters. The results are
  // compared as text with hashes sent by clients, so an upper-case hash would not match.
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Derives the S256 challenge of PKCE from a verifier: the raw digest, not its hex form, in
// unpadded base64url. auth_google compares it with the challenge registered through allow_google.
std::string pkce_s256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating zero, hence the extra byte.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  std::string out(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  // Base64url has '-' and '_' in place of '+' and '/', and PKCE drops the padding: 32 digest bytes
  // encode to 44 characters with one '=', which leaves 43.
  for (char& ch : out) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Builds a whole raw message with CRLF line ends and the blank line that parts headers from text.
// A full stop follows the code directly, so a reader of the mail must take the digits alone.
std::string sign_in_code_mail(const std::string& to, const std::string& code) {
  return "From: Velmio <no-reply@velmio.test>\r\n"
         "To: " + to + "\r\n"
         "Subject: Your Velmio sign-in code\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "Your sign-in code is " + code + ".\r\n"
         "It works for ten minutes. If you did not ask for it, ignore this mail.\r\n";
}

// ---------------------------------------------------------------- the state

struct FakeAccountServer::State {
  // auth_start replaces the entry of an address, so only the newest mailed code can work. A spent
  // code stays on record, and code_for still returns it.
  struct Code {
    std::string code;
    std::int64_t at = 0;
    bool spent = false;
  };
  // What belongs to an address rather than to one of its devices. reset_vault clears all of it by
  // assigning a fresh Account, so a field added here is wiped by a reset too.
  struct Account {
    std::optional<FakeVault> vault;
    std::optional<FakeRecovery> recovery;
    // The Unix second from which a booked reset may run. Unset means none is booked, which
    // devices_self reports as 0.
    std::optional<std::int64_t> reset_due;
  };
  // Kept after it ends, because answer tells a token that was ended (session_revoked) from one it
  // does not know (signed_out).
  struct Session {
    std::int64_t device = 0;
    bool ended = false;
  };

  // Guards the whole State and is not recursive. State's own methods and the handlers expect it to
  // be held and do not lock it, so a callback that uses the fake's public methods must run after
  // it is released.
  mutable std::mutex mutex;
  // Wakes stalled replies at tear-down. Held change-feed requests wait on team_changed_cv instead,
  // so the destructor notifies both.
  std::condition_variable stopping_cv;
  bool stopping = false;

  // The server's records.
  std::map<std::string, Account> accounts;  // by address
  // A map's elements keep their address while others come and go, which lets sign_in and
  // Call::self hold plain pointers into it for the length of a request.
  std::map<std::int64_t, FakeDevice> devices;
  std::map<std::string, Session> sessions;  // by token
  std::map<std::string, Code> codes;        // by address
  std::map<std::string, std::string> google_codes;   // authorization code -> address
  // A code without an entry here is accepted with whatever verifier the client sends.
  std::map<std::string, std::string> google_challenges;  // authorization code -> its PKCE challenge
  std::map<std::string, std::string> google_proofs;  // identity token -> address
  std::optional<std::string> google_client_id;
  std::int64_t next_device = 1001;
  // Once set, time stands still and moves only through set_now and advance. Unset, the system
  // clock counts.
  std::optional<std::int64_t> fixed_now;
  std::int64_t reset_delay = kDefaultResetDelay;
  std::mt19937_64 random{std::random_device{}()};

  // The teams. Members are people (addresses), each with one user id across all their teams.
  std::map<std::int64_t, FakeTeam> teams;
  std::map<std::int64_t, FakeInvite> invites;
  std::map<std::string, std::int64_t> user_ids;  // by address
  std::int64_t next_team = 71;
  std::int64_t next_user = 501;
  std::int64_t next_invite = 9001;
  std::int64_t invite_lifetime = 7 * 24 * 3600;
  std::chrono::milliseconds changes_hold{2000};
  std::size_t changes_page = 50;
  int changes_abandoned = 0;  // held change-feed requests whose client hung up first
  ChangesFault changes_fault = ChangesFault::None;
  bool team_arrays = false;
  std::condition_variable team_changed_cv;  // a held change-feed request waits on it

  // The knobs and the log.
  std::map<std::string, std::deque<CloudReply>> scripts;  // "METHOD path" or "* path"
  // Expected body bytes by path, looked at only for /paid/ requests. A mismatch is noted in
  // problems, and the scripted answer still goes out.
  std::map<std::string, std::string> bodies;
  // How many coming vault writes are refused as if another device had been faster. put_vault takes
  // one off for each such refusal.
  int forced_vault_changes = 0;
  int forced_team_vault_changes = 0;
  std::function<void()> team_vault_reader;  // runs once after the next team-vault read
  std::optional<std::string> racing_nonce;
  std::function<void(const std::string&, const std::string&)> mailer;
  std::vector<HttpRequest> requests;
  // Complaints about the form of requests. Noting one does not by itself change the reply, so a
  // test has to look at this list to notice them.
  std::vector<std::string> problems;

  // Expects the mutex to be held; FakeAccountServer::now is the variant that locks it.
  std::int64_t now() const {
    if (fixed_now) return *fixed_now;
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  // Two characters a byte: the 24 bytes new_session asks for make a token of 48. Only the low 8
  // bits of each random number are used.
  std::string random_hex(int bytes) {
    std::string out;
    char pair[3];
    for (int i = 0; i < bytes; ++i) {
      std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(random() & 0xff));
      out += pair;
    }
    return out;
  }

  // The id must belong to a device already on record, since devices[device] would otherwise create
  // an empty one. An earlier session of the device is not ended here; sign_in calls this for
  // devices just made or signed out.
  std::string new_session(std::int64_t device) {
    std::string token = random_hex(24);
    sessions[token] = Session{device, false};
    devices[device].token = token;
    return token;
  }

  // Marks the session instead of erasing it, so its token is later answered with session_revoked.
  // Clearing the device's token leaves the device itself on record.
  void end_session(FakeDevice& d) {
    if (auto it = sessions.find(d.token); it != sessions.end()) it->second.ended = true;
    d.token.clear();
  }

  // The session has to end first, because its token is read from the device about to be erased. An
  // unknown id does nothing. Pointers to the device, a handler's c.self included, are dead
  // afterwards.
  void remove_device(std::int64_t id) {
    auto it = devices.find(id);
    if (it == devices.end()) return;
    end_session(it->second);
    devices.erase(it);
  }

  // Hands out ids on first use and repeats them after that: the first address gets 501, the next
  // new one 502, and asking for the first again gives 501. The counter moves only when an entry
  // was really added.
  std::int64_t user_id(const std::string& email) {
    auto [it, added] = user_ids.try_emplace(email, next_user);
    if (added) ++next_user;
    return it->second;
  }

  FakeDevice& add_device(const std::string& email, const std::string& name, const std::string& status,
                         const std::string& commitment) {
    // An address gets its account with its first device. An account that is already there keeps
    // its vault and recovery record.
    accounts.try_emplace(email);
    const std::int64_t id = next_device++;
    FakeDevice& d = devices[id];
    d.id = id;
    d.email = email;
    d.name = name;
    d.status = status;
    d.created_at = now();
    d.commitment = commitment;
    return d;
  }
};

namespace {

using State = FakeAccountServer::State;

// One request as a handler sees it.
struct Call {
  const HttpRequest& request;
  Json body;                    // the body's object; an empty object when there was none
  std::int64_t id = 0;          // the {id} of the path
  std::string key;              // the {key} of the path, percent-decoded
  std::map<std::string, std::string> query;  // after "?"
  bool may_hold = false;        // a change-feed request with nothing new may be held...
  bool hold = false;            // ...and is
  // Points into State::devices. Null on endpoints that need no sign-in, and dead once a handler
  // has removed that very device.
  FakeDevice* self = nullptr;   // the caller, on signed-in endpoints
  FakeTeam* team = nullptr;     // the caller's team, on team endpoints
  // Must carry copies rather than pointers into State, since other requests may change the records
  // before it runs.
  std::function<void()> after;  // runs once the state is let go (mailing a code)
};

// The text member `key` of the body, or none.
const std::string* text(const Call& c, const char* key) {
  // A member of the wrong type counts as missing, so a handler needs just one null check. The
  // pointer leads into c.body and holds while that is left unchanged.
  auto it = c.body.find(key);
  return it != c.body.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// ---- sign-in

// The common end of every sign-in: a returning remembered device of the address is let back,
// else a new waiting one is made; the reply holds the new session.
CloudReply sign_in(State& s, Call& c, const std::string& email, bool with_email) {
  const std::string* commitment = text(c, "commitment");
  const std::string* name = text(c, "device_name");
  auto returns = c.body.find("returns");
  if (commitment == nullptr || name == nullptr || returns == c.body.end() || !returns->is_array())
    return bad_request("commitment, device_name and returns");
  FakeDevice* back = nullptr;
  // A client may offer proofs for several remembered devices. The first that fits wins and later
  // ones are not looked at, while a malformed one met before that refuses the whole sign-in.
  for (const Json& proof : *returns) {
    if (!proof.is_object() || !proof.contains("device_id") || !proof["device_id"].is_number_integer() ||
        !proof.contains("pass") || !proof["pass"].is_string())
      return bad_request("a return proof");
    auto it = s.devices.find(proof["device_id"].get<std::int64_t>());
    // An unknown device is no error: it may have been removed since, and the sign-in then goes on
    // to another proof or to a new device.
    if (it == s.devices.end()) continue;
    FakeDevice& d = it->second;
    // sign_out stored a hash and the client now shows the pass behind it, so hashing the pass must
    // give the stored text. Address and status must fit as well, and an unset return_hash equals
    // no string.
    if (d.email == email && d.status == "signed_out" && d.return_hash == sha256_hex(proof["pass"].get<std::string>())) {
      back = &d;
      break;
    }
  }
  FakeDevice* device = back;
  if (back != nullptr) {
    // Back to "approved" without a new linking. Changing the status and clearing the hash make the
    // pass good for one return only.
    back->status = "approved";
    back->return_hash.reset();
    back->commitment = *commitment;
    back->name = *name;
  } else {
    // Starts as "pending" and leaves that state through approve, reject, use_recovery or
    // init_vault.
    device = &s.add_device(email, *name, "pending", *commitment);
  }
  const std::string token = s.new_session(device->id);
  Json reply{{"token", token},
             {"device_id", device->id},
             {"has_vault", s.accounts[email].vault.has_value()},
             {"returned", back != nullptr}};
  // Added for the two Google sign-ins, where the request names no address; auth_verify leaves it
  // out because its caller sent the address itself.
  if (with_email) reply["email"] = email;
  return ok(reply);
}

CloudReply auth_options(State& s, Call&) { return ok({{"google_client_id", or_null(s.google_client_id)}}); }

CloudReply auth_start(State& s, Call& c) {
  const std::string* given = text(c, "email");
  if (given == nullptr) return bad_request("email");
  const std::string email = address_of(*given);
  // The remainder lies between 0 and 999999 and is padded to six digits, so 42 becomes "000042".
  // Six digits and the terminating zero fit the eight bytes.
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(s.random() % 1000000));
  s.codes[email] = State::Code{digits, s.now(), false};
  // Everything is captured by value and the call is put off until the state is unlocked, so a
  // mailer may take its time or use the fake's own methods.
  if (s.mailer) c.after = [mailer = s.mailer, email, code = std::string(digits)] { mailer(email, code); };
  return ok({{"sent", true}});
}

// Whether `code` is the unspent, unexpired code last mailed to `email`; spends it when it is.
bool spend_code(State& s, const std::string& email, const std::string& code) {
  auto it = s.codes.find(email);
  // A wrong guess changes nothing, so the right code still works after it.
  if (it == s.codes.end() || it->second.spent || it->second.code != code) return false;
  // The last second still counts: a code mailed at 1000 is taken at 1600 and refused at 1601.
  if (s.now() - it->second.at > kCodeLifetime) return false;
  it->second.spent = true;
  return true;
}

CloudReply auth_verify(State& s, Call& c) {
  const std::string* email = text(c, "email");
  const std::string* code = text(c, "code");
  if (email == nullptr || code == nullptr) return bad_request("email and code");
  const std::string address = address_of(*email);
  // The code is spent before sign_in looks at the remaining members, so a request refused there
  // needs a newly mailed code.
  if (!spend_code(s, address, *code)) return wrong_code();
  return sign_in(s, c, address, false);
}

CloudReply auth_google(State& s, Call& c) {
  for (const char* key : {"code", "code_verifier", "nonce", "redirect_uri"}) {
    if (text(c, key) == nullptr) return bad_request(key);
  }
  // A refusal, for an unknown code or a verifier that does not fit, leaves the records as they
  // are; only a match goes on to erase the code.
  auto it = s.google_codes.find(*text(c, "code"));
  if (it == s.google_codes.end()) return CloudReply::error(401, "google_refused", "Google did not accept this sign-in.");
  // As Google does: the verifier must be the one whose challenge the authorization request carried.
  if (auto challenge = s.google_challenges.find(it->first);
      challenge != s.google_challenges.end() && challenge->second != pkce_s256(*text(c, "code_verifier")))
    return CloudReply::error(401, "google_refused", "Google did not accept this sign-in.");
  // Copied before the erase, which ends the life of the entry that `it` points to.
  const std::string email = it->second;
  s.google_codes.erase(it);  // an authorization code is good once
  return sign_in(s, c, email, true);
}

CloudReply auth_google_proof(State& s, Call& c) {
  if (text(c, "nonce") == nullptr || text(c, "id_token") == nullptr) return bad_request("id_token and nonce");
  // Unlike an authorization code, an identity token is not erased after use, so the same one can
  // sign in again.
  auto it = s.google_proofs.find(*text(c, "id_token"));
  if (it == s.google_proofs.end()) return CloudReply::error(401, "proof_refused", "That sign-in could not be checked.");
  return sign_in(s, c, it->second, true);
}

// ---- leaving

CloudReply sign_out(State& s, Call& c) {
  const std::string* hash = text(c, "return_hash");
  if (hash == nullptr) return bad_request("return_hash");
  // The device stays on record with the hash of its return pass, which is what sign_in later needs
  // to let it back in. Only its session ends.
  c.self->status = "signed_out";
  c.self->return_hash = *hash;
  s.end_session(*c.self);
  return ok();
}

// The device of {id} when it belongs to the caller's account.
FakeDevice* device_of_account(State& s, const Call& c) {
  auto it = s.devices.find(c.id);
  // Null covers both an unknown id and a device of another account; callers turn either into
  // no_device.
  if (it == s.devices.end() || it->second.email != c.self->email) return nullptr;
  return &it->second;
}

CloudReply delete_device(State& s, Call& c) {
  if (device_of_account(s, c) == nullptr) return no_device();
  // The id may be the caller's own, in which case c.self is dead after this line and must not be
  // used again.
  s.remove_device(c.id);
  return ok();
}

CloudReply delete_account(State& s, Call& c) {
  const std::string* code = text(c, "code");
  if (code == nullptr) return bad_request("code");
  // A copy, because the removals below also erase the caller's device and with it the text
  // c.self->email refers to.
  const std::string email = c.self->email;
  if (!spend_code(s, email, *code)) return wrong_code();
  // Ids are gathered first because remove_device erases from the very map this loop walks.
  std::vector<std::int64_t> ids;
  for (const auto& [id, d] : s.devices) {
    if (d.email == email) ids.push_back(id);
  }
  for (std::int64_t id : ids) s.remove_device(id);
  s.accounts.erase(email);
  return ok();
}

// ---- devices and linking

CloudReply devices_self(State& s, Call& c) {
  // A waiting device follows its own linking here: nonce is filled once give_nonce ran for it, and
  // sealed_key once another device approved it.
  const FakeDevice& me = *c.self;
  std::int64_t others = 0;
  for (const auto& [id, d] : s.devices) {
    // Counts only approved devices of the same address other than the caller, so pending, rejected
    // and signed-out ones do not add to other_devices.
    if (id != me.id && d.email == me.email && d.status == "approved") ++others;
  }
  const auto& account = s.accounts[me.email];
  return ok({{"status", me.status},
             {"nonce", or_null(me.nonce)},
             {"revealed", me.public_key.has_value()},
             {"sealed_key", or_null(me.sealed_key)},
             {"other_devices", others},
             {"fresh_after", account.reset_due.value_or(0)}});
}

CloudReply reveal(State&, Call& c) {
  const std::string* key = text(c, "public_key");
  const std::string* salt = text(c, "salt");
  if (key == nullptr || salt == nullptr) return bad_request("public_key and salt");
  // Having a public key is what turns `revealed` true in devices_self. list_devices then shows key
  // and salt to the other devices of the account.
  c.self->public_key = *key;
  c.self->salt = *salt;
  return ok();
}

CloudReply list_devices(State& s, Call& c) {
  Json list = Json::array();
  // Devices of any status are listed, signed-out and rejected ones too, with the caller's own
  // marked by is_self.
  for (const auto& [id, d] : s.devices) {
    if (d.email != c.self->email) continue;
    list.push_back({{"id", d.id},
                    {"name", d.name},
                    {"status", d.status},
                    {"created_at", d.created_at},
                    {"commitment", d.commitment},
                    {"nonce", or_null(d.nonce)},
                    {"public_key", or_null(d.public_key)},
                    {"salt", or_null(d.salt)},
                    {"is_self", id == c.self->id}});
  }
  return ok({{"devices", list}});
}

CloudReply give_nonce(State& s, Call& c) {
  const std::string* nonce = text(c, "nonce");
  if (nonce == nullptr) return bad_request("nonce");
  FakeDevice* d = device_of_account(s, c);
  if (d == nullptr) return no_device();
  if (d->status != "pending") return not_waiting();
  // Another approving device got there first.
  if (s.racing_nonce) {
    // Plays the other approver by writing its nonce just before this request's own is looked at,
    // so the check below answers nonce_taken. The prepared nonce is used up by the first request
    // that gets this far.
    if (!d->nonce) d->nonce = *s.racing_nonce;
    s.racing_nonce.reset();
  }
  // The first nonce stays for good; a later one must not replace it, since the waiting device may
  // already have read it.
  if (d->nonce) return CloudReply::error(409, "nonce_taken", "Another of your devices is already linking this one.");
  d->nonce = *nonce;
  return ok();
}

CloudReply approve(State& s, Call& c) {
  const std::string* sealed = text(c, "sealed_key");
  if (sealed == nullptr) return bad_request("sealed_key");
  // Checks run from the request to the target: form (400), the caller's own status (403), the
  // device (404), then its state (409). A request with several faults is answered for the first of
  // them.
  if (c.self->status != "approved") return not_linked();
  FakeDevice* d = device_of_account(s, c);
  if (d == nullptr) return no_device();
  if (d->status != "pending") return not_waiting();
  d->status = "approved";
  // Stored as given; the waiting device picks it up through devices_self.
  d->sealed_key = *sealed;
  return ok();
}

CloudReply reject(State& s, Call& c) {
  FakeDevice* d = device_of_account(s, c);
  if (d == nullptr) return no_device();
  if (d->status != "pending") return not_waiting();
  // The device and its session stay, so it can still ask devices_self and learn that it was turned
  // down.
  d->status = "rejected";
  return ok();
}

// ---- recovery and starting fresh

CloudReply put_recovery(State& s, Call& c) {
  const std::string* hash = text(c, "recovery_auth_hash");
  const std::string* sealed = text(c, "recovery_sealed");
  if (hash == nullptr || sealed == nullptr) return bad_request("recovery_auth_hash and recovery_sealed");
  if (c.self->status != "approved") return not_linked();
  // Replaces the whole record, so an earlier recovery key stops working at once.
  s.accounts[c.self->email].recovery = FakeRecovery{*hash, *sealed};
  return ok();
}

CloudReply use_recovery(State& s, Call& c) {
  const std::string* proof = text(c, "auth");
  if (proof == nullptr) return bad_request("auth");
  // The proof is hashed and compared with the stored auth_hash, so the record holds no proof
  // itself. An account without a record gets the same refusal as a wrong key.
  const auto& record = s.accounts[c.self->email].recovery;
  if (!record || record->auth_hash != sha256_hex(*proof))
    return CloudReply::error(403, "wrong_recovery_key", "That recovery key isn't right.");
  // A right key approves the caller with no other device taking part, and the reply hands back the
  // sealed text stored by put_recovery or init_vault.
  c.self->status = "approved";
  return ok({{"recovery_sealed", record->sealed}});
}

CloudReply reset_vault(State& s, Call& c) {
  auto& account = s.accounts[c.self->email];
  // The first call only books: at 1000 with the default delay of 172800 seconds the reset is due
  // at 173800. Calls before that get fresh_waiting, and the first one at or after it wipes the
  // vault.
  if (!account.reset_due) {
    account.reset_due = s.now() + s.reset_delay;
    return CloudReply::error(409, "fresh_booked", "A fresh start is booked.");
  }
  if (s.now() < *account.reset_due) return CloudReply::error(409, "fresh_waiting", "The fresh start isn't due yet.");
  // Clears vault, recovery record and booking together, so a further reset would have to be booked
  // and waited for again.
  account = State::Account{};
  std::vector<std::int64_t> others;
  for (const auto& [id, d] : s.devices) {
    // The caller is spared and keeps its session, so it can go on to init_vault. The others are
    // removed, and their tokens then get session_revoked.
    if (d.email == c.self->email && id != c.self->id) others.push_back(id);
  }
  for (std::int64_t id : others) s.remove_device(id);
  return ok({{"reset", true}});
}

// ---- the vault

CloudReply get_vault(State& s, Call& c) {
  if (c.self->status != "approved") return not_linked();
  const auto& vault = s.accounts[c.self->email].vault;
  // No vault is a normal answer here, a 200 with a bare null, whereas put_vault refuses with a 404
  // in the same case.
  if (!vault) return ok(nullptr);
  return ok({{"version", vault->version}, {"blob", vault->blob}});
}

CloudReply put_vault(State& s, Call& c) {
  const std::string* blob = text(c, "blob");
  auto expected = c.body.find("expected_version");
  if (blob == nullptr || expected == c.body.end() || !expected->is_number_integer())
    return bad_request("blob and expected_version");
  if (c.self->status != "approved") return not_linked();
  auto& vault = s.accounts[c.self->email].vault;
  if (!vault) return CloudReply::error(404, "no_vault", "This account has no vault yet.");
  // A write must name the version it was based on: with version 3 stored, expected_version 3
  // stores version 4, and a second write that still says 3 is refused. A forced refusal comes even
  // when the version is right.
  if (s.forced_vault_changes > 0 || expected->get<std::int64_t>() != vault->version) {
    if (s.forced_vault_changes > 0) --s.forced_vault_changes;
    return CloudReply::error(409, "vault_changed", "Another device changed the vault first.");
  }
  vault = FakeVault{vault->version + 1, *blob};
  return ok({{"version", vault->version}});
}

CloudReply init_vault(State& s, Call& c) {
  const std::string* blob = text(c, "blob");
  const std::string* hash = text(c, "recovery_auth_hash");
  const std::string* sealed = text(c, "recovery_sealed");
  if (blob == nullptr || hash == nullptr || sealed == nullptr) return bad_request("blob, recovery_auth_hash and recovery_sealed");
  auto& account = s.accounts[c.self->email];
  // Guards the first vault against a second device that starts at the same time: the later one
  // gets a 409 and the stored blob stays.
  if (account.vault) return CloudReply::error(409, "vault_exists", "This account already has a vault.");
  account.vault = FakeVault{1, *blob};
  account.recovery = FakeRecovery{*hash, *sealed};
  // Whoever creates the vault needs no approval from another device, which is how the first device
  // of an account becomes linked.
  c.self->status = "approved";
  return ok({{"version", 1}});
}

// Declared ahead because caller_team, query_int and team_stamp also use it to read plain decimal
// numbers. Its body comes after the endpoint table.
bool matches(std::string_view pattern, std::string_view path, std::int64_t& id, std::string* key = nullptr);

// ---- teams

CloudReply not_in_team() { return CloudReply::error(403, "not_in_team", "You're not in that team."); }
CloudReply not_allowed() { return CloudReply::error(403, "not_allowed", "Only the team's owner or an admin can do that."); }

// The order of `fields` is part of the reply: in array form the values go out without their names,
// so moving an entry changes what a client reads at each position.
Json record(State& s, std::vector<std::pair<const char*, Json>> fields);

Json team_json(State& s, const FakeTeam& t, const FakeTeamMember& me) {
  Json members = Json::array();
  for (const FakeTeamMember& m : t.members)
    members.push_back(record(s, {{"user_id", m.user_id}, {"email", m.email}, {"role", m.role}}));
  return record(s, {{"id", t.id},
                    {"name_sealed", t.name_sealed},
                    {"role", me.role},
                    {"me", me.user_id},
                    {"members_version", t.members_version},
                    {"vault_version", t.vault_version},
                    {"members", std::move(members)}});
}

// The pointer leads into a vector, so adding or removing a member ends its life. Look the member
// up again after such a change.
FakeTeamMember* member_of(FakeTeam& t, const std::string& email) {
  for (FakeTeamMember& m : t.members)
    if (m.email == email) return &m;
  return nullptr;
}

// Every change to a team moves its change sequence; a change of the member list its version too.
std::int64_t stamp(State& s, FakeTeam& t);
void members_changed(State& s, FakeTeam& t) {
  // Both counters move, so a held change-feed request is answered and its members_version tells
  // the client that the member list is what changed.
  ++t.members_version;
  stamp(s, t);
}

// The team of the request's "x-team-id" with the caller among its members, or the refusal. Every
// team endpoint is answered only once this found the team (`Call::team`).
FakeTeam* caller_team(State& s, Call& c, CloudReply& refusal) {
  auto header = c.request.headers.find("x-team-id");
  std::int64_t id = 0;
  // The leading slash turns the header into a one-segment path, so matches does the number check:
  // "71" passes, while "", "-1" and "7x" are a bad request.
  if (header == c.request.headers.end() || !matches("/{id}", "/" + header->second, id)) {
    refusal = bad_request("x-team-id");
    return nullptr;
  }
  auto it = s.teams.find(id);
  // An unknown team and a team the caller is not in get the same refusal. Passing this check is
  // why team handlers may use the result of member_of for the caller without a null check.
  if (it == s.teams.end() || member_of(it->second, c.self->email) == nullptr) {
    refusal = not_in_team();
    return nullptr;
  }
  return &it->second;
}

bool manages(const FakeTeamMember& m) { return m.role == "owner" || m.role == "admin"; }

CloudReply list_teams(State& s, Call& c) {
  Json teams = Json::array();
  for (const auto& [id, t] : s.teams) {
    // Each team is described from the caller's side, so team_json gets the caller's member entry
    // for `role` and `me`.
    for (const FakeTeamMember& m : t.members)
      if (m.email == c.self->email) teams.push_back(team_json(s, t, m));
  }
  return ok({{"teams", std::move(teams)}});
}

CloudReply create_team(State& s, Call& c) {
  const std::string* name = text(c, "name_sealed");
  auto multi = c.body.find("multi");
  // `multi` must be present and be the JSON value true; a string or a number does not pass.
  if (name == nullptr || multi == c.body.end() || *multi != true) return bad_request("name_sealed and multi");
  const std::int64_t id = s.next_team++;
  FakeTeam& t = s.teams[id];
  t.id = id;
  t.name_sealed = *name;
  t.members.push_back({s.user_id(c.self->email), c.self->email, "owner"});
  t.members_version = 1;
  // With the sequence at 1, a first feed request with after=0 finds something new and is answered
  // at once instead of being held.
  t.seq = 1;
  return ok({{"team_id", id}});
}

CloudReply join_team(State& s, Call& c) {
  const std::string* proof = text(c, "proof");
  auto multi = c.body.find("multi");
  if (proof == nullptr || multi == c.body.end() || *multi != true) return bad_request("proof and multi");
  const std::string hash = sha256_hex(*proof);
  // Invites are found by the hash of the proof, so the request does not name an id. The refusals
  // are tried in order: used, run out, team gone.
  for (auto& [id, invite] : s.invites) {
    if (invite.code_hash != hash) continue;
    if (invite.used) return CloudReply::error(410, "invite_used", "That invite has already been used.");
    if (s.now() >= invite.expires_at) return CloudReply::error(410, "invite_expired", "That invite has run out.");
    auto team = s.teams.find(invite.team_id);
    if (team == s.teams.end()) return CloudReply::error(404, "invite_unknown", "There is no such invite.");
    // Spent even when the caller is already a member. In that case the member list and its version
    // stay as they are.
    invite.used = true;
    if (member_of(team->second, c.self->email) == nullptr) {
      team->second.members.push_back({s.user_id(c.self->email), c.self->email, invite.role});
      members_changed(s, team->second);
    }
    return ok({{"team_id", invite.team_id}, {"sealed_key", invite.sealed_key}});
  }
  return CloudReply::error(404, "invite_unknown", "There is no such invite.");
}

CloudReply create_invite(State& s, Call& c) {
  FakeTeam* t = c.team;
  const std::string* hash = text(c, "code_hash");
  const std::string* sealed = text(c, "sealed_key");
  const std::string* role = text(c, "role");
  if (hash == nullptr || sealed == nullptr || role == nullptr) return bad_request("code_hash, sealed_key and role");
  if (!manages(*member_of(*t, c.self->email))) return not_allowed();
  const std::int64_t id = s.next_invite++;
  // With the default lifetime of 604800 seconds an invite made at 1000 expires at 605800;
  // join_team takes it at 605799 and refuses it at 605800.
  s.invites[id] = FakeInvite{id, t->id, *hash, *sealed, *role, s.now() + s.invite_lifetime, false};
  return ok({{"id", id}, {"expires_at", s.invites[id].expires_at}});
}

CloudReply list_invites(State& s, Call& c) {
  FakeTeam* t = c.team;
  Json list = Json::array();
  for (const auto& [id, invite] : s.invites) {
    // The same limits as in join_team, so what is listed here can still be used. Any member may
    // look; only creating and cancelling need a manager.
    if (invite.team_id == t->id && !invite.used && s.now() < invite.expires_at)
      list.push_back({{"id", id}, {"role", invite.role}, {"expires_at", invite.expires_at}});
  }
  return ok({{"invites", std::move(list)}});
}

CloudReply cancel_invite(State& s, Call& c) {
  FakeTeam* t = c.team;
  if (!manages(*member_of(*t, c.self->email))) return not_allowed();
  auto it = s.invites.find(c.id);
  // An invite of another team is reported as missing, so a manager can reach only the invites of
  // the team named in the header.
  if (it == s.invites.end() || it->second.team_id != t->id) return CloudReply::error(404, "not_found", "There is no such invite.");
  s.invites.erase(it);
  return ok({{"cancelled", true}});
}

CloudReply leave_team(State& s, Call& c) {
  FakeTeam* t = c.team;
  std::erase_if(t->members, [&](const FakeTeamMember& m) { return m.email == c.self->email; });
  members_changed(s, *t);
  return ok({{"left", true}});
}

CloudReply delete_team(State& s, Call& c) {
  FakeTeam* t = c.team;
  if (member_of(*t, c.self->email)->role != "owner") return CloudReply::error(403, "not_owner", "Only the team's owner can delete it.");
  // Open invites go with the team, so a later join with one of them gets invite_unknown.
  std::erase_if(s.invites, [&](const auto& entry) { return entry.second.team_id == t->id; });
  s.teams.erase(t->id);
  // Called directly since no team is left to stamp. A held request then sees team_stamp drop to
  // -1, is answered again and gets not_in_team.
  s.team_changed_cv.notify_all();
  return ok({{"deleted", true}});
}

FakeTeamMember* member_by_id(FakeTeam& t, std::int64_t user_id) {
  for (FakeTeamMember& m : t.members)
    if (m.user_id == user_id) return &m;
  return nullptr;
}

CloudReply set_member_role(State& s, Call& c) {
  FakeTeam* t = c.team;
  const std::string* role = text(c, "role");
  if (role == nullptr) return bad_request("role");
  if (!manages(*member_of(*t, c.self->email))) return not_allowed();
  // The {id} of this path is a user id, as handed out by State::user_id, not a device id.
  FakeTeamMember* m = member_by_id(*t, c.id);
  if (m == nullptr) return CloudReply::error(404, "not_found", "There is no such member.");
  m->role = *role;
  members_changed(s, *t);
  return ok({{"role", *role}});
}

CloudReply remove_member(State& s, Call& c) {
  FakeTeam* t = c.team;
  if (!manages(*member_of(*t, c.self->email))) return not_allowed();
  if (member_by_id(*t, c.id) == nullptr) return CloudReply::error(404, "not_found", "There is no such member.");
  // Comparing ids again rather than keeping the pointer from the check above leaves nothing
  // dangling when the vector closes the gap.
  std::erase_if(t->members, [&](const FakeTeamMember& m) { return m.user_id == c.id; });
  members_changed(s, *t);
  return ok({{"removed", true}});
}

CloudReply get_team_vault(State& s, Call& c) {
  FakeTeam* t = c.team;
  // Taken out of the state at once, so it runs after this read only. It runs unlocked and can act
  // as a teammate who writes between the client's read and its own write.
  if (s.team_vault_reader) c.after = std::exchange(s.team_vault_reader, nullptr);
  return ok({{"version", t->vault_version}, {"blob", t->vault_blob ? Json(*t->vault_blob) : Json(nullptr)}});
}

// ---- a team's shared work

Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A stamp of the team's next seq, and a held change-feed request woken.
std::int64_t stamp(State& s, FakeTeam& t) {
  // Waking the waiters before the number moves is fine: the caller holds the mutex, so they can
  // look at the sequence only after it is released.
  s.team_changed_cv.notify_all();
  return ++t.seq;
}

std::int64_t my_id(State& s, const Call& c) { return s.user_id(c.self->email); }

// An optional integer member: absent or null is none; false when it is something else.
bool optional_int(const Call& c, const char* key, std::optional<std::int64_t>& out) {
  auto it = c.body.find(key);
  if (it == c.body.end() || it->is_null()) {
    out.reset();
    // A null passes as none, while a member that is absent returns false. assign_thread therefore
    // wants both names in the body, with null standing for nobody.
    return it != c.body.end();
  }
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

CloudReply put_team_vault(State& s, Call& c) {
  FakeTeam* t = c.team;
  const std::string* blob = text(c, "blob");
  auto expected = c.body.find("expected_version");
  if (blob == nullptr || expected == c.body.end() || !expected->is_number_integer()) return bad_request("blob and expected_version");
  // The same version rule as put_vault, kept per team. The new version is also stamped, so
  // teammates holding a feed request hear of it.
  if (s.forced_team_vault_changes > 0 || expected->get<std::int64_t>() != t->vault_version) {
    if (s.forced_team_vault_changes > 0) --s.forced_team_vault_changes;
    return CloudReply::error(409, "vault_changed", "A teammate changed the team's inboxes first.");
  }
  t->vault_blob = *blob;
  ++t->vault_version;
  stamp(s, *t);
  return ok({{"version", t->vault_version}});
}

CloudReply assign_thread(State& s, Call& c) {
  FakeTeam* t = c.team;
  std::optional<std::int64_t> expected;
  std::optional<std::int64_t> assignee;
  if (!optional_int(c, "expected", expected) || !optional_int(c, "assignee", assignee)) return bad_request("expected and assignee");
  FakeThread& th = t->threads[c.key];
  // Compares whole optionals, so expecting nobody fits only an unassigned thread. Two teammates
  // who both saw it free cannot both get it: the second is told team_stale.
  if (th.assignee != expected) return CloudReply::error(409, "team_stale", "Someone changed this first.");
  th.assignee = assignee;
  th.assigned_by = my_id(s, c);
  th.seq = stamp(s, *t);
  return ok({{"seq", th.seq}});
}

CloudReply thread_status(State& s, Call& c) {
  FakeTeam* t = c.team;
  const std::string* expected = text(c, "expected");
  const std::string* status = text(c, "status");
  auto through = c.body.find("through");
  if (expected == nullptr || status == nullptr || through == c.body.end() || !through->is_number_integer())
    return bad_request("expected, status and through");
  FakeThread& th = t->threads[c.key];
  th.status = *status;
  // `through` is stored as sent and comes back in the feed as status_at; it is not the server's
  // clock.
  th.status_at = through->get<std::int64_t>();
  th.seq = stamp(s, *t);
  return ok({{"seq", th.seq}});
}

CloudReply thread_presence(State& s, Call& c) {
  FakeTeam* t = c.team;
  const std::string* kind = text(c, "kind");
  if (kind == nullptr) return bad_request("kind");
  const std::int64_t me = my_id(s, c);
  // A user has at most one entry per thread, so a new kind replaces the old one instead of piling
  // up beside it.
  std::erase_if(t->presence, [&](const FakePresence& p) { return p.user_id == me && p.thread_key == c.key; });
  t->presence.push_back({c.key, me, *kind});
  // Presence entries carry no sequence number of their own, so the revision is what tells a feed
  // client that the list it has is outdated.
  ++t->revision;
  stamp(s, *t);
  return ok({{"revision", t->revision}});
}

CloudReply thread_sending(State& s, Call& c) {
  FakeTeam* t = c.team;
  auto seen = c.body.find("seen_count");
  auto force = c.body.find("force");
  if (seen == c.body.end() || !seen->is_number_integer() || force == c.body.end() || !force->is_boolean())
    return bad_request("force and seen_count");
  FakeThread& th = t->threads[c.key];
  const std::int64_t me = my_id(s, c);
  // `force` skips both checks and takes the claim over even while a teammate holds it.
  if (!force->get<bool>()) {
    // Only a teammate's claim that is still running blocks. One's own can be renewed, and one
    // taken at 1000 ends at 1060, from which second others may send.
    if (th.sending_by && *th.sending_by != me && th.sending_until > s.now())
      return CloudReply::error(409, "teammate_sending", "A teammate is sending a reply right now.");
    // The caller says how many replies it had seen: with 2 on record and seen_count 1, a reply
    // went out that it does not know of, so it is stopped before sending another.
    if (th.sent_count != seen->get<std::int64_t>())
      return CloudReply::error(409, "teammate_replied", "A teammate replied meanwhile.");
  }
  th.sending_by = me;
  th.sending_until = s.now() + 60;
  th.seq = stamp(s, *t);
  return ok({{"sending_until", th.sending_until}});
}

CloudReply thread_sent(State& s, Call& c) {
  FakeTeam* t = c.team;
  auto sent = c.body.find("sent");
  if (sent == c.body.end() || !sent->is_boolean()) return bad_request("sent");
  FakeThread& th = t->threads[c.key];
  // A false `sent` reports a send that did not happen: the count and the last sender stay, and
  // only the claim is dropped.
  if (sent->get<bool>()) {
    ++th.sent_count;
    th.last_sent_by = my_id(s, c);
    th.last_sent_at = s.now();
  }
  th.sending_by.reset();
  th.sending_until = 0;
  th.seq = stamp(s, *t);
  return ok({{"sent_count", th.sent_count}});
}

CloudReply add_comment(State& s, Call& c) {
  FakeTeam* t = c.team;
  const std::string* id = text(c, "id");
  const std::string* blob = text(c, "blob");
  if (id == nullptr || blob == nullptr) return bad_request("blob and id");
  // The client picks the id, so a repeat of the same request is recognised. It is answered like
  // the first one and does not stamp the team, which keeps the feed quiet.
  if (t->comments.contains(*id)) return ok({{"id", *id}});  // a retried send
  t->comments[*id] = FakeComment{c.key, my_id(s, c), *blob, s.now(), stamp(s, *t)};
  return ok({{"id", *id}});
}

CloudReply delete_comment(State& s, Call& c) {
  FakeTeam* t = c.team;
  auto it = t->comments.find(c.key);
  if (it == t->comments.end()) return CloudReply::error(404, "not_found", "There is no such comment.");
  // The record stays with an empty blob and a new sequence number, because the feed can report a
  // deletion only through a record that still exists.
  it->second.blob.reset();
  it->second.seq = stamp(s, *t);
  return ok({{"deleted", true}});
}

CloudReply put_template(State& s, Call& c) {
  FakeTeam* t = c.team;
  auto expected = c.body.find("expected_version");
  auto blob = c.body.find("blob");
  if (expected == c.body.end() || !expected->is_number_integer() || blob == c.body.end() ||
      !(blob->is_string() || blob->is_null()))
    return bad_request("blob and expected_version");
  FakeTemplate& tpl = t->templates[c.key];
  // Versions are compared before anything changes, so of two edits based on the same version the
  // second is refused and the first one's text stays.
  if (tpl.version != expected->get<std::int64_t>())
    return CloudReply::error(409, "team_stale", "A teammate changed this template first.");
  // A null blob deletes the template in the same way as a comment: the entry remains, with a
  // higher version, so the feed can carry the deletion.
  tpl.blob = blob->is_string() ? std::optional<std::string>(blob->get<std::string>()) : std::nullopt;
  ++tpl.version;
  tpl.seq = stamp(s, *t);
  return ok({{"version", tpl.version}});
}

// A record in the object form, or its values in field order when the fake writes arrays.
Json record(State& s, std::vector<std::pair<const char*, Json>> fields) {
  Json out = s.team_arrays ? Json::array() : Json::object();
  for (auto& [key, value] : fields) {
    if (s.team_arrays) {
      out.push_back(std::move(value));
    } else {
      out[key] = std::move(value);
    }
  }
  return out;
}

std::optional<std::int64_t> query_int(const Call& c, const char* key) {
  auto it = c.query.find(key);
  std::int64_t v = 0;
  // Accepts up to 18 decimal digits; an empty value, a sign or a slash makes it none, which
  // team_changes answers as a bad request.
  if (it == c.query.end() || !matches("/{id}", "/" + it->second, v)) return std::nullopt;
  return v;
}

CloudReply team_changes(State& s, Call& c) {
  FakeTeam* t = c.team;
  const auto after = query_int(c, "after");
  const auto revision = query_int(c, "revision");
  auto wait = c.query.find("wait");
  if (!after || !revision || wait == c.query.end() || (wait->second != "true" && wait->second != "false"))
    return bad_request("after, revision and wait");
  // Held only when neither counter has moved past what the client knows. The empty reply is a
  // stand-by that serve throws away when it sees `hold`.
  if (c.may_hold && wait->second == "true" && t->seq <= *after && t->revision == *revision) {
    c.hold = true;
    return ok();
  }
  // At least one change a page: with a size of 0, seqs[kPage - 1] below would read outside the
  // vector.
  const std::size_t kPage = std::max<std::size_t>(s.changes_page, 1);
  // The changes after `after`, in seq order, at most a page of them.
  std::vector<std::pair<std::int64_t, Json>> changes;
  for (const auto& [key, th] : t->threads) {
    if (th.seq > *after)
      changes.push_back({th.seq, record(s, {{"sending_until", th.sending_until}, {"thread_key", key}, {"assignee", opt(th.assignee)},
                                            {"assigned_by", opt(th.assigned_by)}, {"status", th.status}, {"status_at", th.status_at},
                                            {"sent_count", th.sent_count}, {"last_sent_by", opt(th.last_sent_by)},
                                            {"last_sent_at", th.last_sent_at}, {"sending_by", opt(th.sending_by)}, {"seq", th.seq}})});
  }
  std::vector<std::pair<std::int64_t, Json>> comments;
  for (const auto& [id, cm] : t->comments) {
    if (cm.seq > *after)
      comments.push_back({cm.seq, record(s, {{"id", id}, {"thread_key", cm.thread_key}, {"author", cm.author}, {"blob", opt(cm.blob)},
                                             {"created_at", cm.created_at}, {"seq", cm.seq}})});
  }
  std::vector<std::pair<std::int64_t, Json>> templates;
  for (const auto& [id, tpl] : t->templates) {
    if (tpl.seq > *after)
      templates.push_back({tpl.seq, record(s, {{"id", id}, {"blob", opt(tpl.blob)}, {"version", tpl.version}, {"seq", tpl.seq}})});
  }
  // The page limit counts threads, comments and templates together, so their numbers are merged
  // and sorted before the cut is chosen.
  std::vector<std::int64_t> seqs;
  for (const auto* list : {&changes, &comments, &templates})
    for (const auto& entry : *list) seqs.push_back(entry.first);
  std::sort(seqs.begin(), seqs.end());
  const bool more = seqs.size() > kPage;
  // With a page of 2 and changes 5, 7 and 9, `reached` is 7 and `more` is true, so the client goes
  // on with after=7. On the last page it is the team's own sequence, which member or vault changes
  // may have moved beyond the last record listed.
  const std::int64_t reached = more ? seqs[kPage - 1] : t->seq;
  // Gives a list in sequence order up to `reached`. The values are moved out, so each list can be
  // passed only once.
  const auto upto = [reached](std::vector<std::pair<std::int64_t, Json>>& list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::array();
    for (auto& [seq, value] : list)
      if (seq <= reached) out.push_back(std::move(value));
    return out;
  };
  // Sent whole with each page, since presence is not paged by sequence number.
  Json presence = Json::array();
  for (const FakePresence& p : t->presence) presence.push_back(record(s, {{"thread_key", p.thread_key}, {"user_id", p.user_id}, {"kind", p.kind}}));
  // OfAnotherTeam alters just the id in an otherwise normal page, and WithoutPresence below leaves
  // one member out, so a test can see how a client takes either reply.
  Json page = {{"team_id", s.changes_fault == ChangesFault::OfAnotherTeam ? t->id + 1 : t->id},
               {"seq", reached},
               {"more", more},
               {"revision", t->revision},
               {"members_version", t->members_version},
               {"vault_version", t->vault_version},
               {"threads", upto(changes)},
               {"comments", upto(comments)},
               {"templates", upto(templates)}};
  if (s.changes_fault != ChangesFault::WithoutPresence) page["presence"] = std::move(presence);
  return ok(page);
}

// The team's seq and presence revision together: moves with any change of that team (and when
// it is deleted), so a held request of one team sleeps through the changes of another.
std::pair<std::int64_t, std::int64_t> team_stamp(const State& s, const HttpRequest& request) {
  // A missing or malformed header and an unknown team all give {-1, -1}. Real counters do not go
  // below zero here, so deleting a team shows up as a change.
  auto header = request.headers.find("x-team-id");
  if (header == request.headers.end()) return {-1, -1};
  std::int64_t id = 0;
  if (!matches("/{id}", "/" + header->second, id)) return {-1, -1};
  auto it = s.teams.find(id);
  if (it == s.teams.end()) return {-1, -1};
  return {it->second.seq, it->second.revision};
}

// ---- the table

struct Endpoint {
  std::string_view method;
  std::string_view path;  // "{id}" stands for a decimal device id
  bool signed_in;
  // Called with the state locked. `self` is set when signed_in is true and `team` when for_team
  // is; a team row must also be signed_in, because caller_team reads the caller's address.
  CloudReply (*handle)(State&, Call&);
  bool for_team = false;  // takes "x-team-id"; a request of any other endpoint must not carry it
};

// Every endpoint the fake serves (the cloud AI service's /paid/* apart: they answer only scripts).
constexpr Endpoint kEndpoints[] = {
    {"GET", "/auth/options", false, auth_options},
    {"POST", "/auth/google", false, auth_google},
    {"POST", "/auth/google-proof", false, auth_google_proof},
    {"POST", "/auth/start", false, auth_start},
    {"POST", "/auth/verify", false, auth_verify},
    {"POST", "/devices/self/sign-out", true, sign_out},
    {"DELETE", "/devices/{id}", true, delete_device},
    {"DELETE", "/account", true, delete_account},
    {"GET", "/devices/self", true, devices_self},
    {"POST", "/devices/self/reveal", true, reveal},
    {"GET", "/devices", true, list_devices},
    {"POST", "/devices/{id}/approve", true, approve},
    {"POST", "/devices/{id}/reject", true, reject},
    {"POST", "/devices/{id}/nonce", true, give_nonce},
    {"PUT", "/recovery", true, put_recovery},
    {"POST", "/recovery", true, use_recovery},
    {"POST", "/vault/reset", true, reset_vault},
    {"GET", "/vault", true, get_vault},
    {"PUT", "/vault", true, put_vault},
    {"POST", "/vault/init", true, init_vault},
    // teams and membership
    {"GET", "/teams", true, list_teams},
    {"POST", "/team", true, create_team},
    {"POST", "/team/join", true, join_team},
    {"POST", "/team/invites", true, create_invite, true},
    {"GET", "/team/invites", true, list_invites, true},
    {"DELETE", "/team/invites/{id}", true, cancel_invite, true},
    {"POST", "/team/leave", true, leave_team, true},
    {"DELETE", "/team", true, delete_team, true},
    {"PUT", "/team/members/{id}", true, set_member_role, true},
    {"DELETE", "/team/members/{id}", true, remove_member, true},
    {"GET", "/team/vault", true, get_team_vault, true},
    {"PUT", "/team/vault", true, put_team_vault, true},
    {"POST", "/team/threads/{key}/assign", true, assign_thread, true},
    {"POST", "/team/threads/{key}/status", true, thread_status, true},
    {"POST", "/team/threads/{key}/presence", true, thread_presence, true},
    {"POST", "/team/threads/{key}/sending", true, thread_sending, true},
    {"POST", "/team/threads/{key}/sent", true, thread_sent, true},
    {"POST", "/team/threads/{key}/comments", true, add_comment, true},
    {"DELETE", "/team/comments/{key}", true, delete_comment, true},
    {"PUT", "/team/templates/{key}", true, put_template, true},
    {"GET", "/team/changes", true, team_changes, true},
};

// Whether `path` fits `pattern`; the {id} goes to `id`, a {key} (any segment, percent-decoded)
// to `key`. "self" is never an id.
bool matches(std::string_view pattern, std::string_view path, std::int64_t& id, std::string* key) {
  // Compares one segment a round, and both sides must run out together, so "/devices/7/approve"
  // does not fit "/devices/{id}". An id or key found before a later mismatch stays written, so the
  // outputs mean something only after true and for a pattern that has them.
  while (!pattern.empty() || !path.empty()) {
    if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/') return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    // The path is cut at its slashes before a key is decoded, so a key that contains %2F stays one
    // segment and comes out with a real slash.
    const std::string_view want = pattern.substr(0, pattern.find('/'));
    const std::string_view got = path.substr(0, path.find('/'));
    if (want == "{key}") {
      if (got.empty() || key == nullptr) return false;
      *key = percent_decoded(got);
    } else if (want == "{id}") {
      // Eighteen digits at most stay below the limit of a 64-bit integer, so stoll cannot throw.
      // Since only digits pass, "/devices/self" does not fit "/devices/{id}".
      if (got.empty() || got.size() > 18 || !std::all_of(got.begin(), got.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
      id = std::stoll(std::string(got));
    } else if (want != got) {
      return false;
    }
    pattern.remove_prefix(want.size());
    path.remove_prefix(got.size());
  }
  return true;
}

std::string bearer_of(const HttpRequest& r) {
  auto it = r.headers.find("authorization");
  // The scheme is matched exactly, with a capital B and one space. Anything else gives an empty
  // token, which callers treat as not signed in.
  if (it == r.headers.end() || it->second.rfind("Bearer ", 0) != 0) return {};
  return it->second.substr(7);
}

}  // namespace

// ---------------------------------------------------------------- the server

FakeAccountServer::FakeAccountServer() : state_(std::make_unique<State>()) {
  PeerOptions options;
  // A held change-feed request waits for another request to move the team, so one open connection
  // must not keep the next from being served.
  options.concurrent = true;
  server_ = std::make_unique<LoopbackServer>(options, [this](PeerConn& conn) { serve(conn); });
}

FakeAccountServer::FakeAccountServer(const TestCa& ca) : state_(std::make_unique<State>()), https_(true) {
  PeerOptions options;
  options.tls = ca.issue({"localhost"}, {"127.0.0.1"});
  options.concurrent = true;
  server_ = std::make_unique<LoopbackServer>(options, [this](PeerConn& conn) { serve(conn); });
}

FakeAccountServer::FakeAccountServer(std::string session, const TestCa& ca) : FakeAccountServer(ca) {
  // Signs the given token in from the start, so /paid/ requests carrying it pass the session check
  // in answer_paid.
  seed_device("paid@example.org", session);
}

// The flag is set under the mutex so that no waiter can check it and then miss the notification.
// The server is let go explicitly while state_ still exists, because its connection handlers use
// that state.
FakeAccountServer::~FakeAccountServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopping_cv.notify_all();
  state_->team_changed_cv.notify_all();
  server_.reset();
}

std::string FakeAccountServer::base() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->port());
}

std::uint16_t FakeAccountServer::port() const { return server_->port(); }

std::int64_t FakeAccountServer::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now();
}

void FakeAccountServer::set_now(std::int64_t unix_seconds) {
  std::lock_guard lock(state_->mutex);
  state_->fixed_now = unix_seconds;
}

// Also stops the clock: the first call takes the present time plus `seconds`, and it stays there
// until the next call. Moving on by 601 seconds is enough to let a mailed code expire.
void FakeAccountServer::advance(std::int64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->fixed_now = state_->now() + seconds;
}

std::int64_t FakeAccountServer::seed_device(const std::string& email, const std::string& token,
                                            const std::string& status, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  FakeDevice& d = state_->add_device(address_of(email), name, status, std::string(64, '0'));
  // Session and device must name each other: answer goes from token to device, and end_session
  // from device to token.
  state_->sessions[token] = State::Session{d.id, false};
  d.token = token;
  return d.id;
}

void FakeAccountServer::seed_vault(const std::string& email, FakeVault vault) {
  std::lock_guard lock(state_->mutex);
  state_->accounts[address_of(email)].vault = std::move(vault);
}

// Returns the last mailed code even when it is spent or expired; none means no code was asked for.
std::optional<std::string> FakeAccountServer::code_for(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->codes.find(address_of(email));
  if (it == state_->codes.end()) return std::nullopt;
  return it->second.code;
}

bool FakeAccountServer::has_account(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  return state_->accounts.contains(address_of(email));
}

std::optional<FakeDevice> FakeAccountServer::device(std::int64_t id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->devices.find(id);
  if (it == state_->devices.end()) return std::nullopt;
  // A copy, so the test can look at it without the lock while requests go on changing the
  // original.
  return it->second;
}

std::vector<FakeDevice> FakeAccountServer::devices(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeDevice> out;
  for (const auto& [id, d] : state_->devices) {
    if (d.email == address_of(email)) out.push_back(d);
  }
  return out;
}

std::optional<FakeVault> FakeAccountServer::vault(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->accounts.find(address_of(email));
  return it == state_->accounts.end() ? std::nullopt : it->second.vault;
}

std::optional<FakeRecovery> FakeAccountServer::recovery(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->accounts.find(address_of(email));
  return it == state_->accounts.end() ? std::nullopt : it->second.recovery;
}

std::optional<std::int64_t> FakeAccountServer::reset_due(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->accounts.find(address_of(email));
  return it == state_->accounts.end() ? std::nullopt : it->second.reset_due;
}

void FakeAccountServer::script(const std::string& path, std::vector<CloudReply> replies) { script("*", path, std::move(replies)); }

// Replaces replies still queued under the same method and path rather than adding to them. Once
// the queue is empty, the fake answers by itself again, except under /paid/.
void FakeAccountServer::script(const std::string& method, const std::string& path, std::vector<CloudReply> replies) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->scripts[method + " " + path];
  queue.assign(replies.begin(), replies.end());
}

void FakeAccountServer::expect_body(const std::string& path, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->bodies[path] = std::move(bytes);
}

// Ends the session but keeps the device, whose token is cleared only if it is still this one. The
// next request with the token gets session_revoked.
void FakeAccountServer::revoke(const std::string& token) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(token);
  if (it == state_->sessions.end()) return;
  it->second.ended = true;
  if (auto d = state_->devices.find(it->second.device); d != state_->devices.end() && d->second.token == token) {
    d->second.token.clear();
  }
}

void FakeAccountServer::force_team_vault_changed(int times) {
  std::lock_guard lock(state_->mutex);
  state_->forced_team_vault_changes = times;
}

void FakeAccountServer::after_next_team_vault_read(std::function<void()> teammate) {
  std::lock_guard lock(state_->mutex);
  state_->team_vault_reader = std::move(teammate);
}

void FakeAccountServer::force_vault_changed(int times) {
  std::lock_guard lock(state_->mutex);
  state_->forced_vault_changes = times;
}

void FakeAccountServer::race_nonce(std::string nonce) {
  std::lock_guard lock(state_->mutex);
  state_->racing_nonce = std::move(nonce);
}

// Touches only the status: the session stays valid and the sealed key is not changed. An unknown
// id is ignored.
void FakeAccountServer::set_device_status(std::int64_t id, std::string status) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->devices.find(id); it != state_->devices.end()) it->second.status = std::move(status);
}

void FakeAccountServer::set_google_client_id(std::optional<std::string> id) {
  std::lock_guard lock(state_->mutex);
  state_->google_client_id = std::move(id);
}

// Makes `code` good for one Google sign-in as `email`. With a challenge on record, auth_google
// also wants the verifier that belongs to it.
void FakeAccountServer::allow_google(const std::string& code, const std::string& email,
                                     const std::optional<std::string>& challenge) {
  std::lock_guard lock(state_->mutex);
  state_->google_codes[code] = address_of(email);
  if (challenge) state_->google_challenges[code] = *challenge;
}

void FakeAccountServer::allow_google_proof(const std::string& id_token, const std::string& email) {
  std::lock_guard lock(state_->mutex);
  state_->google_proofs[id_token] = address_of(email);
}

void FakeAccountServer::set_reset_delay(std::int64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->reset_delay = seconds;
}

// The function gets the address in its trimmed, lower-case form and the code. It runs on the
// connection's thread before the reply is written, so the mail is already there when the client
// hears "sent".
void FakeAccountServer::on_code(std::function<void(const std::string&, const std::string&)> mailer) {
  std::lock_guard lock(state_->mutex);
  state_->mailer = std::move(mailer);
}

std::vector<HttpRequest> FakeAccountServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::optional<FakeTeam> FakeAccountServer::team(std::int64_t id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->teams.find(id);
  if (it == state_->teams.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeInvite> FakeAccountServer::invites() const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeInvite> out;
  for (const auto& [id, invite] : state_->invites) out.push_back(invite);
  return out;
}

// Not a plain lookup: an address without an id gets the next one here and keeps it when it later
// joins a team.
std::int64_t FakeAccountServer::user_id(const std::string& email) {
  std::lock_guard lock(state_->mutex);
  return state_->user_id(address_of(email));
}

void FakeAccountServer::set_team_name_sealed(std::int64_t team_id, std::string sealed) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->teams.find(team_id);
  if (it == state_->teams.end()) return;
  it->second.name_sealed = std::move(sealed);
  // Moves the sequence without waking anyone; a held request notices it at its next look, about 10
  // milliseconds later at most. The version of the member list stays as it is.
  ++it->second.seq;
}

void FakeAccountServer::set_changes_page(std::size_t changes) {
  std::lock_guard lock(state_->mutex);
  state_->changes_page = changes;
}

int FakeAccountServer::changes_abandoned() const {
  std::lock_guard lock(state_->mutex);
  return state_->changes_abandoned;
}

void FakeAccountServer::set_changes_hold(std::chrono::milliseconds hold) {
  std::lock_guard lock(state_->mutex);
  state_->changes_hold = hold;
}

void FakeAccountServer::set_changes_fault(ChangesFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->changes_fault = fault;
}

void FakeAccountServer::set_team_records_as_arrays(bool arrays) {
  std::lock_guard lock(state_->mutex);
  state_->team_arrays = arrays;
}

// Counts for invites made from now on, since create_invite writes the expiry time into the invite.
void FakeAccountServer::set_invite_lifetime(std::int64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->invite_lifetime = seconds;
}

std::vector<std::string> FakeAccountServer::problems() const {
  std::lock_guard lock(state_->mutex);
  return state_->problems;
}

void FakeAccountServer::clear_log() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
  state_->problems.clear();
}

namespace {

// What a /paid/ request must look like; its answer is the next scripted one.
CloudReply answer_paid(State& s, const HttpRequest& request, const std::function<void(const std::string&)>& problem) {
  if (request.method != "POST") {
    problem("method " + request.method);
    return CloudReply::error(405, "bad_method", "Only POST is served here.");
  }
  const std::string token = bearer_of(request);
  auto session = s.sessions.find(token);
  // An unknown and an ended token get the same signed_out answer here, unlike in answer, and both
  // are noted as a problem.
  if (token.empty() || session == s.sessions.end() || session->second.ended) {
    problem("authorization");
    return CloudReply::error(401, "signed_out", "You are signed out.");
  }
  if (request.headers.count("x-team-id") != 0) problem("x-team-id");
  // Parsing with exceptions switched off gives a discarded value for broken JSON, and that is no
  // object either, so one check covers both.
  if (!Json::parse(request.body, nullptr, false).is_object()) problem("body is no JSON object");
  if (auto expected = s.bodies.find(request.path); expected != s.bodies.end() && expected->second != request.body) {
    problem("body " + request.body);
  }
  // Only replies scripted without a method are looked up, under "* " and the path; ones queued for
  // "POST" are not used for /paid/. With none left the answer is a 500, so an unplanned request
  // stands out.
  auto& script = s.scripts["* " + request.path];
  if (script.empty()) return CloudReply::error(500, "no_script", "Nothing was scripted for this request.");
  CloudReply reply = std::move(script.front());
  script.pop_front();
  return reply;
}

// The server's own answer to a request of the table.
CloudReply answer(State& s, const HttpRequest& request, std::function<void()>& after,
                  const std::function<void(const std::string&)>& problem, bool* hold = nullptr) {
  const Endpoint* endpoint = nullptr;
  std::int64_t id = 0;
  std::string key;
  const std::string_view full = request.path;
  const std::string_view path = full.substr(0, full.find('?'));
  std::map<std::string, std::string> query;
  if (path.size() < full.size()) {
    // Splits "after=5&wait=true" into its pairs. The slice starts one past the '?', which the
    // length check above guarantees to be there.
    std::string_view rest = full.substr(path.size() + 1);
    while (!rest.empty()) {
      const std::string_view pair = rest.substr(0, rest.find('&'));
      // Drops the pair and its '&'. The last pair has no '&' after it, so the minimum keeps the
      // cut inside the text.
      rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
      const auto eq = pair.find('=');
      // Names and values are decoded after the split, so an encoded '&' or '=' stays part of its
      // value. A name without '=' maps to an empty text, and a repeated name keeps its last value.
      query[percent_decoded(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percent_decoded(pair.substr(eq + 1));
    }
  }
  for (const Endpoint& e : kEndpoints) {
    // The first fitting row wins, and method and path must both fit. A known path with another
    // method therefore ends as a 404.
    if (e.method == request.method && matches(e.path, path, id, &key)) {
      endpoint = &e;
      break;
    }
  }
  if (endpoint == nullptr) {
    problem("no such endpoint");
    return CloudReply::error(404, "not_found", "There is nothing here.");
  }
  if (!endpoint->for_team && request.headers.count("x-team-id") != 0) problem("x-team-id");
  if (endpoint->for_team && request.headers.count("x-team-id") == 0) problem("no x-team-id");
  // Filled by position, so it has to follow the order of Call's fields. Holding is allowed only if
  // the caller passed somewhere to report it.
  Call call{request, Json::object(), id, key, std::move(query), hold != nullptr, false, nullptr, nullptr, {}};
  if (endpoint->signed_in) {
    const std::string token = bearer_of(request);
    auto session = s.sessions.find(token);
    // The session is checked before the body is read, so a signed-out client gets its 401 even
    // when the body is malformed as well.
    if (token.empty() || session == s.sessions.end()) return CloudReply::error(401, "signed_out", "You are signed out.");
    auto device = s.devices.find(session->second.device);
    // A token that is known but ended, or whose device is gone, gets its own code, so a client can
    // tell being signed out elsewhere from an unknown token.
    if (session->second.ended || device == s.devices.end()) {
      return CloudReply::error(401, "session_revoked", "This device was signed out of your Velmio account.");
    }
    call.self = &device->second;
  }
  if (!request.body.empty()) {
    auto doc = rd::parse_strict(request.body);
    if (!doc || !doc->root().is_object()) return bad_request("the body is no JSON object");
    // A repeated member could be read differently by different parsers, so it is refused and noted
    // instead of letting one of the two values win.
    if (!doc->repeated().empty()) {
      problem("a member given twice");
      return bad_request("a member given twice");
    }
    call.body = doc->root();
  }
  if (endpoint->for_team) {
    CloudReply refusal;
    call.team = caller_team(s, call, refusal);
    if (call.team == nullptr) return refusal;
  }
  CloudReply reply = endpoint->handle(s, call);
  // Handed out even if the handler refused; serve runs it once the lock is gone.
  after = std::move(call.after);
  if (hold != nullptr) *hold = call.hold;
  return reply;
}

}  // namespace

void FakeAccountServer::serve(PeerConn& conn) {
  HttpRequest request = parse_http_request(conn.read_http_request());
  CloudReply reply;
  std::function<void()> after;
  {
    // Held from logging to the finished answer, so requests are handled one after another and a
    // test sees either all of a change or none of it.
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.requests.push_back(request);
    const auto problem = [&](const std::string& what) { s.problems.push_back(request.method + " " + request.path + ": " + what); };
    const bool signing_in = request.path.rfind("/auth/", 0) == 0;
    if (signing_in && request.headers.count("authorization") != 0) problem("a bearer token on a sign-in request");
    if (!request.body.empty()) {
      auto type = request.headers.find("content-type");
      if (type == request.headers.end() || type->second != "application/json") problem("content-type");
    }
    // DELETE /account is let through because delete_account reads the mailed code from its body.
    if ((request.method == "GET" || (request.method == "DELETE" && request.path != "/account")) && !request.body.empty()) {
      problem("a body on " + request.method);
    }
    if (request.path.rfind("/paid/", 0) == 0) {
      reply = answer_paid(s, request, problem);
    } else if (auto it = s.scripts.find(request.method + " " + request.path); it != s.scripts.end() && !it->second.empty()) {
      // A reply scripted for the exact method goes before one for any method. A scripted reply
      // takes the place of the handler, so the records stay unchanged. The key holds the path with
      // its query.
      reply = std::move(it->second.front());
      it->second.pop_front();
    } else if (auto any = s.scripts.find("* " + request.path); any != s.scripts.end() && !any->second.empty()) {
      reply = std::move(any->second.front());
      any->second.pop_front();
    } else {
      bool hold = false;
      reply = answer(s, request, after, problem, &hold);
      if (hold) {
        // A long poll with nothing new: held until the team changes, the hold runs out or the
        // server goes away, then answered as it stands.
        std::unique_lock held(state_->mutex, std::adopt_lock);
        const auto before = team_stamp(s, request);
        // Measured on the steady clock, so set_now and advance neither shorten nor lengthen a
        // hold.
        const auto until = std::chrono::steady_clock::now() + s.changes_hold;
        bool gone = false;
        // Looked at in short slices, so a client that gives up is seen going, as a real server
        // sees a held connection close.
        while (!s.stopping && team_stamp(s, request) == before && std::chrono::steady_clock::now() < until) {
          if (conn.peer_gone()) {
            gone = true;
            break;
          }
          const auto left = until - std::chrono::steady_clock::now();
          // Waits for a notification, the next slice or the end of the hold, whichever comes
          // first. The mutex is free meanwhile, so the request that changes the team can get in.
          s.team_changed_cv.wait_for(held, std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
        }
        // Gives the ownership back without unlocking. Without this both lock objects would unlock
        // the same mutex at the end of their scopes.
        held.release();
        if (gone) ++s.changes_abandoned;
        if (s.stopping || gone) return;
        std::function<void()> unused;
        // Session, team and query are looked up afresh, since the wait may have changed any of
        // them. With no `hold` passed the request cannot be held twice, and the empty callback
        // keeps its problems from being noted a second time.
        reply = answer(s, request, unused, [](const std::string&) {});
      }
    }
  }
  // Runs with the mutex free but before the reply goes out, so its effects are in place when the
  // client reads the answer.
  if (after) after();
  if (reply.drop) return;
  if (reply.stall.count() > 0) {
    std::unique_lock lock(state_->mutex);
    // The lock serves only the wait, which lets go of it, so other requests go on. True means the
    // fake is being torn down, and the reply is then not written.
    if (state_->stopping_cv.wait_for(lock, reply.stall, [this] { return state_->stopping; })) return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\nConnection: close\r\n";
  if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
  head += reply.extra_headers;
  // The length is written for an empty body as well, as 0, so the client knows where the reply
  // ends without waiting for the connection to close.
  conn.write(head + "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body);
}

}  // namespace velmio::testing
