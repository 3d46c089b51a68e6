// Sending once across programs (claims.h).
#include "sending/claims.h"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "imap/wire_command.h"
#include "parse/parse.h"
#include "services/held.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/store.h"
#include "sync/pass.h"

namespace velmio::sending {

namespace {

constexpr std::string_view kSlotFile = ".sending.lock";
// The random part of the claimer's name, in bytes.
constexpr std::size_t kClaimerBytes = 4;

// Whether the server may have the message: looked for in Sent, any failure read as "not known".
bool found_in_sent(const Services& s, std::int64_t account_id, std::string_view rfc_id) {
  auto account = store::account(s.store, account_id);
  if (!account) return false;
  auto secret = s.sign_in.password(account_id);
  if (!secret) return false;
  auto found = in_sent_folder(s, *account, *secret, rfc_id);
  return found && *found;
}

}  // namespace

const std::string& claimer() {
  static const std::string name = std::to_string(::getpid()) + "-" + crypto::random_hex(kClaimerBytes);
  return name;
}

Result<std::optional<SlotHold>> hold_slot(const Services& s, std::int64_t draft_id) {
  const auto& file = s.store.file_path();
  if (file.empty()) return std::optional<SlotHold>(SlotHold{});
  auto taken = SlotLock::try_take(store::beside(file, kSlotFile), draft_id);
  if (!taken) return fail(taken.error());
  if (!*taken) return std::optional<SlotHold>();
  return std::optional<SlotHold>(SlotHold{std::move(*taken)});
}

Result<Recovered> recover_claim(const Services& s, const store::DraftClaim& claim) {
  if (!claim.rfc_id) {
    // It ended before the hand-over: nothing reached the server.
    if (auto released = store::release_draft_claim(s.store, claim.draft_id); !released) return fail(released.error());
    return Recovered::Released;
  }
  if (found_in_sent(s, claim.account_id, *claim.rfc_id)) {
    if (auto marked = store::mark_draft_sent(s.store, claim.draft_id); !marked) return fail(marked.error());
    return Recovered::Sent;
  }
  if (auto returned = store::return_unsent_draft(s.store, claim.draft_id, kMaybeSent); !returned)
    return fail(returned.error());
  return Recovered::Returned;
}

Result<void> recover_claims(const Services& s, later::DueDone& done) {
  auto claims = store::draft_claims(s.store);
  if (!claims) return fail(claims.error());
  for (const store::DraftClaim& listed : *claims) {
    // Sending here now, or in another program that still runs: not left behind.
    const std::optional<HeldIds::Hold> held = s.sending_drafts.hold(listed.draft_id);
    if (!held) continue;
    auto slot = hold_slot(s, listed.draft_id);
    if (!slot || !*slot) continue;
    // Read again under the slot: the send may have ended between the list and the slot.
    auto claim = store::draft_claim(s.store, listed.draft_id);
    if (!claim || !*claim) continue;
    auto recovered = recover_claim(s, **claim);
    if (!recovered) continue;
    if (*recovered == Recovered::Released) continue;
    done.changed = true;
    if (*recovered == Recovered::Returned) done.failed.push_back(later::DueFailed{listed.draft_id, std::string(kMaybeSent)});
  }
  return {};
}

std::string sent_folder_path(const std::vector<store::ServerFolder>& folders) {
  for (const auto& folder : folders) {
    if (folder.role == "sent") return folder.path;
  }
  return {};
}

Result<bool> in_sent_folder(const Services& s, const Account& account, std::string_view secret,
                            std::string_view rfc_id) {
  auto conn = s.mail.open(account, secret);
  if (!conn) return fail(conn.error());
  auto listed = sync::list_folders(*conn, account);
  if (!listed) return fail(listed.error());
  std::string sent = sent_folder_path(*listed);
  bool found = false;
  if (!sent.empty()) {
    auto status = conn->open_folder(sent);
    if (!status) return fail(status.error());
    // The server's search matches within the header's text: each hit is checked exactly.
    auto uids = conn->search_uids(imap::SearchCriteria::header("Message-ID", rfc_id));
    if (!uids) return fail(uids.error());
    if (!uids->empty()) {
      auto headers = conn->headers_for_uids(*uids);
      if (!headers) return fail(headers.error());
      for (const auto& h : *headers) {
        const auto id = parse::parse_headers(h.header).message_id;
        if (id && *id == rfc_id) found = true;
      }
    }
  }
  std::move(*conn).logout();
  return found;
}

}  // namespace velmio::sending
