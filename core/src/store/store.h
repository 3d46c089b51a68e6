// The encrypted store: the one SQLCipher database file `mail.db` behind a writer connection and up
// to four read-only connections, opened with its key from the secret store, brought to the current
// schema by the numbered migration batches, and the upkeep that gives free pages back.
//
// The table families are headers of free functions over this handle (store/accounts.h,
// store/folders.h, ...): a write holds `store.db()` for its whole run, a list/search/detail read
// holds `store.reading_db()`; an operation of several statements runs them in one transaction
// (db::Connection::begin) inside that hold. The connection forms one family composes inside
// another's transaction are in the families' private headers (store/<family>_internal.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/file_lock.h"
#include "store/db.h"

namespace velmio {

class SecretStore;

namespace store {
class LogFolder;
}

enum class FileState { Missing, Plain, Encrypted };

// What happened while opening the file; the shell logs all but AsItWas.
struct Opening {
  struct AsItWas {
    bool operator==(const AsItWas&) const = default;
  };
  struct EncryptedNow {
    bool operator==(const EncryptedNow&) const = default;
  };
  struct Unprotected {
    std::string reason;  // display text of the error that kept the file plain
    bool operator==(const Unprotected&) const = default;
  };
  struct StartedFresh {
    std::filesystem::path moved_to;  // where the unreadable file now lies
    bool operator==(const StartedFresh&) const = default;
  };
  std::variant<AsItWas, EncryptedNow, Unprotected, StartedFresh> value;
  bool operator==(const Opening&) const = default;
};

// One data repair that runs once per database, after the migrations. `run` works on the writer;
// the runner records `name` in table repairs when it succeeds, and skips it once recorded.
struct OneTimeRepair {
  std::string name;
  std::function<Result<void>(db::Connection&)> run;
};

class Store;
struct Opened;

class Store {
 private:
  // A connection behind its own mutex. `failed` remembers that a holder ended abnormally (an
  // exception unwound through its hold), so reading_db can prefer a reader without one.
  // A reader's connection is opened by the first reading_db that takes its slot; one that cannot
  // be opened then is never tried again and no longer counts as a reader.
  struct Slot {
    Slot();
    explicit Slot(db::Connection c);
    // Stops the writer's log folder before its connection closes.
    ~Slot();
    std::mutex mutex;
    bool failed = false;                   // guarded by mutex
    std::atomic<bool> cannot_open{false};  // set under mutex, read without it
    std::optional<db::Connection> conn;    // guarded by mutex; the writer's is always there
    std::unique_ptr<store::LogFolder> folder;  // the writer of a file only (store/log_folder.h)
  };
  // The file and key a reader is opened with (open.cpp).
  struct ReaderSource;

 public:
  // Exclusive use of one connection until destroyed. Holds the connection's mutex (and, for the
  // writer, a reference that keeps it alive). Use it like a pointer: `store.db()->execute(...)`.
  class Held {
   public:
    Held(Held&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)),
          lock_(std::move(other.lock_)),
          keep_(std::move(other.keep_)),
          exceptions_(other.exceptions_) {}
    Held& operator=(Held&&) = delete;
    ~Held();
    db::Connection& operator*() const { return *slot_->conn; }
    db::Connection* operator->() const { return &*slot_->conn; }

   private:
    friend class Store;
    Held(Slot* slot, std::unique_lock<std::mutex> lock, std::shared_ptr<Slot> keep)
        : slot_(slot), lock_(std::move(lock)), keep_(std::move(keep)), exceptions_(std::uncaught_exceptions()) {}
    Slot* slot_;
    std::unique_lock<std::mutex> lock_;
    std::shared_ptr<Slot> keep_;
    int exceptions_;
  };

  // Local seen-flag changes that a sync must not undo for a while (folder id, uid) -> (when,
  // confirmed by the server). Its rules belong to the flag reconciliation; it starts empty.
  struct HeldSeen {
    std::mutex mutex;
    std::map<std::pair<std::int64_t, std::uint32_t>, std::pair<std::chrono::steady_clock::time_point, bool>>
        changes;  // guarded by mutex
  };

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  // Closes the readers before the writer, so the writer's close is the last one on the file and
  // folds the log into it.
  ~Store();

  // ---- opening (open.cpp) ----

