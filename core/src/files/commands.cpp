// The handlers of message sources, attachment previews and the files saved for the user: the
// original message as text with its authentication facts, one attachment shown or saved, the
// original saved as an ".eml" file, and a saved file opened or shown through the shell's hook.
#include <string>

#include "classify/signals.h"
#include "files/commands.h"
#include "files/files.h"
#include "mailbox/mailbox.h"
#include "services/services.h"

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

const std::array<rd::Field<MessageSource>, 6>& record_fields(MessageSource*) {
  static const std::array f{
      field<&MessageSource::message_id>("message_id", P::Optional),
      field<&MessageSource::spf>("spf", P::Optional),
      field<&MessageSource::dkim>("dkim", P::Optional),
      field<&MessageSource::dmarc>("dmarc", P::Optional),
      field<&MessageSource::text>("text", P::Required),
      field<&MessageSource::cut_short>("cut_short", P::Required),
  };
  return f;
}

const std::array<rd::Field<FileUsed>, 1>& record_fields(FileUsed*) {
  static const std::array f{field<&FileUsed::ok>("ok", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::files::cmd {

Result<MessageSource> message_source(const Services& s, MessageArg a) {
  auto raw = mailbox::raw_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  spam::OriginalFacts facts = spam::facts_of_original(*raw);
  auto [text, cut_short] = files::text_prefix(*raw, files::kSourceShownBytes);
  return MessageSource{std::move(facts.message_id), std::move(facts.spf), std::move(facts.dkim),
                       std::move(facts.dmarc), std::move(text), cut_short};
}

Result<files::Saved> save_original(const Services& s, MessageArg a) {
  auto raw = mailbox::raw_message(s.store, s.mail, a.message_id);
  if (!raw) return fail(raw.error());
  return files::save_original(s.saved_files, *raw);
}

Result<files::Preview> attachment_preview(const Services& s, SaveAttachment a) {
  auto raw = mailbox::readable_message(s.store, s.mail, s.secrets, a.message_id);
  if (!raw) return fail(raw.error());
  return files::attachment_preview(*raw, a.part);
}

Result<files::Saved> save_attachment(const Services& s, SaveAttachment a) {
  auto raw = mailbox::readable_message(s.store, s.mail, s.secrets, a.message_id);
  if (!raw) return fail(raw.error());
  return files::save_attachment(s.saved_files, *raw, a.part);
}

Result<FileUsed> use_saved_file(const Services& s, SavedFile a) {
  if (!s.saved_files.contains(a.path)) return fail(CoreError::invalid("That file isn't one this app saved."));
  if (!s.host.file_opener) return fail(CoreError::invalid("This app can't open files."));
  if (a.open && !files::can_open(a.path))
    return fail(CoreError::invalid("This kind of file can run programs, so it can only be shown in its folder."));
  s.host.file_opener(a.path, a.open);
  return FileUsed{};
}

}  // namespace velmio::files::cmd
