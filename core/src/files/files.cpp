#include "files/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>  // strerror_r
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <system_error>
#include <tuple>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/fd.h"
#include "base/text.h"
#include "classify/signals.h"
#include "crypto/crypto.h"
#include "files/file_names.h"
#include "parse/parse.h"

namespace velmio::files {

namespace fs = std::filesystem;

namespace {

using fd::error_text;
using fd::Fd;
using fd::write_all;

// Documents and media that a default app shows without running anything from them.
constexpr std::array<std::string_view, 42> kOpenAllowed = {
    "pdf",  "txt",  "text", "md",   "rtf",  "csv",  "tsv",  "log",  "docx", "xlsx", "pptx",
    "odt",  "ods",  "odp",  "pages", "numbers", "key", "epub", "jpg", "jpeg", "png", "gif",
    "heic", "heif", "webp", "tif",  "tiff", "bmp",  "avif", "mp3",  "m4a",  "aac",  "wav",
    "aif",  "aiff", "flac", "ogg",  "mp4",  "m4v",  "mov",  "avi",  "webm"};

struct KindRow {
  std::string_view key;  // an extension or a content type
  std::string_view kind;
  std::string_view mime;
};

constexpr KindRow kByExtension[] = {
    {"pdf", "pdf", "application/pdf"}, {"png", "image", "image/png"},   {"jpg", "image", "image/jpeg"},
    {"jpeg", "image", "image/jpeg"},   {"gif", "image", "image/gif"},   {"webp", "image", "image/webp"},
    {"heic", "image", "image/heic"},   {"txt", "text", "text/plain"},   {"csv", "text", "text/plain"},
    {"log", "text", "text/plain"},     {"md", "text", "text/plain"},    {"ics", "text", "text/plain"},
    {"vcf", "text", "text/plain"},     {"json", "text", "text/plain"},
};

constexpr KindRow kByContentType[] = {
    {"application/pdf", "pdf", "application/pdf"}, {"image/png", "image", "image/png"},
    {"image/jpeg", "image", "image/jpeg"},         {"image/gif", "image", "image/gif"},
    {"text/plain", "text", "text/plain"},
};

std::optional<PreviewKind> look_up(std::span<const KindRow> rows, std::string_view key) {
  for (const auto& row : rows)
    if (row.key == key) return PreviewKind{std::string(row.kind), std::string(row.mime)};
  return std::nullopt;
}

CoreError no_attachment() { return CoreError::not_found("That attachment is no longer there."); }

CoreError not_saved(const std::string& why) { return CoreError::invalid("Could not save the file: " + why); }

void set_attribute(int fd, const char* name, std::string_view value) {
  // Refusals (no user attributes on this file system, a value too large) are ignored.
  (void)::fsetxattr(fd, name, value.data(), value.size(), 0);
}

}  // namespace

std::optional<PreviewKind> preview_kind(std::string_view name, std::string_view content_type) {
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size())
    return look_up(kByExtension, ascii::lower(name.substr(dot + 1)));
  return look_up(kByContentType, ascii::lower(content_type));
}

bool can_open(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() < 2) return false;
  const std::string lowered = ascii::lower(std::string_view(extension).substr(1));
  return std::find(kOpenAllowed.begin(), kOpenAllowed.end(), lowered) != kOpenAllowed.end();
}

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const std::size_t split = extension_start(name);
  return std::string(name.substr(0, split)) + " (" + std::to_string(n) + ")" + std::string(name.substr(split));
}

fs::path unique_path(const fs::path& folder, std::string_view name) {
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    fs::path candidate = folder / numbered_name(name, n);
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(candidate, ignored))) return candidate;
  }
  return folder / (crypto::random_hex(4) + "-" + std::string(name));
}

Result<NewFile> create_new_file(int dir_fd, std::string_view name, const std::function<std::string()>& random_prefix) {
  // O_EXCL makes the check and the creation one step, and refuses any existing entry, a link
  // (dangling or not) included; O_NOFOLLOW says the same for a link in plain words.
  constexpr int kFlags = O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC;
  auto try_name = [&](std::string candidate) -> std::optional<Result<NewFile>> {
    const int fd = ::openat(dir_fd, candidate.c_str(), kFlags, 0644);
    if (fd >= 0) return Result<NewFile>(NewFile{fd, std::move(candidate)});
    if (errno == EEXIST) return std::nullopt;
    return Result<NewFile>(fail(not_saved(error_text(errno))));
  };
  for (int n = 0; n <= kMaxNumberedNames; ++n)
    if (auto made = try_name(numbered_name(name, n))) return std::move(*made);
  for (int i = 0; i < kRandomNameTries; ++i)
    if (auto made = try_name(random_prefix() + "-" + std::string(name))) return std::move(*made);
  return fail(not_saved(error_text(EEXIST)));
}

