// Opening the store file: its state, its key, encryption of a plain file in place, and setting an
// unreadable file aside.
//
// Design note on the key. The key is 32 random bytes kept as 64 hex digits under "store-key" in
// the secret store and applied raw: the text handed to SQLCipher is x'<64 hex>', which SQLCipher
// takes as the page key itself (no key derivation). It never enters SQL text: the key call takes
// it for a connection, and the attach of the encrypted copy binds it as a parameter. Every buffer
// that held it is wiped after use, and no error, log line or Opening reason carries it.
//
// Nothing here deletes user data: a file that cannot be opened is moved to a new name, and an
// encryption that cannot be proven equal to the plain file leaves the plain file in use.
#include "store/store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include <openssl/crypto.h>
#include <sqlite3.h>

#include "secrets/secrets.h"
#include "base/hex.h"

namespace velmio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeyWrong = "The store's key is wrong.";
constexpr std::string_view kStillInUse = "The mail database is still in use.";
constexpr std::string_view kKeyringMessage =
    "Velmio couldn't read its key from the system keyring, so the mail saved on this computer can't be opened "
    "right now. Nothing has been deleted. Quit Velmio and open it again, and choose Allow if your computer asks "
    "about the system keyring.";

// A text that is wiped when it goes away (key material).
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(Secret&& o) noexcept : text_(std::move(o.text_)) { o.wipe(); }
  Secret& operator=(Secret&& o) noexcept {
    wipe();
    text_ = std::move(o.text_);
    o.wipe();
    return *this;
  }
  ~Secret() { wipe(); }
  const std::string& get() const { return text_; }

 private:
  void wipe() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
  }
  std::string text_;
};

// The raw-key form SQLCipher takes as the page key itself.
Secret raw_key_text(std::string_view key) {
  std::string s;
  s.reserve(key.size() + 3);
  s += "x'";
  s += key;
  s += '\'';
  return Secret(std::move(s));
}

std::string errno_text(int err) { return std::generic_category().message(err); }

