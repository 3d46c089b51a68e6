// The draft commands and the drafts' files. Attachment files are written through a descriptor
// of the draft's folder with O_EXCL and O_NOFOLLOW: nothing planted in the folder (a link, an
// old file of the same name) is ever followed or overwritten.
#include "drafts/drafts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/fd.h"
#include "compose/drafts.h"
#include "compose/reply.h"
#include "crypto/crypto.h"
#include "mailbox/mailbox.h"
#include "openpgp/keys.h"
#include "parse/parse.h"
#include "services/held.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/messages.h"
#include "store/settings.h"
#include "store/team.h"

namespace velmio::drafts {

namespace {

using fd::error_text;
using fd::Fd;
using fd::write_all;

constexpr std::string_view kDefaultMime = "application/octet-stream";
constexpr std::size_t kAttachmentIdBytes = 12;

CoreError not_saved(std::string_view why) {
  std::string text = "Could not save the attachment: ";
  text += why;
  return CoreError::invalid(std::move(text));
}

// The alias of the account whose address is `address` (ASCII case ignored), in its own spelling.
std::optional<std::string> alias_spelling(const Account& account, std::string_view address) {
  for (const Addr& alias : account.prefs.aliases) {
    if (ascii::iequals(alias.address, address)) return alias.address;
  }
  return std::nullopt;
}

// The first alias the message was sent to (its To or Cc), in the alias's spelling.
std::string arrived_alias(const Account& account, const MessageDetail& message) {
  for (const Addr& alias : account.prefs.aliases) {
    for (const auto* list : {&message.to, &message.cc}) {
      for (const Addr& a : *list) {
        if (ascii::iequals(alias.address, a.address)) return alias.address;
      }
    }
  }
  return {};
}

std::uint64_t attachments_size(const Draft& draft) {
  std::uint64_t total = 0;
  for (const DraftAttachment& a : draft.attachments) total += a.size;
  return total;
}

// Copies the forwarded message's attachments that are not inline into the draft.
Result<void> copy_forwarded(const Services& s, std::int64_t message_id, const Body& body, Draft& draft) {
  if (std::ranges::all_of(body.attachments, [](const AttachmentInfo& a) { return a.inline_; })) return {};
  auto raw = mailbox::readable_message(s.store, s.mail, s.secrets, message_id);
  if (!raw) return fail(raw.error());
  return copy_attachment_files(s.store, s.host.data_dir, *raw, body, draft);
}

// Syncs a folder's entries to the disk: 0, or the error.
int sync_folder(const std::filesystem::path& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace

Result<void> copy_attachment_files(const Store& store, const std::filesystem::path& data_dir, std::string_view raw,
                                   const Body& body, Draft& draft) {
  for (std::size_t i = 0; i < body.attachments.size(); ++i) {
    const AttachmentInfo& a = body.attachments[i];
    if (a.inline_) continue;
    auto data = parse::attachment_part(raw, a.part.value_or(static_cast<std::uint32_t>(i)));
    if (!data) continue;
    const std::string_view bytes(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size());
    auto written = write_draft_file(data_dir, draft.id, data->name, data->mime, bytes);
    if (!written) return fail(written.error());
    draft.attachments.push_back(std::move(*written));
  }
  return store::update_attachments(store, draft.id, draft.attachments);
}

Result<Draft> draft_new(const Services& s, const NewDraft& request) {
  auto account = store::account(s.store, request.account_id);
  if (!account) return fail(account.error());
  Draft draft;
  draft.account_id = request.account_id;
  draft.mode = request.mode;
  draft.parent_message_id = request.message_id;
  draft.html = compose::starting_signature(*account, request.mode);

  const bool forward = request.mode == "forward";
  const bool reply = request.mode == "reply" || request.mode == "reply_all";
  std::optional<Body> body;
  if (request.mode == "new") {
    draft.parent_message_id.reset();
  } else if (!forward && !reply) {
    return fail(CoreError::bad_request());
  } else if (!request.message_id) {
    return fail(CoreError::invalid("Choose a message first."));
  } else {
    auto message = store::message_detail(s.store, *request.message_id);
    if (!message) return fail(message.error());
    if (auto fetched = mailbox::fetch_body(s.store, s.mail, s.secrets, *request.message_id)) body = std::move(*fetched);
    if (body && body->pgp && body->pgp->encrypted) {
      draft.encrypt = draft.sign = draft.from_encrypted = true;
    }
    const std::string date_text = request.date_text.value_or(compose::rfc822_date(message->date));
    bool quote = forward;
    if (!forward) {
      auto setting = store::effective_setting(s.store, "quote");
      if (!setting) return fail(setting.error());
      quote = *setting == "on";
    }
    if (quote) {
      compose::Quote q = compose::quote_of(*message, body, request.mode, date_text);
      draft.quoted_html = std::move(q.html);
      draft.quoted_text = std::move(q.text);
    }
    if (forward) {
      draft.subject = compose::prefixed(compose::kForwardPrefix, message->subject);
    } else {
      draft.subject = compose::prefixed(compose::kReplyPrefix, message->subject);
      compose::Recipients r = compose::reply_recipients(*message, compose::own_addresses(*account),
                                                        request.mode == "reply_all");
      draft.to = std::move(r.to);
      draft.cc = std::move(r.cc);
      if (account->prefs.reply_from == "arrived") draft.from_address = arrived_alias(*account, *message);
    }
  }

  auto id = store::insert_draft(s.store, draft);
  if (!id) return fail(id.error());
  draft.id = *id;
  if (forward && body) {
    if (auto copied = copy_forwarded(s, *request.message_id, *body, draft); !copied) return fail(copied.error());
  }
  return store::draft(s.store, draft.id);
}

Result<Draft> draft_save(const Store& store, const SaveDraft& f) {
  auto draft = store::draft(store, f.id);
  if (!draft) return fail(draft.error());
  auto account = store::account(store, f.account_id);
  if (!account) return fail(account.error());
  if (draft->account_id != f.account_id) {
    auto copy = store::draft_server_rfc(store, f.id);
    if (!copy) return fail(copy.error());
    if (*copy) {
      if (auto kept = store::add_draft_leftover(store, draft->account_id, **copy); !kept) return fail(kept.error());
      if (auto gone = store::forget_server_copy(store, f.id); !gone) return fail(gone.error());
    }
  }
  draft->from_address = alias_spelling(*account, f.from_address).value_or("");
  draft->account_id = f.account_id;
  draft->to = f.to;
  draft->cc = f.cc;
  draft->bcc = f.bcc;
  draft->subject = f.subject;
  draft->html = f.html;
  draft->text = f.text;
  if (f.encrypt) draft->encrypt = *f.encrypt;
  if (f.sign) draft->sign = *f.sign;
  if (f.allow_plain) draft->plain_ok = true;
  if (auto saved = store::update_draft(store, *draft); !saved) return fail(saved.error());
  return store::draft(store, f.id);
}

Result<void> draft_discard(const Store& store, const std::filesystem::path& data_dir, std::int64_t draft_id) {
  if (auto gone = store::delete_draft(store, draft_id); !gone) return fail(gone.error());
  remove_draft_files(data_dir, draft_id);
  return {};
}

Result<Draft> draft_add_attachment(const Store& store, const std::filesystem::path& data_dir, std::int64_t draft_id,
                                   std::string_view name, std::string_view mime, std::string_view data) {
  auto bytes = base64::decode(data);
  if (!bytes) return fail(CoreError::invalid("That file couldn't be read."));
  auto draft = store::draft(store, draft_id);
  if (!draft) return fail(draft.error());
  if (attachments_size(*draft) + bytes->size() > kMaxDraftAttachmentBytes) {
    return fail(CoreError::send("too_big", "Attachments can add up to 25 MB. Most mail providers refuse anything larger."));
  }
  auto written = write_draft_file(data_dir, draft_id, name, mime.empty() ? kDefaultMime : mime, *bytes);
  if (!written) return fail(written.error());
  draft->attachments.push_back(std::move(*written));
  if (auto saved = store::update_draft(store, *draft); !saved) return fail(saved.error());
  return store::draft(store, draft_id);
}

Result<Draft> draft_remove_attachment(const Store& store, const std::filesystem::path& data_dir,
                                      std::int64_t draft_id, std::string_view attachment_id) {
  auto draft = store::draft(store, draft_id);
  if (!draft) return fail(draft.error());
  auto& list = draft->attachments;
  const auto found = std::find_if(list.begin(), list.end(), [&](const DraftAttachment& a) { return a.id == attachment_id; });
  if (found == list.end()) return std::move(*draft);
  const std::string file = found->id;
  list.erase(found);
  // The row first: a power cut between the two then leaves a file no draft names, never a draft
  // naming a file that is gone.
  if (auto saved = store::update_draft(store, *draft); !saved) return fail(saved.error());
  std::error_code ignored;
  std::filesystem::remove(draft_dir(data_dir, draft_id) / file, ignored);
  return store::draft(store, draft_id);
}

Result<DraftAttachment> write_draft_file(const std::filesystem::path& data_dir, std::int64_t draft_id,
                                         std::string_view name, std::string_view mime, std::string_view bytes) {
  const std::filesystem::path folder = draft_dir(data_dir, draft_id);
  std::error_code made;
  // A folder made here is on the disk only once the folder holding it is synced (below).
  const bool new_drafts_folder = !std::filesystem::exists(folder.parent_path(), made);
  std::filesystem::create_directories(folder, made);
  if (made) return fail(not_saved(made.message()));
  std::error_code ignored;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ignored);

  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail(not_saved(error_text(errno)));
  const std::string id = crypto::random_hex(kAttachmentIdBytes);
  Fd file(::openat(dir.get(), id.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail(not_saved(error_text(errno)));
  int error = write_all(file.get(), bytes);
  // The draft's row that will name this file is committed with a sync: the file, and its entry
  // in the folder, must reach the disk first, or a power cut keeps a draft without its file.
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  if (const int closed = file.close(); error == 0) error = closed;
  if (error == 0 && ::fsync(dir.get()) != 0) error = errno;
  // The draft's folder may be new, and the drafts folder with it: their entries too.
  if (error == 0) error = sync_folder(folder.parent_path());
  if (error == 0 && new_drafts_folder) error = sync_folder(data_dir);
  if (error != 0) {
    (void)::unlinkat(dir.get(), id.c_str(), 0);
    return fail(not_saved(error_text(error)));
  }
  return DraftAttachment{id, compose::safe_file_name(name), std::string(mime), bytes.size()};
}

void remove_draft_files(const std::filesystem::path& data_dir, std::int64_t draft_id) {
  std::error_code ignored;
  std::filesystem::remove_all(draft_dir(data_dir, draft_id), ignored);
}

void release_send(const Services& s, std::int64_t draft_id) { s.sending_drafts.release(draft_id); }

void clear_sent_drafts(const Services& s) {
  const Store& store = s.store;
  auto ids = store::sent_drafts_left(store);
  if (!ids) return;
  for (std::int64_t id : *ids) {
    if (!store::delete_draft(store, id)) continue;
    remove_draft_files(s.host.data_dir, id);
    (void)store::clear_draft_team_base(store, id);
    release_send(s, id);
  }
}

Result<std::vector<std::string>> reply_goes_to(const Store& store, std::int64_t account_id, std::int64_t message_id) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto message = store::message_detail(store, message_id);
  if (!message) return fail(message.error());
  std::vector<std::string> out;
  for (const Addr& a : compose::reply_recipients(*message, compose::own_addresses(*account), false).to) {
    out.push_back(a.address);
  }
  return out;
}

Result<void> note_new_draft_team(const Store& store, const Draft& draft, std::int64_t account_id,
                                 const NoteTeamDraft& note) {
  if (auto cleared = store::clear_draft_team_base(store, draft.id); !cleared) return fail(cleared.error());
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  if (!account->prefs.team_shared || !draft.parent_message_id) return {};
  auto thread = store::message_thread(store, *draft.parent_message_id);
  if (!thread) return fail(thread.error());
  if (!*thread) return {};
  return note(draft.id, *account, **thread);
}

}  // namespace velmio::drafts
