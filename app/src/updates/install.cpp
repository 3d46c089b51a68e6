/*
 * Carries a downloaded package from its bytes in memory to the version folder that `current`
 * names, and works out from a program's path which install it belongs to. Control passes from
 * verify_and_install through put_in_place and unpack to unpack_entries, and a failure travels back
 * the same way as a text reason. The order matters: signature and signed comment come before the
 * first write, the files are unpacked beside the existing versions, and the link moves only once
 * they are complete. No state is kept in memory between calls; earlier installs are known only
 * from the folders and the link.
 */
#include "updates/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

namespace velmio::updates {

namespace fs = std::filesystem;

namespace {

using Fail = tl::unexpected<std::string>;

Fail fail(std::string why) { return Fail(std::move(why)); }

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing also closes a writer that is still open, so whatever libarchive put off until the close
// is done before unpack removes the folder of a failed run.
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string random_suffix() {
  std::array<unsigned char, 8> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Eight bytes give 16 hex digits; the 17th place takes the NUL that sodium_bin2hex writes, which
  // pop_back then drops.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

// The entry's name relative to the version folder, or none when it may not be written: absolute,
// with a ".." part, or empty after "./" prefixes.
std::optional<std::string> safe_name(const char* raw) {
  if (raw == nullptr) return std::nullopt;
  std::string_view name(raw);
  if (name.starts_with('/')) return std::nullopt;
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  // "./" and "." both end here. The empty name stands for the top folder, which unpack_entries
  // skips; nullopt would make it refuse the whole package.
  if (name.empty() || name == ".") return std::string();
  std::string_view rest = name;
  while (true) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    // Whole parts are compared, so "a..b" passes and "a/../b" does not. An empty part comes from a
    // doubled slash, as in "a//b".
    if (part == ".." || part.empty()) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(name);
}

tl::expected<void, std::string> unpack_entries(std::string_view package, const fs::path& into,
                                               const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  if (!in || !out) return fail("the archive library did not start");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Our own checks below refuse these already; the library's guards stand behind them. (The
  // absolute-path guard cannot be used: the destination is named in full.)
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return fail("the package is not a compressed tar");
  }
  std::uint64_t bytes = 0;
  std::size_t entries = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning from libarchive is not ARCHIVE_OK either, so it ends the unpacking like an error.
    if (r != ARCHIVE_OK) return fail(std::string("the package does not read: ") + archive_error_string(in.get()));
    if (++entries > limits.max_entries) return fail("too many entries");
    const auto name = safe_name(archive_entry_pathname(entry));
    if (!name) return fail("an entry's name leaves the folder");
    const auto type = archive_entry_filetype(entry);
    // libarchive keeps a link's target apart from the entry's file type, so the type alone would
    // not rule out a hard link.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr) {
      return fail("an entry is neither a file nor a folder");
    }
    if (name->empty()) continue;  // the top folder itself
    if (type == AE_IFREG) {
      const auto size = archive_entry_size(entry);
      // Refuses by the declared size before the file is created. `bytes` never exceeds max_bytes,
      // so the subtraction can't wrap, while adding the size first could. With a limit of 100 and
      // 70 written, a size of 40 is over the 30 left.
      if (size < 0 || static_cast<std::uint64_t>(size) > limits.max_bytes - bytes) return fail("too many bytes");
    }
    // Any execute bit in the package makes the file 0755, otherwise it is 0644: 0700 becomes 0755
    // and 0640 becomes 0644. Set-user-id and similar bits are lost on the way.
    const bool executable = type == AE_IFDIR || (archive_entry_perm(entry) & 0111) != 0;
    archive_entry_set_perm(entry, executable ? 0755 : 0644);
    archive_entry_set_pathname(entry, (into / *name).c_str());
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return fail(std::string("an entry could not be written: ") + archive_error_string(out.get()));
    }
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t length = 0;
      la_int64_t offset = 0;
      while (true) {
        const int d = archive_read_data_block(in.get(), &block, &length, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return fail(std::string("the package does not read: ") + archive_error_string(in.get()));
        // Counts the data actually read, across all files; the declared size above is never added
        // to the total.
        if (length > limits.max_bytes - bytes) return fail("too many bytes");
        bytes += length;
        if (archive_write_data_block(out.get(), block, length, offset) != ARCHIVE_OK) {
          return fail(std::string("a file could not be written: ") + archive_error_string(out.get()));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return fail(std::string("a file could not be finished: ") + archive_error_string(out.get()));
    }
  }
  // Closed by hand because libarchive leaves some work, such as final folder modes, until now, and
  // the deleter could not report its failure.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail("the files could not be finished");
  struct stat st {};
  const auto program = into / "bin" / "velmio";
  // lstat looks at the entry itself, so a link by that name would not pass for the program.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("the package has no bin/velmio program");
  }
  return {};
}

}  // namespace