  // Opens `path` at start-up with its key from the secret store ("store-key"): makes a new key
  // when none or a damaged one is stored, encrypts a plain file in place, sets an unreadable
  // encrypted file aside. Nothing is ever deleted. Errors: the file's, the library's, or the
  // refusal to open an encrypted file whose key cannot be read. Call once, before other threads.
  // Programs opening one file at once take turns (the lock file kOpeningLock beside it) for this
  // and for open, open_with_key and start_fresh, so one makes the key and the schema; opening an
  // encrypted file at the current schema with its stored key shares the turn with other such
  // openings.
  [[nodiscard]] static Result<Opened> open_protected(const std::filesystem::path& path, SecretStore& secrets);
  // Opens (creating it if missing) an encrypted database with a 64-hex-digit key.
  [[nodiscard]] static Result<Store> open_with_key(const std::filesystem::path& path, std::string_view key);
  // Opens (creating it if missing) a plain database.
  [[nodiscard]] static Result<Store> open(const std::filesystem::path& path);
  // An empty in-memory database with the full schema: no file, no key, no readers.
  [[nodiscard]] static Result<Store> open_in_memory();
  [[nodiscard]] static Result<FileState> file_state(const std::filesystem::path& path);
  // Encrypts a plain database in place with `key`, checking the copy before swapping it in.
  // On any failure the plain file is untouched and the copy removed.
  [[nodiscard]] static Result<void> encrypt_file(const std::filesystem::path& path, std::string_view key);
  // Sets the file at `path` aside and starts a new encrypted database there.
  [[nodiscard]] static Result<Opened> start_fresh(const std::filesystem::path& path, std::string_view key);
  // Moves the file (and its log) to `path` + ".unreadable-<unix seconds>"; returns the new path.
  [[nodiscard]] static Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

  // ---- migrations (migrate.cpp) ----

  // Turns a freshly opened writer into a Store: pragmas, pending batches, the heal pass and the
  // one-time repairs (in order). On failure the connection is closed with the error returned.
  [[nodiscard]] static Result<Store> init(db::Connection writer, std::span<const OneTimeRepair> repairs);
  [[nodiscard]] static Result<Store> init(db::Connection writer);  // with one_time_repairs()
  // As init with one_time_repairs(), but only when the file needs nothing done: already in
  // write-ahead mode, at the current schema, nothing to heal and every repair done; none
  // otherwise. Writes nothing to the file, so programs that only share their turn at opening
  // it may run it at once.
  [[nodiscard]] static Result<std::optional<Store>> init_if_current(db::Connection writer);

  // ---- connections and upkeep (store.cpp) ----

  // The writer, exclusively, until the returned hold ends. Blocks while another thread holds it.
  Held db() const;
  // A free read-only connection (the writer when there are none). Tries each reader without
  // waiting, in order, opening it on its first use; when all are busy waits for the first one.
  // Readers are opened only when reads need them: a program that reads once opens one.
  Held reading_db() const;
  // The readers a file store has: four, less those that could not be opened when first asked.
  std::size_t reader_count() const;

  // Starts a thread that vacuums the file when more than 9,999 pages are free; it keeps the writer
  // alive on its own and reports nothing. The caller may detach the handle.
  std::thread give_room_back() const;
  // Gives the planner statistics of the tables that grew since it last had some (a bounded sample
  // of each index), for the sync to call at the end of a pass that stored much mail. The write
  // path's per-message statements name their indexes and do not depend on it.
  [[nodiscard]] Result<void> refresh_statistics() const;
  // The bytes the store takes on the disk: the file with its write-ahead log and the log's index
  // (a missing one counts 0); for an in-memory store, its page count times its page size.
  [[nodiscard]] Result<std::int64_t> database_size() const;

  HeldSeen& held_seen() const { return *held_seen_; }
  // The database file's path; empty for an in-memory store.
  const std::filesystem::path& file_path() const { return file_path_; }