FileOrigin origin_of(std::string_view raw) {
  const ParsedHeaders headers = parse::parse_headers(raw);
  FileOrigin origin;
  if (headers.from) origin.from = headers.from->address;
  origin.subject = headers.subject;
  if (auto ids = spam::header_values(raw, "message-id"); !ids.empty()) origin.message_id = ids.front();
  return origin;
}

void mark_as_downloaded(int fd, const FileOrigin* origin) {
  set_attribute(fd, "user.xdg.publisher", "Velmio");
  if (origin == nullptr) return;
  set_attribute(fd, "user.xdg.origin.email.from", origin->from);
  set_attribute(fd, "user.xdg.origin.email.subject", origin->subject);
  set_attribute(fd, "user.xdg.origin.email.message-id", origin->message_id);
}

Result<Saved> save_to_downloads(SavedFiles& files, std::string_view name, std::string_view bytes, const FileOrigin* origin) {
  const fs::path& folder = files.folder();
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return fail(not_saved(made.message()));
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(not_saved(error_text(errno)));

  const std::string clean = fit_file_name(safe_file_name(name), kMaxSavedNameBytes);
  auto created = create_new_file(dir.get(), clean, [] { return crypto::random_hex(4); });
  if (!created) return fail(created.error());
  Fd file(created->fd);

  // No lock is held while writing; a failed write takes its partial file away again.
  int error = write_all(file.get(), bytes);
  if (error == 0) mark_as_downloaded(file.get(), origin);
  if (const int closed = file.close(); error == 0) error = closed;
  if (error != 0) {
    (void)::unlinkat(dir.get(), created->name.c_str(), 0);
    return fail(not_saved(error_text(error)));
  }

  const std::string path = parse::valid_utf8((folder / created->name).native());
  files.add(path);
  return Saved{path, created->name, can_open(created->name)};
}

const std::array<rd::Field<Saved>, 3>& record_fields(Saved*) {
  static const std::array f{
      rd::field<&Saved::path>("path", rd::Presence::Required),
      rd::field<&Saved::name>("name", rd::Presence::Required),
      rd::field<&Saved::can_open>("can_open", rd::Presence::Required),
  };
  return f;
}

const std::array<rd::Field<Preview>, 6>& record_fields(Preview*) {
  using rd::Emit;
  using rd::field;
  constexpr auto maybe = rd::Presence::OptionalDefaulted;
  static const std::array f{
      field<&Preview::kind>("kind", rd::Presence::Required),
      field<&Preview::name>("name", rd::Presence::Required),
      field<&Preview::mime, Emit::WhenSet>("mime", maybe),
      field<&Preview::data, Emit::WhenSet>("data", maybe),
      field<&Preview::text, Emit::WhenSet>("text", maybe),
      field<&Preview::cut_short, Emit::WhenSet>("cut_short", maybe),
  };
  return f;
}

Json to_json(const Saved& s) { return rd::write<Json>(s); }

Json to_json(const Preview& p) { return rd::write<Json>(p); }

Result<Preview> attachment_preview(std::string_view raw, std::uint32_t part_index) {
  auto part = parse::attachment_part(raw, part_index);
  if (!part) return fail(no_attachment());
  const auto kind = preview_kind(part->name, part->mime);
  Preview preview;
  preview.name = part->name;
  if (!kind || part->bytes.size() > kMaxPreviewBytes) {
    preview.kind = "none";
    return preview;
  }
  preview.kind = kind->kind;
  const std::string_view bytes(reinterpret_cast<const char*>(part->bytes.data()), part->bytes.size());
  if (kind->kind == "text") {
    auto [text, cut_short] = text_prefix(bytes, kTextPreviewBytes);
    preview.text = std::move(text);
    preview.cut_short = cut_short;
  } else {
    preview.mime = kind->mime;
    preview.data = base64::encode(bytes);
  }
  return preview;
}

Result<Saved> save_attachment(SavedFiles& files, std::string_view raw, std::uint32_t part_index) {
  auto part = parse::attachment_part(raw, part_index);
  if (!part) return fail(no_attachment());
  const FileOrigin origin = origin_of(raw);
  const std::string_view bytes(reinterpret_cast<const char*>(part->bytes.data()), part->bytes.size());
  return save_to_downloads(files, part->name, bytes, &origin);
}

Result<Saved> save_original(SavedFiles& files, std::string_view raw) {
  const FileOrigin origin = origin_of(raw);
  // Slashes would read as folders; the cleaning after this would keep only the last piece.
  std::string name(text::trim(origin.subject));
  for (char& c : name)
    if (c == '/' || c == '\\') c = '-';
  if (name.empty()) name = "Email";
  return save_to_downloads(files, name + ".eml", raw, &origin);
}

std::pair<std::string, bool> text_prefix(std::string_view bytes, std::size_t limit) {
  return {parse::valid_utf8(bytes.substr(0, limit)), bytes.size() > limit};
}

}  // namespace velmio::files
