// The outgoing message of a draft, from the store's settings, the draft's files, the answered
// message's thread and the account's own key.
#include "drafts/outgoing.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "base/fd.h"
#include "base/text.h"
#include "compose/body.h"
#include "compose/html.h"
#include "openpgp/keys.h"
#include "pgp/keys.h"
#include "services/services.h"
#include "store/messages.h"
#include "store/settings.h"

namespace velmio::drafts {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

CoreError attachment_missing(std::string_view name) {
  std::string message = "The attachment \"";
  message += name;
  message += "\" is no longer available. Remove it and add it again.";
  return CoreError::send("attachment_missing", std::move(message));
}

// The file of one attachment from the draft's folder; none when it can't be read. The files
// are written there as plain files, never links, and are read the same way.
std::optional<std::string> read_attachment(const std::filesystem::path& folder, const DraftAttachment& attachment) {
  const fd::Fd file(::open((folder / attachment.id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(attachment.size);
  if (fd::read_all(file.get(), bytes) != 0) return std::nullopt;
  return bytes;
}

// The Autocrypt value of the sender's address when the account's own key names it.
std::optional<std::string> autocrypt_for(const Services& s, const Account& account, std::string_view sender) {
  auto key = openpgp::pgp_own_key(s.secrets, account.id);
  if (!key || !*key) return std::nullopt;
  auto half = pgp::public_half(**key);
  if (!half) return std::nullopt;
  const std::string address = text::lower(sender);
  const auto emails = pgp::key_emails(*half);
  if (std::find(emails.begin(), emails.end(), address) == emails.end()) return std::nullopt;
  return pgp::autocrypt_value(address, **key);
}

// The threading headers of a reply to the stored parent message; none when the parent can't be
// read or has no Message-ID that may be written.
Result<std::optional<compose::Threading>> reply_threading(const Store& store, std::int64_t parent_id) {
  auto parent = store::message_detail(store, parent_id);
  if (!parent || !parent->rfc_id || !compose::writable_message_id(*parent->rfc_id)) {
    return std::optional<compose::Threading>();
  }
  auto ids = store::thread_rfc_ids(store, parent->account_id, parent->thread_id, parent->date);
  if (!ids) return fail(ids.error());
  return compose::threading(*ids, *parent->rfc_id);
}

}  // namespace

Result<parse::GPtr<GMimeObject>> message_content(const Services& s, const Draft& draft, const Account& account) {
  const Store& store = s.store;
  auto font = store::effective_setting(store, "font");
  if (!font) return fail(font.error());
  auto size = store::effective_setting(store, "font_size");
  if (!size) return fail(size.error());
  const std::string document =
      compose::html_document(compose::body_style(*font, *size), compose::email_spacing(compose::clean_html(draft.html)),
                             compose::clean_html(draft.quoted_html));

  compose::BodyParts parts;
  auto extracted = compose::extract_inline_images(document, compose::mail_domain(account.email));
  parts.html = std::move(extracted.html);
  parts.images = std::move(extracted.images);
  parts.text = compose::body_text(draft.text, draft.quoted_text);

  std::uint64_t total = 0;
  for (const DraftAttachment& a : draft.attachments) total = saturating_add(total, a.size);
  for (const compose::InlineImage& image : parts.images) total = saturating_add(total, image.bytes.size());
  if (total > compose::kMaxMessageBytes) {
    return fail(CoreError::send(
        "too_big", "This message is over 25 MB. Most mail providers refuse anything larger, so remove an attachment."));
  }

  const std::filesystem::path folder = draft_dir(s.host.data_dir, draft.id);
  for (const DraftAttachment& a : draft.attachments) {
    auto bytes = read_attachment(folder, a);
    if (!bytes) return fail(attachment_missing(a.name));
    parts.attachments.push_back({a.name, a.mime, std::move(*bytes)});
  }
  return compose::body_tree(parts);
}

Result<compose::Head> message_head(const Services& s, const Draft& draft, const Account& account,
                                   std::string_view message_id, std::int64_t date, bool keep_bcc) {
  auto from = compose::sender(account, draft.from_address);
  if (!from) return fail(from.error());
  compose::Head head;
  head.from = std::move(*from);
  head.message_id = message_id;
  head.date = date;
  head.subject = compose::subject_line(draft.subject);
  for (auto [list, boxes] : {std::pair{&draft.to, &head.to}, {&draft.cc, &head.cc}, {&draft.bcc, &head.bcc}}) {
    auto checked = compose::mailboxes(*list);
    if (!checked) return fail(checked.error());
    *boxes = std::move(*checked);
  }
  head.keep_bcc = keep_bcc;
  if (draft.mode != "new" && draft.mode != "forward" && draft.parent_message_id) {
    auto threading = reply_threading(s.store, *draft.parent_message_id);
    if (!threading) return fail(threading.error());
    head.threading = std::move(*threading);
  }
  head.autocrypt = autocrypt_for(s, account, head.from.address);
  return head;
}

Result<smtp::Message> build_message(const Services& s, const Draft& draft, const Account& account,
                                    std::string_view message_id, std::int64_t date, bool keep_bcc) {
  auto body = message_content(s, draft, account);
  if (!body) return fail(body.error());
  auto head = message_head(s, draft, account, message_id, date, keep_bcc);
  if (!head) return fail(head.error());
  return compose::finished_message(*head, body->get());
}

Result<Outgoing> outgoing_message(const Services& s, const Draft& draft, const Account& account, GMimeObject* root) {
  Outgoing out;
  out.rfc_id = compose::message_identifier(account.email);
  out.date = s.unix_now();
  auto head = message_head(s, draft, account, compose::bracketed(out.rfc_id), out.date, true);
  if (!head) return fail(head.error());
  auto kept = compose::finished_message(*head, root);
  if (!kept) return fail(kept.error());
  out.with_bcc = std::move(kept->data);
  head->keep_bcc = false;
  auto sent = compose::finished_message(*head, root);
  if (!sent) return fail(sent.error());
  out.smtp = std::move(*sent);
  return out;
}

}  // namespace velmio::drafts