 private:
  explicit Store(db::Connection writer);
  // The common opening of open_protected: an encrypted file whose key the secret store holds and
  // which needs nothing done, opened while other programs may be opening it too. Writes nothing
  // to the file and makes no key; none whenever anything else is found (or fails), for the caller
  // to look again holding the turn alone.
  static std::optional<Store> open_as_it_is(const std::filesystem::path& path, SecretStore& secrets);
  // Four reader slots, each opened on its first use from `source`.
  void add_readers(std::shared_ptr<const ReaderSource> source);
  static constexpr int kReaders = 4;
  // What the readers of the file at `path` are opened with (`key` none for a plain file).
  static std::shared_ptr<const ReaderSource> readers_of(const std::filesystem::path& path,
                                                        std::optional<std::string_view> key);
  // One read-only connection to the source's file, unlocked with its key; none on any failure.
  static std::optional<db::Connection> open_reader(const ReaderSource& source);
  // The connection that folds the writer's log into the file (read-write); none on any failure.
  static std::optional<db::Connection> open_folding(const ReaderSource& source);
  // Opens the slot's reader when it has none yet; false when it has none and cannot get one.
  bool ready(Slot& slot) const;
  Held hold(Slot& slot, std::shared_ptr<Slot> keep) const;
  static void vacuum_if_worth_it(Slot& writer);

  std::vector<std::unique_ptr<Slot>> readers_;
  std::shared_ptr<const ReaderSource> reader_source_;
  std::shared_ptr<Slot> writer_;
  std::unique_ptr<HeldSeen> held_seen_;
  std::filesystem::path file_path_;
};

struct Opened {
  Store store;
  Opening opening;
};

namespace store {

// The name of the secret that holds the database key.
inline constexpr std::string_view kKeySecret = "store-key";

// path + suffix ("-wal", ".encrypting", ...).
std::filesystem::path beside(const std::filesystem::path& path, std::string_view suffix);
// Beside the database: held while a program opens the file, alone when it may change the file or
// its key (makes the key, encrypts, moves aside or migrates the file), shared when it only reads
// an encrypted file at the current schema with its stored key.
inline constexpr std::string_view kOpeningLock = ".lock";
// Beside the database: passed through by every program on its way to the opening lock, and kept
// by one waiting to hold that lock alone until it has it, so later programs that would share the
// lock wait behind it.
inline constexpr std::string_view kOpeningQueue = ".lock-queue";
// Exactly 64 hex digits, either case.
bool is_valid_key(std::string_view key);

// Applies the key to an open connection and proves it fits the file. Errors: "This build can't
// encrypt the store.", "The store's key is wrong." (the file is not a database under this key),
// or the library's failure.
[[nodiscard]] Result<void> unlock(db::Connection& conn, std::string_view key);
[[nodiscard]] Result<std::map<std::string, std::int64_t>> table_counts(db::Connection& conn);
[[nodiscard]] Result<std::set<std::pair<std::string, std::string>>> schema_objects(db::Connection& conn);
// Deletes a file; one that is not there counts as deleted.
[[nodiscard]] Result<void> remove_if_there(const std::filesystem::path& path);
// Removes the file, then its "-wal", "-shm" and "-journal", stopping at the first failure.
[[nodiscard]] Result<void> remove_with_side_files(const std::filesystem::path& path);

// Tests only: points inside Store::encrypt_file where a test acts on the files to force a failure
// that a real run meets only under a fault (a full disk, a damaged copy, another writer). Each is
// called with the copy's path; empty ones are skipped.
struct EncryptHooks {
  std::function<void(const std::filesystem::path& copy)> before_copy_made;     // leftovers are gone
  std::function<void(const std::filesystem::path& copy)> before_copy_checked;  // written, closed
  std::function<void(const std::filesystem::path& copy)> before_swap_checks;   // passed its check
};
// Tests only: the hooks every later Store::encrypt_file calls ({} for none, the default). Not
// thread-safe: set them while no store is being opened.
void set_encrypt_hooks_for_testing(EncryptHooks hooks);

// ---- the migration batches ----

inline constexpr int kSchemaVersion = 57;
// The batch texts, batch n at index n - 1.
std::span<const std::string_view> batches();

// One thing a batch creates, as read from its text.
struct Made {
  std::string name;    // the object's name, or the table of an added column
  std::string column;  // empty for an object
  bool operator==(const Made&) const = default;
};
enum class Presence { Nothing, All, Partly };

std::vector<Made> made_by(std::string_view batch);
std::vector<std::string> gone_later();
[[nodiscard]] Result<Presence> how_much_there(db::Connection& conn, std::string_view batch);
[[nodiscard]] Result<bool> has_object(db::Connection& conn, std::string_view name);
[[nodiscard]] Result<bool> is_there(db::Connection& conn, std::string_view table, std::string_view column);

// The one-time repairs every opening runs after the migrations, in order. Thread repairs add
// theirs here ("fill_base_subjects", "join_split_replies").
std::span<const OneTimeRepair> one_time_repairs();

}  // namespace store
}  // namespace velmio
