// Files the app writes for the user: the one routine that saves bytes into the download folder,
// the registry of what it saved in this run, and the rules about those files (which kinds get a
// preview, which may be opened rather than only shown in their folder).
//
// A saved file never replaces or follows anything already in the folder: each candidate name is
// created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW), and a taken name moves on to the next one.
// No saved file is executable. Every saved file carries the freedesktop extended attributes that
// say where it came from, so a file manager can tell it was downloaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "services/saved_files.h"

namespace velmio::files {

// A message source is shown up to this many bytes.
inline constexpr std::size_t kSourceShownBytes = 1'000'000;
// A text attachment previews up to this many bytes.
inline constexpr std::size_t kTextPreviewBytes = 200'000;
// An attachment larger than this (15 MiB) gets no preview: its base64 crosses the bridge whole.
inline constexpr std::uint64_t kMaxPreviewBytes = 15'728'640;
// Numbered names tried after the plain one: "report (1).pdf" to "report (9999).pdf".
inline constexpr int kMaxNumberedNames = 9'999;
// Random prefixes tried once every numbered name is taken.
inline constexpr int kRandomNameTries = 16;
// A cleaned name's longest form in bytes: file systems take 255, and the longest name made from
// it adds the 9-byte random prefix (" (9999)" adds only 7).
inline constexpr std::size_t kMaxSavedNameBytes = 255 - 9;

// How an attachment previews: "image", "pdf" or "text", and the MIME type the preview uses.
struct PreviewKind {
  std::string kind;
  std::string mime;
  bool operator==(const PreviewKind&) const = default;
};

// The preview kind of an attachment: its extension (lower-cased) decides when it has one (pdf,
// png, jpg, jpeg, gif, webp, heic; txt, csv, log, md, ics, vcf, json as text); a name without an
// extension (no full stop, or nothing after the last one) is judged by its whole content type
// (application/pdf, image/png, image/jpeg, image/gif, text/plain; ASCII case ignored). None
// otherwise.
std::optional<PreviewKind> preview_kind(std::string_view name, std::string_view content_type);

// Whether the file may be opened in its default app: its extension, ASCII lower-cased, is one of
// the document and media kinds that cannot run programs. No extension: false.
bool can_open(const std::filesystem::path& path);

// The n-th candidate for a name: n = 0 is the name itself, 1 to kMaxNumberedNames the stem, a
// space, "(n)" and the extension ("report (2).pdf"; "notes (2)" without one).
std::string numbered_name(std::string_view name, int n);

// A path in the folder whose name is free right now (nothing there, not even a dangling link):
// the first free numbered name, else a random 8-hex-digit prefix, a hyphen and the name,
// unchecked. Only an answer for this moment: saving never relies on it (create_new_file below
// takes the name and the file in one step).
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name);

// A file just created, open for writing, and the name it got.
struct NewFile {
  int fd = -1;
  std::string name;
};

// Creates a new file (mode 0644 before the process mask) in the open folder `dir_fd` under the
// first numbered name nobody has taken, then under `random_prefix()`, "-" and the name, up to
// kRandomNameTries prefixes. Never replaces or follows an existing entry. Invalid "Could not
// save the file: " and the system's error text when no name could be created.
[[nodiscard]] Result<NewFile> create_new_file(int dir_fd, std::string_view name,
                                              const std::function<std::string()>& random_prefix);

// The message a saved file came from: written beside it as user.xdg.origin.email.* attributes.
struct FileOrigin {
  std::string from;        // the sender's address
  std::string subject;     // decoded
  std::string message_id;  // as written in the header, brackets included
};

// The origin of the raw message (its header section is read).
FileOrigin origin_of(std::string_view raw);

// Writes user.xdg.publisher "Velmio" and, with an origin, user.xdg.origin.email.from, .subject
// and .message-id on the open file. A file system without user attributes, or one refusing a
// value, is not an error: the file is saved all the same.
void mark_as_downloaded(int fd, const FileOrigin* origin);

// A file saved for the user: its path (valid UTF-8), the name it got in the folder, and whether it
// may be opened in its default app.
struct Saved {
  std::string path;
  std::string name;
  bool can_open = false;
  bool operator==(const Saved&) const = default;
};
const std::array<rd::Field<Saved>, 3>& record_fields(Saved*);
inline std::string_view record_name(Saved*) { return "Saved"; }
// {"path", "name", "can_open"}.
Json to_json(const Saved& s);

// Saves the bytes in the download folder of `files` (created with any missing parents) under the
// name cleaned (safe_file_name), cut to kMaxSavedNameBytes and made free, marks it, registers its
// path and answers what it saved. Invalid "Could not save the file: "
// and the system's error text when the folder cannot be made or the file cannot be written; a
// file half written is removed again and nothing is registered. `origin`: the message the bytes
// came from, if any.
[[nodiscard]] Result<Saved> save_to_downloads(SavedFiles& files, std::string_view name, std::string_view bytes,
                                              const FileOrigin* origin);

// An attachment's preview: kind "none" (no preview: too large or not a kind that previews),
// "text" (the text, cut to kTextPreviewBytes), or "image"/"pdf" (the MIME type and base64 data).
// The fields a kind does not have are absent, and left out of its JSON.
struct Preview {
  std::string kind;
  std::string name;
  std::optional<std::string> mime;  // image and pdf only
  std::optional<std::string> data;  // base64; image and pdf only
  std::optional<std::string> text;  // text only
  std::optional<bool> cut_short;    // text only
  bool operator==(const Preview&) const = default;
};
const std::array<rd::Field<Preview>, 6>& record_fields(Preview*);
inline std::string_view record_name(Preview*) { return "Preview"; }
// {"kind", "name"} and the fields its kind has.
Json to_json(const Preview& p);

// The preview of part `part` of the raw message. NotFound "That attachment is no longer there."
// when the message has no such part.
[[nodiscard]] Result<Preview> attachment_preview(std::string_view raw, std::uint32_t part);

// Saves part `part` of the raw message under its own name, marked with the message's origin.
// NotFound as attachment_preview; errors of save_to_downloads pass through.
[[nodiscard]] Result<Saved> save_attachment(SavedFiles& files, std::string_view raw, std::uint32_t part);

// Saves the raw message as "<subject>.eml" ("Email.eml" without a subject), marked with its origin.
// Errors of save_to_downloads pass through.
[[nodiscard]] Result<Saved> save_original(SavedFiles& files, std::string_view raw);

// The first `limit` bytes (or fewer) as UTF-8 text, an ill-formed or cut character read as
// U+FFFD, and whether the bytes were longer.
std::pair<std::string, bool> text_prefix(std::string_view bytes, std::size_t limit);

}  // namespace velmio::files
