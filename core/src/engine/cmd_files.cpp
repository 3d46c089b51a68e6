// The handlers of message sources, attachment previews and the files saved for the user: the
// original message as text with its authentication facts, one attachment shown or saved, the
// original saved as an ".eml" file, and a saved file opened or shown through the shell's hook.
#include <string>

#include "base/base64.h"
#include "base/text.h"
#include "classify/signals.h"
#include "engine/cmd_files.h"
#include "engine/files.h"
#include "engine/mailbox.h"
#include "parse/parse.h"
#include "engine/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<SaveAttachment>, 2>& record_fields(SaveAttachment*) {
  static const std::array f{
      field<&SaveAttachment::message_id>("message_id", P::Required),
      field<&SaveAttachment::part>("part", P::Required),
  };
  return f;
}

const std::array<rd::Field<SavedFile>, 2>& record_fields(SavedFile*) {
  static const std::array f{
      field<&SavedFile::path>("path", P::Required),
      field<&SavedFile::open>("open", P::Required),
  };
  return f;
}

}  // namespace velmio

namespace velmio::engine::cmd {

namespace {

CoreError no_attachment() { return CoreError::not_found("That attachment is no longer there."); }

}  // namespace

Result<Json> message_source(const Services& s, MessageArg a) {
  auto raw = raw_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  Json answer = spam::original_facts(*raw);
  auto [text, cut_short] = text_prefix(*raw, kSourceShownBytes);
  answer["text"] = std::move(text);
  answer["cut_short"] = cut_short;
  return answer;
}

Result<Json> save_original(const Services& s, MessageArg a) {
  auto raw = raw_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  const FileOrigin origin = origin_of(*raw);
  // Slashes would read as folders; the cleaning after this would keep only the last piece.
  std::string name(text::trim(origin.subject));
  for (char& c : name)
    if (c == '/' || c == '\\') c = '-';
  if (name.empty()) name = "Email";
  return save_to_downloads(s.saved_files, name + ".eml", *raw, &origin);
}

Result<Json> attachment_preview(const Services& s, SaveAttachment a) {
  auto raw = readable_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  auto part = parse::attachment_part(*raw, a.part);
  if (!part) return fail(no_attachment());
  const auto kind = preview_kind(part->name, part->mime);
  if (!kind || part->bytes.size() > kMaxPreviewBytes) return Json{{"kind", "none"}, {"name", part->name}};
  const std::string_view bytes(reinterpret_cast<const char*>(part->bytes.data()), part->bytes.size());
  if (kind->kind == "text") {
    auto [text, cut_short] = text_prefix(bytes, kTextPreviewBytes);
    return Json{{"kind", "text"}, {"name", part->name}, {"text", std::move(text)}, {"cut_short", cut_short}};
  }
  return Json{{"kind", kind->kind}, {"name", part->name}, {"mime", kind->mime}, {"data", base64::encode(bytes)}};
}

Result<Json> save_attachment(const Services& s, SaveAttachment a) {
  auto raw = readable_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  auto part = parse::attachment_part(*raw, a.part);
  if (!part) return fail(no_attachment());
  const FileOrigin origin = origin_of(*raw);
  const std::string_view bytes(reinterpret_cast<const char*>(part->bytes.data()), part->bytes.size());
  return save_to_downloads(s.saved_files, part->name, bytes, &origin);
}

Result<Json> use_saved_file(const Services& s, SavedFile a) {
  if (!s.saved_files.contains(a.path)) return fail(CoreError::invalid("That file isn't one this app saved."));
  if (!s.host.file_opener) return fail(CoreError::invalid("This app can't open files."));
  if (a.open && !can_open(a.path))
    return fail(CoreError::invalid("This kind of file can run programs, so it can only be shown in its folder."));
  s.host.file_opener(a.path, a.open);
  return Json{{"ok", true}};
}

}  // namespace velmio::engine::cmd
