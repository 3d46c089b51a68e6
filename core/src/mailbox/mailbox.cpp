// The mailbox on the server: creating a folder there, and the text of one message (its stored
// body, or the message downloaded on the spot). Every server step opens its own IMAP session and
// logs out when its work is done; when a step fails the session is only closed (the destructor),
// since a server that just failed a command has nothing more to tell us.
#include "mailbox/mailbox.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/after_answer.h"
#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "classify/derived.h"
#include "imap/connection.h"
#include "openpgp/keys.h"
#include "services/mail_access.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/facts.h"
#include "store/folders.h"
#include "store/messages.h"
#include "store/search_batch.h"
#include "sync/pass.h"

namespace velmio::mailbox {

namespace {

// Folder names a new folder may not take (compared after lower-casing the whole name): the
// folders every account has already, under whatever name its server uses.
constexpr std::string_view kReservedFolderNames[] = {"inbox", "sent", "drafts", "trash", "junk", "spam", "archive"};

// Where servers that keep every folder below the inbox put them, in the order they are tried.
constexpr std::string_view kNamespacePrefixes[] = {"INBOX.", "INBOX/"};

constexpr std::size_t kMaxFolderNameChars = 60;

Result<void> check_folder_name(std::string_view name, const std::vector<Folder>& stored) {
  if (name.empty()) return fail(CoreError::invalid("Give the folder a name."));
  if (text::char_count(name) > kMaxFolderNameChars) return fail(CoreError::invalid("That name is too long."));
  constexpr std::u32string_view kRefused = U"/\\.*%\"";
  if (utf8::any_char(name, [&](char32_t c) { return utf8::is_control(c) || kRefused.find(c) != std::u32string_view::npos; }))
    return fail(CoreError::invalid("A folder name can't include / \\ . * % or \"."));
  const std::string lowered = text::lower(name);
  bool taken = std::any_of(stored.begin(), stored.end(), [&](const Folder& f) { return ascii::iequals(f.name, name); });
  for (std::string_view reserved : kReservedFolderNames) taken = taken || lowered == reserved;
  if (taken) return fail(CoreError::invalid("You already have a folder called " + std::string(name) + "."));
  return {};
}

// The path a new folder gets: below the namespace prefix the server's folders already use, else
// at the top.
std::string new_folder_path(const std::vector<RemoteFolder>& listed, std::string_view name) {
  for (std::string_view prefix : kNamespacePrefixes)
    for (const auto& f : listed)
      if (f.path.starts_with(prefix)) return std::string(prefix) + std::string(name);
  return std::string(name);
}

}  // namespace

// ---------------------------------------------------------------- create_folder

Result<Folder> create_folder(const Store& store, MailAccess& mail, std::int64_t account_id, std::string_view typed) {
  const std::string name(text::trim(typed));
  {
    auto stored = store::list_folders(store, account_id);
    if (!stored) return fail(stored.error());
    if (auto checked = check_folder_name(name, *stored); !checked) return fail(checked.error());
  }

  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto session = mail.connect(account_id);
  if (!session) return fail(session.error());

  auto listed = session->folders();
  if (!listed) return fail(listed.error());
  // The path is built from the name as typed; create_folder encodes it to modified UTF-7 once
  // (the prefixes are plain ASCII and come through unchanged) and answers the path the server
  // now has.
  auto created = session->create_folder(new_folder_path(*listed, name));
  if (!created) return fail(created.error());
  // A folder the server would not subscribe is still there to LIST, which the sync reads.
  (void)session->subscribe(*created);

  if (auto refreshed = sync::refresh_folders(*session, store, *account); !refreshed)
    return fail(refreshed.error());
  std::move(*session).logout();

  // The new folder is the one at the path the server answered; failing that (a server that
  // renamed it), the one whose own name, its last level decoded, is the name. Never a folder
  // whose path merely ends in the name: "Old Work" is not "Work".
  auto stored = store::list_folders(store, account_id);
  if (!stored) return fail(stored.error());
  for (const auto& f : *stored)
    if (f.path == *created) return f;
  for (const auto& f : *stored)
    if (f.name == name) return f;
  return fail(CoreError::network("The mail server didn't keep the new folder."));
}

// ---------------------------------------------------------------- fetch_body, raw_message

Result<Body> fetch_body(const Store& store, MailAccess& mail, SecretStore& secrets, std::int64_t message_id) {
  auto kept = store::body(store, message_id);
  if (!kept) return fail(kept.error());
  if (*kept) return std::move(**kept);

  auto raw = raw_message(store, mail, message_id);
  if (!raw) return fail(raw.error());
  auto location = store::message_location(store, message_id);
  if (!location) return fail(location.error());
  const pgp::Ring ring = openpgp::pgp_ring(store, secrets, location->account_id);
  Body body = pgp::read_body(*raw, &ring);
  // The body scan compares link hosts with the sender; a message with a way out keeps its own.
  auto way = store::unsubscribe_link(store, message_id);
  if (!way) return fail(way.error());
  const auto sender = way->link ? std::nullopt : std::optional<std::string_view>(way->from_addr);
  // The user waits for this answer with the message open; indexing a large body's words takes
  // a good part of the save, so the words are noted with it and indexed once the answer is out.
  if (auto saved = store::save_body_noted(store, message_id, body, derived::of_body(body, sender)); !saved)
    return fail(saved.error());
  auto indexed = after_answer::queue("indexing a fetched body's words", [stored = &store]() -> Result<void> {
    if (auto done = store::index_noted_bodies(*stored->db()); !done) return fail(done.error());
    return {};
  });
  if (!indexed) return fail(indexed.error());
  return body;
}

Result<std::string> raw_message(const Store& store, MailAccess& mail, std::int64_t message_id) {
  auto location = store::message_location(store, message_id);
  if (!location) return fail(location.error());
  auto account = store::account(store, location->account_id);
  if (!account) return fail(account.error());
  auto secret = mail.sign_in().password(location->account_id);
  if (!secret) return fail(secret.error());
  const WipeOnExit wipe(*secret);

  // Only the connection's own failure to reach the server means "offline"; a refused login or a
  // bad setting is the user's to see as it is.
  auto session = mail.open(*account, *secret);
  if (!session) {
    if (session.error().kind() == CoreError::Kind::Network) return fail(CoreError::offline());
    // A provider's token the server turned down is dropped, so the next try renews it.
    if (session.error().kind() == CoreError::Kind::NeedsSignIn) mail.sign_in().forget_token(location->account_id);
    return fail(session.error());
  }

  auto status = session->open_folder(location->path);
  if (!status) return fail(status.error());
  // UIDs name other messages once the folder's UIDVALIDITY moved (one known and the other not
  // counts as moved).
  if (status->uid_validity != location->uid_validity) {
    std::move(*session).logout();
    return fail(CoreError::invalid("This folder changed on the server. Refresh and try again."));
  }

  auto fetched = session->bodies({location->uid});
  if (!fetched) return fail(fetched.error());
  std::move(*session).logout();
  for (auto& m : *fetched)
    if (m.uid == location->uid && !m.bytes.empty()) return std::move(m.bytes);
  return fail(CoreError::not_found("This message is no longer on the server."));
}

Result<std::string> readable_message(const Store& store, MailAccess& mail, SecretStore& secrets,
                                     std::int64_t message_id) {
  auto raw = raw_message(store, mail, message_id);
  if (!raw) return fail(raw.error());
  auto location = store::message_location(store, message_id);
  if (!location) return fail(location.error());
  const pgp::Ring ring = openpgp::pgp_ring(store, secrets, location->account_id);
  return pgp::readable_raw(*raw, ring);
}

}  // namespace velmio::mailbox