std::optional<fs::path> install_root(const fs::path& executable) {
  std::error_code ec;
  // Resolves links first, so a program started as <root>/current/bin/velmio is seen under
  // versions/<v>, and the folder names can be checked from the end of the path upwards.
  const auto exe = fs::weakly_canonical(executable, ec);
  if (ec || exe.filename() != "velmio" || exe.parent_path().filename() != "bin") return std::nullopt;
  const auto version = exe.parent_path().parent_path();
  const auto versions = version.parent_path();
  if (versions.filename() != "versions") return std::nullopt;
  const auto root = versions.parent_path();
  if (!fs::is_symlink(root / "current", ec)) return std::nullopt;
  const auto current = fs::canonical(root / "current", ec);
  // Once put_in_place has moved `current`, the older program still running gets none here. A
  // caller that needs the root after an update has to keep the one it got before.
  if (ec || current != version) return std::nullopt;
  return root;
}

fs::path lasting_program(const fs::path& executable) {
  const auto root = install_root(executable);
  return root ? *root / "current" / "bin" / "velmio" : executable;
}

tl::expected<void, std::string> unpack(std::string_view package, const fs::path& into, const UnpackLimits& limits) {
  std::error_code ec;
  // create_directory answers false without an error when the folder already exists, so both
  // results are tested. This return removes nothing, since the folder is not this call's own; the
  // parent must exist.
  if (!fs::create_directory(into, ec) || ec) return fail("the folder to unpack into could not be made");
  fs::permissions(into, fs::perms(0755), ec);
  auto done = unpack_entries(package, into, limits);
  // The clean-up has its own error code, so the reason in `done` is what the caller sees.
  if (!done) fs::remove_all(into, ec);
  return done;
}

tl::expected<void, std::string> put_in_place(const fs::path& root, std::string_view version_text,
                                             std::string_view package, const UnpackLimits& limits) {
  // The name is safe as a folder name only because it reads as a semantic version.
  if (!parse_semver(version_text)) return fail("the version is not a semantic version");
  std::error_code ec;
  const auto versions = root / "versions";
  const auto link = root / "current";
  const auto previous = fs::read_symlink(link, ec);
  if (ec) return fail("the install has no current link");
  const std::string previous_name = previous.filename().string();
  // Going on would delete the folder `current` points to, because the target of that name is
  // removed below.
  if (previous_name == version_text) return fail("that version is the running one");

  // Unpacked inside `versions`, so the later rename stays on one file system and the final name
  // never shows a half-written folder.
  const auto incoming = versions / (".incoming-" + random_suffix());
  if (auto unpacked = unpack(package, incoming, limits); !unpacked) return unpacked;

  const auto target = versions / std::string(version_text);
  // A folder of this name may remain from an earlier install, and a rename onto a folder with
  // content fails. A missing one is not an error for remove_all.
  fs::remove_all(target, ec);
  if (ec) {
    fs::remove_all(incoming, ec);
    return fail("an old folder of that version could not be removed");
  }
  fs::rename(incoming, target, ec);
  if (ec) {
    fs::remove_all(incoming, ec);
    return fail("the version folder could not be named");
  }
  // A new link renamed over the old one: `current` is never missing, not even for a moment.
  const auto new_link = root / (".current-" + random_suffix());
  // The link's target is relative to the root, so it still resolves when the whole install folder
  // is moved.
  fs::create_directory_symlink(fs::path("versions") / std::string(version_text), new_link, ec);
  if (!ec) fs::rename(new_link, link, ec);
  // Covers both steps: the link that was not created and the rename that failed. `current` still
  // names the previous version in either case, so the new folder can go.
  if (ec) {
    std::error_code ignored;
    fs::remove(new_link, ignored);
    fs::remove_all(target, ignored);
    return fail("the current link could not be switched");
  }
  // The previous version stays for a way back; older ones go. A failure here harms nothing.
  for (const auto& item : fs::directory_iterator(versions, ec)) {
    const auto name = item.path().filename().string();
    // Chosen by name, not by precedence: going back from 1.3.0 to 1.2.0 keeps both and removes a
    // 1.4.0. Names that are not versions are left alone.
    if (name == version_text || name == previous_name || !parse_semver(name)) continue;
    std::error_code ignored;
    fs::remove_all(item.path(), ignored);
  }
  return {};
}

tl::expected<void, std::string> verify_and_install(const Waiting& waiting, const InstallSetup& setup) {
  const auto comment = verify(setup.key, waiting.bytes, waiting.release.signature);
  if (!comment) return fail(comment.error());
  // A valid signature only shows that the key's holder signed these bytes. This ties them to the
  // offered version and platform, and stops an older signed package from replacing a newer program
  // unless its comment permits it.
  if (!comment_allows(*comment, waiting.release.version_text, setup.platform, setup.running)) {
    return fail("the package's trusted comment does not match the feed's entry");
  }
  if (!setup.root) return fail("this program does not run from a self-updating install");
  return put_in_place(*setup.root, waiting.release.version_text, waiting.bytes, setup.limits);
}

void exec_in_place(const fs::path& program, const std::vector<std::string>& arguments) {
  // The pointers borrow from `arguments`, which outlives the call. execv wants a null pointer at
  // the end and does not change the strings, hence the const_cast.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed, since on success it does not return.
  std::fprintf(stderr, "update: could not start %s: %s\n", program.c_str(), std::strerror(errno));
  std::fflush(stderr);
  // Ends at once, without running exit handlers or static destructors.
  std::_Exit(1);
}

}  // namespace velmio::updates