Result<Secret> new_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::invalid("Could not make a key for the mail database: " + errno_text(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out = hex::encode(bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return Secret(std::move(out));
}

// Creates the missing folders of `dir` owner-only: the folder holds the mail database.
Result<void> make_folder(const fs::path& dir) {
  if (dir.empty()) return {};
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return fail(CoreError::invalid("Cannot create mail folder: " + errno_text(errno)));
  }
  return {};
}

// Creates the database file owner-only before the library opens it, so it is never readable by
// others even for a moment, and sets 0600 on an existing one. Failures are left to the open.
void prepare_file_mode(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  (void)::chmod(path.c_str(), 0600);
}

bool is_key_wrong(const CoreError& e) { return e.kind() == CoreError::Kind::Invalid && e.text() == kKeyWrong; }


bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

namespace store {

fs::path beside(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

bool is_valid_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<void> unlock(db::Connection& conn, std::string_view key) {
  {
    const Secret raw = raw_key_text(key);
    if (auto r = conn.key(raw.get()); !r) return r;
  }
  auto st = conn.prepare_uncached("PRAGMA cipher_version");
  if (!st) return fail(st.error());
  auto version = st->maybe_one([](db::Row& r) { return r.opt_text(0); });
  if (!version) return fail(version.error());
  if (!*version || !**version || (**version)->empty()) return fail(CoreError::invalid("This build can't encrypt the store."));
  if (auto r = conn.busy_timeout_ms(db::kBusyTimeoutMs); !r) return r;
  auto count = conn.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master");
  if (!count) {
    const DbError* e = count.error().source();
    if (e != nullptr && e->code == SQLITE_NOTADB) return fail(CoreError::invalid(std::string(kKeyWrong)));
    return fail(count.error());
  }
  return {};
}

Result<std::map<std::string, std::int64_t>> table_counts(db::Connection& conn) {
  auto st = conn.prepare_uncached("SELECT name FROM sqlite_schema WHERE type = 'table' AND rootpage > 0");
  if (!st) return fail(st.error());
  auto names = st->all([](db::Row& r) { return r.text(0); });
  if (!names) return fail(names.error());
  std::map<std::string, std::int64_t> out;
  for (const auto& name : *names) {
    std::string quoted;
    for (char c : name) {
      quoted += c;
      if (c == '"') quoted += '"';
    }
    auto n = conn.scalar<std::int64_t>("SELECT COUNT(*) FROM \"" + quoted + "\"");
    if (!n) return fail(n.error());
    out[name] = *n;
  }
  return out;
}

Result<std::set<std::pair<std::string, std::string>>> schema_objects(db::Connection& conn) {
  auto st = conn.prepare_uncached("SELECT type, name FROM sqlite_schema");
  if (!st) return fail(st.error());
  auto rows = st->all([](db::Row& r) { return std::pair(r.text(0), r.text(1)); });
  if (!rows) return fail(rows.error());
  return std::set<std::pair<std::string, std::string>>(rows->begin(), rows->end());
}

Result<void> remove_if_there(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(CoreError::invalid(errno_text(errno)));
}

Result<void> remove_with_side_files(const fs::path& path) {
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    if (auto r = remove_if_there(beside(path, suffix)); !r) return fail(CoreError::invalid("Could not tidy up: " + r.error().text()));
  }
  return {};
}

}  // namespace store

namespace {

bool log_without_file(const fs::path& path) {
  struct stat main {};
  struct stat wal {};
  return ::stat(path.c_str(), &main) == 0 && main.st_size == 0 &&
         ::stat(store::beside(path, "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
}

}  // namespace

Result<FileState> Store::file_state(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileState::Missing;
  if (st.st_size > 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(CoreError::invalid("Cannot read the mail database: " + errno_text(errno)));
    unsigned char head[16];
    ssize_t n = 0;
    do {
      n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (n < 0) return fail(CoreError::invalid("Cannot read the mail database: " + errno_text(err)));
    static const char kHeader[16] = "SQLite format 3";  // with its final zero byte
    if (n == 16 && std::memcmp(head, kHeader, 16) == 0) return FileState::Plain;
    return FileState::Encrypted;
  }
  // An empty main file with a non-empty log is damaged: whatever the log holds has no file to
  // belong to. Opening it would make the library delete the log, so it is not probed; it is
  // reported as an unreadable file and so set aside whole.
  if (log_without_file(path)) return FileState::Encrypted;
  return FileState::Missing;
}

namespace {

// How a program holds its turn at opening a file.
enum class Share {
  Alone,   // it may make or change the file or its key: one program at a time
  Shared,  // it only reads them: any number at once, never beside one that holds it alone
};

// The file whose opening turn this thread holds, and how (open_protected holds it across the
// openings it calls), so those calls do not wait for themselves.
struct HeldOpening {
  const fs::path* path = nullptr;
  Share share = Share::Alone;
};
thread_local HeldOpening held_opening;

// This thread's turn at opening a file: programs that may make or change the file take turns one
// at a time, so that one makes the file, its key and its schema and the others find them made
// (and wait on a lock file, which wakes them at once, rather than on the database's own locks).
// Programs that only read an already made file share the turn.
class OpeningTurn {
 public:
  OpeningTurn() = default;
  OpeningTurn(const OpeningTurn&) = delete;
  OpeningTurn& operator=(const OpeningTurn&) = delete;
  ~OpeningTurn() {
    if (mine_) held_opening = outer_;
  }
  static Result<std::unique_ptr<OpeningTurn>> take(const fs::path& path, Share share) {
    auto turn = std::make_unique<OpeningTurn>();
    if (held_opening.path != nullptr && *held_opening.path == path) {
      // Waiting for the turn alone while this thread shares it would wait for ever.
      if (share == Share::Alone && held_opening.share == Share::Shared)
        return fail(CoreError::invalid("The mail database's opening turn is already shared by this thread."));
      return turn;
    }
    if (auto r = make_folder(path.parent_path()); !r) return fail(r.error());
    // Every program passes through the queue on its way to the turn, and one that wants the turn
    // alone stays in it until it has it: programs sharing the turn, arriving one after another,
    // would otherwise keep it from one that has to migrate the file or make its key for ever.
    auto queue = FileLock::wait(store::beside(path, store::kOpeningQueue));
    if (!queue) return fail(queue.error());
    const fs::path lock_path = store::beside(path, store::kOpeningLock);
    auto lock = share == Share::Alone ? FileLock::wait(lock_path) : FileLock::wait_shared(lock_path);
    if (!lock) return fail(lock.error());
    turn->lock_.emplace(std::move(*lock));
    turn->outer_ = std::exchange(held_opening, HeldOpening{&path, share});
    turn->mine_ = true;
    return turn;
  }

 private:
  std::optional<FileLock> lock_;
  HeldOpening outer_;
  bool mine_ = false;
};

}  // namespace

// The key stays in memory, wiped when the store goes, so readers can be opened when first needed.
struct Store::ReaderSource {
  fs::path path;
  std::optional<Secret> key;  // none for a plain file
};

std::shared_ptr<const Store::ReaderSource> Store::readers_of(const fs::path& path,
                                                             std::optional<std::string_view> key) {
  auto source = std::make_shared<ReaderSource>();
  source->path = path;
  if (key) source->key.emplace(std::string(*key));
  return source;
}

std::optional<db::Connection> Store::open_reader(const ReaderSource& source) {
  auto conn = db::Connection::open(source.path.string(), db::OpenMode::ReadOnly);
  if (!conn) return std::nullopt;
  if (source.key && !store::unlock(*conn, source.key->get())) return std::nullopt;
  if (!conn->exec("PRAGMA cache_size = " + std::to_string(-db::kReaderCacheKiB))) return std::nullopt;
  return std::move(*conn);
}

std::optional<db::Connection> Store::open_folding(const ReaderSource& source) {
  auto conn = db::Connection::open(source.path.string(), db::OpenMode::ReadWrite);
  if (!conn) return std::nullopt;
  if (source.key && !store::unlock(*conn, source.key->get())) return std::nullopt;
  // A fold waits for the disk before and after it copies, as the writer's own did.
  if (!conn->exec("PRAGMA synchronous = FULL")) return std::nullopt;
  return std::move(*conn);
}

Result<Store> Store::open_with_key(const fs::path& path, std::string_view key) {
  if (!store::is_valid_key(key)) return fail(CoreError::invalid("The store's key isn't valid."));
  auto turn = OpeningTurn::take(path, Share::Alone);
  if (!turn) return fail(turn.error());
  if (auto r = make_folder(path.parent_path()); !r) return fail(r.error());
  prepare_file_mode(path);
  auto writer = db::Connection::open(path.string(), db::OpenMode::ReadWriteCreate, /*private_mutex=*/false);
  if (!writer) return fail(writer.error());
  if (auto r = store::unlock(*writer, key); !r) return fail(r.error());
  auto store = init(std::move(*writer));
  if (!store) return fail(store.error());
  store->add_readers(readers_of(path, key));
  return store;
}

Result<Store> Store::open(const fs::path& path) {
  auto turn = OpeningTurn::take(path, Share::Alone);
  if (!turn) return fail(turn.error());
  if (auto r = make_folder(path.parent_path()); !r) return fail(r.error());
  prepare_file_mode(path);
  auto writer = db::Connection::open(path.string(), db::OpenMode::ReadWriteCreate, /*private_mutex=*/false);
  if (!writer) return fail(writer.error());
  auto store = init(std::move(*writer));
  if (!store) return fail(store.error());
  store->add_readers(readers_of(path, std::nullopt));
  return store;
}

Result<Store> Store::open_in_memory() {
  auto writer = db::Connection::open(":memory:", db::OpenMode::ReadWriteCreate, /*private_mutex=*/false);
  if (!writer) return fail(writer.error());
  return init(std::move(*writer));
}

namespace {

// Empty unless a test forces a failure branch of the encryption (set before any opening).
store::EncryptHooks encrypt_hooks;

void call_hook(const std::function<void(const fs::path&)>& hook, const fs::path& copy) {
  if (hook) hook(copy);
}

// Enough of the plain file's metadata to notice a later write to it. The log alone can't show
// every write: a writer that commits and closes its connection folds its log into the file and
// deletes the log.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Makes the encrypted copy of a plain database and proves it holds the same schema and rows.
// Returns the plain file's stamp as it was when its rows were read.
Result<std::optional<FileStamp>> export_encrypted(const fs::path& path, const fs::path& copy, std::string_view key) {
  std::int64_t version = 0;
  std::optional<FileStamp> stamp;
  std::map<std::string, std::int64_t> counts;
  std::set<std::pair<std::string, std::string>> objects;
  {
    auto plain = db::Connection::open(path.string(), db::OpenMode::ReadWrite);
    if (!plain) return fail(plain.error());
    // Another program on the file is a reason to keep it plain for now, not to wait long for it.
    if (auto r = plain->busy_timeout_ms(5000); !r) return fail(r.error());
    // A checkpoint that cannot finish means another connection holds the database: a copy made
    // now could miss its writes.
    auto busy = plain->scalar<std::int64_t>("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!busy) return fail(busy.error());
    if (*busy != 0) return fail(CoreError::invalid(std::string(kStillInUse)));
    // After the checkpoint, which is the last write to the plain file made here.
    stamp = stamp_of(path);
    auto v = plain->scalar<std::int64_t>("PRAGMA user_version");
    if (!v) return fail(v.error());
    version = *v;
    auto c = store::table_counts(*plain);
    if (!c) return fail(c.error());
    counts = std::move(*c);
    auto o = store::schema_objects(*plain);
    if (!o) return fail(o.error());
    objects = std::move(*o);

    call_hook(encrypt_hooks.before_copy_made, copy);
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(CoreError::invalid("Could not make the encrypted copy: " + errno_text(errno)));
    ::close(fd);

    {
      auto attach = plain->prepare_uncached("ATTACH DATABASE ?1 AS enc KEY ?2");
      if (!attach) return fail(attach.error());
      const Secret raw = raw_key_text(key);
      // Bound without a copy inside the library, so the only copy is the one wiped here.
      sqlite3_bind_text(attach->raw(), 1, copy.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(attach->raw(), 2, raw.get().data(), static_cast<int>(raw.get().size()), SQLITE_STATIC);
      auto ran = attach->run();
      sqlite3_clear_bindings(attach->raw());
      if (!ran) return fail(ran.error());
    }
    if (auto r = plain->exec("SELECT sqlcipher_export('enc')"); !r) return fail(r.error());
    // user_version is a number we just read, not outside text.
    if (auto r = plain->exec("PRAGMA enc.user_version = " + std::to_string(version)); !r) return fail(r.error());
    if (auto r = plain->exec("DETACH DATABASE enc"); !r) return fail(r.error());
  }

  call_hook(encrypt_hooks.before_copy_checked, copy);
  auto enc = db::Connection::open(copy.string(), db::OpenMode::ReadWrite);
  if (!enc) return fail(enc.error());
  if (auto r = store::unlock(*enc, key); !r) return fail(r.error());
  const CoreError mismatch = CoreError::invalid("The encrypted copy didn't match the mail database.");
  auto st = enc->prepare_uncached("PRAGMA quick_check");
  if (!st) return fail(st.error());
  auto check = st->all([](db::Row& r) { return r.text(0); });
  if (!check) return fail(check.error());
  if (*check != std::vector<std::string>{"ok"}) return fail(mismatch);
  auto v = enc->scalar<std::int64_t>("PRAGMA user_version");
  if (!v) return fail(v.error());
  if (*v != version) return fail(mismatch);
  auto c = store::table_counts(*enc);
  if (!c) return fail(c.error());
  if (*c != counts) return fail(mismatch);
  auto o = store::schema_objects(*enc);
  if (!o) return fail(o.error());
  if (*o != objects) return fail(mismatch);
  return stamp;
}

Result<void> fsync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::invalid(errno_text(errno)));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(CoreError::invalid(errno_text(err)));
  return {};
}

Result<void> swap_in(const fs::path& path, const fs::path& copy) {
  if (auto r = store::remove_if_there(store::beside(path, "-wal")); !r) return r;
  if (auto r = store::remove_if_there(store::beside(path, "-shm")); !r) return r;
  if (auto r = fsync_path(copy, O_RDWR); !r) return r;
  if (::rename(copy.c_str(), path.c_str()) != 0) return fail(CoreError::invalid(errno_text(errno)));
  (void)fsync_path(path.parent_path().empty() ? fs::path(".") : path.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

}  // namespace

Result<void> Store::encrypt_file(const fs::path& path, std::string_view key) {
  if (!store::is_valid_key(key)) return fail(CoreError::invalid("The store's key isn't valid."));
  auto state = file_state(path);
  if (!state) return fail(state.error());
  if (*state != FileState::Plain) return fail(CoreError::invalid("Only an unencrypted mail database can be encrypted."));
  const fs::path copy = store::beside(path, ".encrypting");
  if (auto r = store::remove_with_side_files(copy); !r) return r;
  if (!is_utf8(copy.native())) return fail(CoreError::invalid("The mail folder's name can't be used."));

  auto stamp = export_encrypted(path, copy, key);
  if (!stamp) {
    (void)store::remove_with_side_files(copy);
    return fail(stamp.error());
  }
  call_hook(encrypt_hooks.before_swap_checks, copy);
  // Someone wrote to the database after its rows were read: the swap would lose that write. A
  // writer still connected shows in the log; one that has left shows in the file itself.
  struct stat wal {};
  const bool log_grew = ::stat(store::beside(path, "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
  if (log_grew || stamp_of(path) != *stamp) {
    (void)store::remove_with_side_files(copy);
    return fail(CoreError::invalid(std::string(kStillInUse)));
  }
  if (auto r = swap_in(path, copy); !r) {
    (void)store::remove_with_side_files(copy);
    return fail(CoreError::invalid("Could not swap in the encrypted database: " + r.error().text()));
  }
  return {};
}

void store::set_encrypt_hooks_for_testing(EncryptHooks hooks) { encrypt_hooks = std::move(hooks); }

Result<fs::path> Store::move_aside(const fs::path& path) {
  const std::time_t now = std::time(nullptr);
  const fs::path aside = store::beside(path, ".unreadable-" + std::to_string(now > 0 ? now : 0));
  const auto failed = [](int err) {
    return fail(CoreError::invalid("Could not move the old mail database aside: " + errno_text(err)));
  };
  if (::rename(path.c_str(), aside.c_str()) != 0) return failed(errno);
  const fs::path wal = store::beside(path, "-wal");
  struct stat st {};
  if (::lstat(wal.c_str(), &st) == 0 && ::rename(wal.c_str(), store::beside(aside, "-wal").c_str()) != 0)
    return failed(errno);
  if (::unlink(store::beside(path, "-shm").c_str()) != 0 && errno != ENOENT) return failed(errno);
  return aside;
}

Result<Opened> Store::start_fresh(const fs::path& path, std::string_view key) {
  auto turn = OpeningTurn::take(path, Share::Alone);
  if (!turn) return fail(turn.error());
  auto aside = move_aside(path);
  if (!aside) return fail(aside.error());
  auto store = open_with_key(path, key);
  if (!store) return fail(store.error());
  return Opened{std::move(*store), Opening{Opening::StartedFresh{*aside}}};
}

namespace {

// The key as the secret store gave it, or a new one, and what became of saving it.
struct KeyAnswer {
  enum class Kind { ReadFailed, Stored, NewSaved, NewUnsaved } kind;
  Secret key;                       // Stored, NewSaved
  std::optional<CoreError> error;  // ReadFailed, NewUnsaved
};

// Keeps a damaged key text under a fresh name before it is replaced: it may still be the key of
// an encrypted file that someone can recover by hand.
Result<void> back_up_damaged_key(SecretStore& secrets, const std::string& damaged) {
  const std::string base = "store-key-damaged-" + std::to_string(std::time(nullptr));
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    auto existing = secrets.get(name);
    if (!existing) return fail(existing.error());
    if (*existing) continue;  // a backup already lives there: never overwrite it
    if (auto r = secrets.set(name, damaged); !r) return r;
    std::fprintf(stderr, "mail database key in the secret store was damaged; its old text is kept as \"%s\"\n",
                 name.c_str());
    return {};
  }
  return fail(CoreError::invalid("Too many saved copies of a damaged key."));
}

// The key as the secret store holds it, whole or damaged; none when nothing is stored. The copy
// the secret store handed over is wiped.
Result<std::optional<Secret>> stored_key(SecretStore& secrets) {
  auto got = secrets.get(store::kKeySecret);
  if (!got) return fail(got.error());
  if (!got->has_value()) return std::optional<Secret>();
  std::optional<Secret> key(std::in_place, **got);
  OPENSSL_cleanse((*got)->data(), (*got)->size());
  return key;
}

KeyAnswer fetch_key(SecretStore& secrets) {
  auto stored = stored_key(secrets);
  if (!stored) return {KeyAnswer::Kind::ReadFailed, {}, stored.error()};
  if (*stored && store::is_valid_key((*stored)->get())) return {KeyAnswer::Kind::Stored, std::move(**stored), {}};
  if (*stored) {
    if (auto r = back_up_damaged_key(secrets, (*stored)->get()); !r)
      return {KeyAnswer::Kind::NewUnsaved, {}, r.error()};
  }
  auto fresh = new_key();
  if (!fresh) return {KeyAnswer::Kind::NewUnsaved, {}, fresh.error()};
  if (auto r = secrets.set(store::kKeySecret, fresh->get()); !r) return {KeyAnswer::Kind::NewUnsaved, {}, r.error()};
  return {KeyAnswer::Kind::NewSaved, std::move(*fresh), {}};
}

Result<Opened> opened(Result<Store> store, Opening opening) {
  if (!store) return fail(store.error());
  return Opened{std::move(*store), std::move(opening)};
}

Opening unprotected(const CoreError& why) { return Opening{Opening::Unprotected{why.message()}}; }

}  // namespace

std::optional<Store> Store::open_as_it_is(const fs::path& path, SecretStore& secrets) {
  auto state = file_state(path);
  if (!state || *state != FileState::Encrypted || log_without_file(path)) return std::nullopt;
  // Only a stored key that is whole: a missing or damaged one is replaced, which is a change.
  auto stored = stored_key(secrets);
  if (!stored || !*stored || !store::is_valid_key((*stored)->get())) return std::nullopt;
  const Secret& key = **stored;
  prepare_file_mode(path);
  auto writer = db::Connection::open(path.string(), db::OpenMode::ReadWrite, /*private_mutex=*/false);
  if (!writer) return std::nullopt;
  if (auto r = store::unlock(*writer, key.get()); !r) return std::nullopt;
  auto store = init_if_current(std::move(*writer));
  if (!store || !*store) return std::nullopt;
  (*store)->add_readers(readers_of(path, key.get()));
  return std::move(**store);
}

Result<Opened> Store::open_protected(const fs::path& path, SecretStore& secrets) {
  // Most openings find the file encrypted, its key stored and its schema current. Those only read
  // the file and the secret store, so programs starting at once share their turn for it.
  {
    auto turn = OpeningTurn::take(path, Share::Shared);
    if (!turn) return fail(turn.error());
    if (auto store = open_as_it_is(path, secrets)) return Opened{std::move(*store), Opening{Opening::AsItWas{}}};
  }
  // Anything else may make or change the file or the key: programs take turns one at a time, so
  // that one of them makes the key and the file, and the others read that key (asking the secret
  // store again under the lock) and find the file made and migrated. What the shared look found
  // is not trusted here: the program before may have changed it since.
  auto turn = OpeningTurn::take(path, Share::Alone);
  if (!turn) return fail(turn.error());
  auto state = file_state(path);
  if (!state) return fail(state.error());
  KeyAnswer key = fetch_key(secrets);
  using K = KeyAnswer::Kind;
  const bool have_key = key.kind == K::Stored || key.kind == K::NewSaved;

  switch (*state) {
    case FileState::Missing:
      if (have_key) return opened(open_with_key(path, key.key.get()), Opening{Opening::AsItWas{}});
      return opened(open(path), unprotected(*key.error));
    case FileState::Plain:
      if (!have_key) return opened(open(path), unprotected(*key.error));
      if (auto r = encrypt_file(path, key.key.get()); !r) return opened(open(path), unprotected(r.error()));
      return opened(open_with_key(path, key.key.get()), Opening{Opening::EncryptedNow{}});
    case FileState::Encrypted:
      switch (key.kind) {
        case K::ReadFailed:
        case K::NewUnsaved: return fail(CoreError::invalid(std::string(kKeyringMessage)));
        case K::NewSaved: return start_fresh(path, key.key.get());
        case K::Stored: {
          if (log_without_file(path)) return start_fresh(path, key.key.get());
          auto store = open_with_key(path, key.key.get());
          if (store) return Opened{std::move(*store), Opening{Opening::AsItWas{}}};
          if (is_key_wrong(store.error())) return start_fresh(path, key.key.get());
          return fail(store.error());
        }
      }
  }
  return fail(CoreError::invalid("Unknown state of the mail database."));
}

}  // namespace velmio
