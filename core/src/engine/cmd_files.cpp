// The handlers of message sources, attachment previews and the files saved for the user: the
// original message as text with its authentication facts, one attachment shown or saved, the
// original saved as an ".eml" file, and a saved file opened or shown through the shell's hook.
#include <string>

#include "classify/signals.h"
#include "engine/cmd_files.h"
#include "engine/mailbox.h"
#include "engine/services.h"
#include "files/files.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<SaveAttachment>, 2>& record_fields(SaveAttachment*) {
  // The length is deduced from the entries and must equal the 2 in the return type, so a third
  // field compiles only once the declared count is 3.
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

Result<Json> message_source(const Services& s, MessageArg a) {
  // The source and the saved original both start from raw_message, while the two attachment
  // handlers start from readable_message. Keep each pair on the same call, so that what is shown
  // is what gets saved.
  auto raw = raw_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  // The facts object is the base of the answer and the two text keys are added to it. The facts
  // come from the whole message, not from the shortened text.
  Json answer = spam::original_facts(*raw);
  // At most a prefix is shown, and cut_short tells the caller whether the text is incomplete.
  // save_original passes the whole message on instead.
  auto [text, cut_short] = files::text_prefix(*raw, files::kSourceShownBytes);
  answer["text"] = std::move(text);
  answer["cut_short"] = cut_short;
  return answer;
}

Result<Json> save_original(const Services& s, MessageArg a) {
  auto raw = raw_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  auto saved = files::save_original(s.saved_files, *raw);
  if (!saved) return fail(saved.error());
  return files::to_json(*saved);
}

Result<Json> attachment_preview(const Services& s, SaveAttachment a) {
  auto raw = readable_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  auto preview = files::attachment_preview(*raw, a.part);
  if (!preview) return fail(preview.error());
  return files::to_json(*preview);
}

Result<Json> save_attachment(const Services& s, SaveAttachment a) {
  auto raw = readable_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  auto saved = files::save_attachment(s.saved_files, *raw, a.part);
  if (!saved) return fail(saved.error());
  return files::to_json(*saved);
}

Result<Json> use_saved_file(const Services& s, SavedFile a) {
  // The lookup comes first, so a path this app did not save is refused before its kind is examined
  // or the shell is involved.
  if (!s.saved_files.contains(a.path)) return fail(CoreError::invalid("That file isn't one this app saved."));
  if (!s.host.file_opener) return fail(CoreError::invalid("This app can't open files."));
  // The kind matters only for opening. With open false the same file goes on to the hook, which
  // then just shows it in its folder.
  if (a.open && !files::can_open(a.path))
    return fail(CoreError::invalid("This kind of file can run programs, so it can only be shown in its folder."));
  // Nothing is read back from the hook, so ok means the request was handed to the shell.
  s.host.file_opener(a.path, a.open);
  return Json{{"ok", true}};
}

}  // namespace velmio::engine::cmd
