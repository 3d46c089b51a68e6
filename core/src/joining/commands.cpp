/*
 * Carries out the commands for signing in, linking devices and managing the account, and describes
 * the fields of some of their arguments. In the mailed-code path, auth_start asks the account
 * server to begin and notes the time, find_signin_code uses that time to look for the code in a
 * mail account kept in the store, and auth_verify sends the code back. auth_with_mail_sign_in
 * replaces the code with a proof held by the sign-in service; both routes end in begin_session.
 * The remaining commands mostly hand over to joining functions of the same name.
 */
#include "joining/commands.h"

#include <algorithm>

#include "base/ascii.h"
#include "identity/account_server.h"
#include "identity/identity.h"
#include "identity/signin_code.h"
#include "joining/google.h"
#include "joining/session.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"

namespace velmio::joining {

// The pointer only selects the overload by type and is never read. The table is built on the first
// call and lives as long as the program, so the returned reference stays valid.
const std::array<rd::Field<EmailArg>, 1>& record_fields(EmailArg*) {
  static const std::array f{rd::field<&EmailArg::email>("email", rd::Presence::Required)};
  return f;
}

const std::array<rd::Field<VerifyArg>, 2>& record_fields(VerifyArg*) {
  using rd::field;
  using P = rd::Presence;
  // The array's size is deduced from this list and must equal the size in the return type, so
  // adding a field means changing both.
  static const std::array f{field<&VerifyArg::email>("email", P::Required), field<&VerifyArg::code>("code", P::Required)};
  return f;
}

const std::array<rd::Field<ApproveArg>, 2>& record_fields(ApproveArg*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&ApproveArg::id>("id", P::Required), field<&ApproveArg::number>("number", P::Required)};
  return f;
}

const std::array<rd::Field<AuthOptions>, 1>& record_fields(AuthOptions*) {
  static const std::array f{rd::field<&AuthOptions::google>("google", rd::Presence::Required)};
  return f;
}

namespace {

// How far back a code mail may have arrived before the code was asked for.
constexpr std::int64_t kCodeMailSlack = 300;

// Shared answer for "no code found", which callers can tell apart from a failure because it is a
// successful result holding null.
const Json kNoCode{{"code", nullptr}};

}  // namespace

Result<Json> cmd::auth_start(const Services& s, EmailArg a) {
  auto client = identity::account_server(s);
  if (!client) return fail(client.error());
  const Json body{{"email", a.email}};
  auto reply = (*client)->send("POST", "/auth/start", nullptr, &body);
  if (!reply) return fail(reply.error());
  // Reached only when the request succeeded, so a failed start leaves the noted time alone. The
  // clock is read after the reply, so the mail may already have arrived by then.
  s.sign_in.note_code_request(identity::unix_now());
  return reply;
}

Result<Json> cmd::auth_verify(const Services& s, VerifyArg a) {
  // One set of keys serves both the request body and begin_session; making a second set for either
  // would leave them mismatched.
  const auto keys = identity::LinkKeys::make();
  auto client = identity::account_server(s);
  if (!client) return fail(client.error());
  auto body = sign_in_body(s, keys);
  if (!body) return fail(body.error());
  (*body)["code"] = a.code;
  (*body)["email"] = a.email;
  auto reply = (*client)->send<VerifyReply>("POST", "/auth/verify", nullptr, &*body);
  if (!reply) return fail(reply.error());
  return begin_session(s, a.email, *reply, keys);
}

Result<Json> cmd::find_signin_code(const Services& s, EmailArg a) {
  const auto asked = s.sign_in.code_requested_at();
  // Without the server's sender address no mail can be trusted to carry the code.
  if (!asked || s.sign_in.code_sender().empty()) return kNoCode;
  auto row = store::identity(s.store);
  if (!row) return fail(row.error());
  // A device that already has an identity gets no code, and its mail isn't searched.
  if (*row) return kNoCode;
  const std::string_view address = ascii::trim(a.email);
  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  const auto account = std::find_if(accounts->begin(), accounts->end(),
                                    [&](const Account& x) { return ascii::iequals(x.email, address); });
  if (account == accounts->end()) return kNoCode;
  auto credential = s.sign_in.password(account->id);
  if (!credential) return kNoCode;
  // The search starts before the noted time: a request noted at 1000 accepts mail from 700 on.
  auto code = identity::newest_code(s.mail, *account, *credential, s.sign_in.code_sender(), *asked - kCodeMailSlack);
  if (!code) return fail(code.error());
  if (!*code) return kNoCode;
  return Json{{"code", **code}};
}

Result<Json> cmd::auth_with_mail_sign_in(const Services& s, EmailArg a) {
  const Json not_signed_in{{"signed_in", false}};
  const auto proof = s.sign_in.take_mail_proof();
  // A missing proof, or one for another address, is an ordinary "not signed in" answer, given
  // before any keys are made or the server is contacted.
  if (!proof || !ascii::iequals(proof->address, ascii::trim(a.email))) return not_signed_in;
  const auto keys = identity::LinkKeys::make();
  auto client = identity::account_server(s);
  if (!client) return fail(client.error());
  auto body = sign_in_body(s, keys);
  if (!body) return fail(body.error());
  (*body)["id_token"] = proof->id_token;
  (*body)["nonce"] = proof->nonce;
  auto reply = (*client)->send<GoogleReply>("POST", "/auth/google-proof", nullptr, &*body);
  // A failed request here also becomes "not signed in" and its error is dropped, whereas failures
  // before and after it are returned as errors.
  if (!reply) return not_signed_in;
  // The session is opened for the address in the server's reply, not the one the caller typed.
  auto session = begin_session(s, reply->email, reply->session(), keys);
  if (!session) return fail(session.error());
  (*session)["signed_in"] = true;
  return session;
}

// The joining:: prefix is needed here and in the commands below: without it, the name would find
// the command itself first.
Result<Json> cmd::finish_setup(const Services& s) { return joining::finish_setup(s); }

Result<AuthOptions> cmd::auth_options(const Services& s) { return AuthOptions{google_offered(s)}; }

Result<Json> cmd::google_sign_in(const Services& s) { return joining::google_sign_in(s); }

Result<Json> cmd::link_status(const Services& s) { return joining::link_status(s); }

Result<std::vector<WaitingDevice>> cmd::pending_devices(const Services& s) { return joining::pending_devices(s); }

// The caller owns the wrong-number state and passes it by reference, so it can outlast a single
// call.
Result<DeviceApproved> cmd::approve_device(const Services& s, WrongNumbers& wrong, ApproveArg a) {
  return joining::approve_device(s, wrong, a.id, a.number);
}

Result<Json> cmd::new_recovery_key(const Services& s) { return joining::new_recovery_key(s); }

Result<Json> cmd::link_with_recovery(const Services& s, RecoveryArg a) {
  return joining::link_with_recovery(s, a.recovery_key);
}

Result<Json> cmd::start_fresh(const Services& s) { return joining::start_fresh(s); }

Result<Json> cmd::erase_device(const Services& s) { return joining::erase_device(s); }

Result<Json> cmd::sign_out(const Services& s) { return joining::sign_out(s); }

Result<Json> cmd::account_delete_start(const Services& s) { return joining::account_delete_start(s); }

Result<Json> cmd::account_delete(const Services& s, CodeArg a) { return joining::account_delete(s, a.code); }

}  // namespace velmio::joining
