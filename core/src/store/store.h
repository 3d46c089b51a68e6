// The encrypted store: the one SQLCipher database file `mail.db` behind a writer connection and up
// to four read-only connections, opened with its key from the secret store, brought to the current
// schema by the numbered migration batches, and the upkeep that gives free pages back.
//
// Store operations of the features are further methods of `Store`, each in its own store_*.cpp:
// a write holds `db()` for its whole run, a list/search/detail read holds `reading_db()`; an
// operation of several statements runs them in one transaction (db::Connection::begin) inside
// that hold. This module does not talk to servers or to the user.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "store/db.h"
#include "store/threads.h"
#include "store/json.h"
#include "store/mail.h"
#include "model/people.h"
#include "model/marks.h"

namespace velmio {

class SecretStore;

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
  struct Slot {
    explicit Slot(db::Connection c) : conn(std::move(c)) {}
    std::mutex mutex;
    bool failed = false;  // guarded by mutex
    db::Connection conn;  // guarded by mutex
  };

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
    db::Connection& operator*() const { return slot_->conn; }
    db::Connection* operator->() const { return &slot_->conn; }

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
  ~Store() = default;

  // ---- opening (store_open.cpp) ----

  // Opens `path` at start-up with its key from the secret store ("store-key"): makes a new key
  // when none or a damaged one is stored, encrypts a plain file in place, sets an unreadable
  // encrypted file aside. Nothing is ever deleted. Errors: the file's, the library's, or the
  // refusal to open an encrypted file whose key cannot be read. Call once, before other threads.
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

  // ---- migrations (store_migrate.cpp) ----

  // Turns a freshly opened writer into a Store: pragmas, pending batches, the heal pass and the
  // one-time repairs (in order). On failure the connection is closed with the error returned.
  [[nodiscard]] static Result<Store> init(db::Connection writer, std::span<const OneTimeRepair> repairs);
  [[nodiscard]] static Result<Store> init(db::Connection writer);  // with one_time_repairs()

  // ---- connections and upkeep (store.cpp) ----

  // The writer, exclusively, until the returned hold ends. Blocks while another thread holds it.
  Held db() const;
  // A free read-only connection (the writer when there are none). Tries each reader without
  // waiting, in order; when all are busy waits for the first one.
  Held reading_db() const;
  std::size_t reader_count() const { return readers_.size(); }

  // Starts a thread that vacuums the file when more than 9,999 pages are free; it keeps the writer
  // alive on its own and reports nothing. The caller may detach the handle.
  std::thread give_room_back() const;
  // The database's size in bytes (page count times page size), read on a reader.
  [[nodiscard]] Result<std::int64_t> database_size() const;

  HeldSeen& held_seen() const { return *held_seen_; }

  // ---- settings rows and picture caches (store_settings.cpp) ----

  // The value stored under the key (reader); none when the key is absent.
  [[nodiscard]] Result<std::optional<std::string>> setting(std::string_view key) const;
  // Stores the value under the key, replacing any earlier one (writer).
  [[nodiscard]] Result<void> set_setting(std::string_view key, std::string_view value) const;
  // Removes the key's row; an absent key is no error (writer).
  [[nodiscard]] Result<void> delete_setting(std::string_view key) const;
  // Every row, ordered by key in byte order (reader).
  [[nodiscard]] Result<std::map<std::string, std::string>> all_settings() const;
  // The senders allowed to show remote images: the key after "images:" of every such row, in key order.
  [[nodiscard]] Result<std::vector<std::string>> image_senders() const;
  // Allows (row "images:<address>" = "on") or stops remote images for a sender; the address is
  // trimmed and its letters A-Z lowered. Stopping a sender never allowed succeeds.
  [[nodiscard]] Result<void> set_image_sender(std::string_view address, bool on) const;
  // A cached sender picture: none when never looked up; (none, time) when the lookup found nothing.
  [[nodiscard]] Result<std::optional<std::pair<std::optional<std::string>, std::int64_t>>> avatar(
      std::string_view key) const;
  // Stores a lookup's outcome with fetched_at = now (the database's clock).
  [[nodiscard]] Result<void> save_avatar(std::string_view key, const std::optional<std::string>& data) const;
  [[nodiscard]] Result<void> clear_avatars() const;

  // ---- accounts and device identity (store_accounts.cpp) ----

  // Adds an account with a new random sync id (32 hex digits). A violated table constraint (the
  // same e-mail and IMAP host, the same sync id) is Invalid "This account has already been
  // added."; other failures are Db. Returns the record as inserted, without reading it back.
  [[nodiscard]] Result<Account> insert_account(std::string_view email, std::string_view display_name,
                                               std::string_view imap_host, std::uint16_t imap_port,
                                               Security security, std::string_view username) const;
  [[nodiscard]] Result<Account> insert_account_with_sync_id(std::string_view email, std::string_view display_name,
                                                            std::string_view imap_host, std::uint16_t imap_port,
                                                            Security security, std::string_view username,
                                                            std::string_view sync_id) const;
  // Writes every editable column; email, sync_id and created_at never change. Unknown id: no-op.
  [[nodiscard]] Result<void> save_account(const Account& account) const;
  [[nodiscard]] Result<void> set_smtp(std::int64_t account_id, std::string_view host, std::uint16_t port,
                                      SmtpSecurity security) const;
  // A sync id another account has already fails with Db (unique index).
  [[nodiscard]] Result<void> set_sync_id(std::int64_t account_id, std::string_view sync_id) const;
  // NotFound "account" when there is no such account (reader).
  [[nodiscard]] Result<Account> account(std::int64_t account_id) const;
  // Every account in the chosen order ("inbox_order" first, the rest by id) (reader).
  [[nodiscard]] Result<std::vector<Account>> list_accounts() const;
  // Whether an account has exactly this e-mail and IMAP host (case matters).
  [[nodiscard]] Result<bool> account_exists(std::string_view email, std::string_view imap_host) const;
  // Deletes the account; its folders, mail, drafts and per-account rows go by the cascades.
  [[nodiscard]] Result<void> delete_account(std::int64_t account_id) const;
  // Reads the 15 columns of kAccountColumns by position; a bad column fails the row (Db).
  static Account row_to_account(db::Row& r);
  static constexpr std::string_view kAccountColumns =
      "id, email, display_name, imap_host, imap_port, security, username, sync_id, smtp_host, smtp_port, "
      "smtp_security, signature, settings_updated_at, prefs_json, auth";
  // Sorts items stably by their account id's first place in the setting "inbox_order"; ids not
  // listed keep their order after the listed ones. A missing or unreadable setting changes
  // nothing and is not reported. `conn` is the connection the caller already holds.
  template <class T, class IdOf>
  static void in_chosen_order(db::Connection& conn, std::vector<T>& items, IdOf id_of) {
    const std::vector<std::int64_t> order = chosen_order(conn);
    if (items.size() < 2 || order.empty()) return;
    auto rank = [&](std::int64_t id) {
      for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == id) return i;
      return order.size();
    };
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return rank(id_of(a)) < rank(id_of(b)); });
  }
  // The account ids listed in "inbox_order" on this connection, first occurrences only; empty
  // when the row is missing or cannot be read.
  static std::vector<std::int64_t> chosen_order(db::Connection& conn);

  // None when this device is not linked (reader).
  [[nodiscard]] Result<std::optional<Identity>> identity() const;
  // Writes the one identity row with vault_version 0, replacing any row.
  [[nodiscard]] Result<void> save_identity(std::string_view email, std::int64_t device_id,
                                           std::string_view device_name, std::string_view state) const;
  [[nodiscard]] Result<void> set_identity_state(std::string_view state) const;
  // Deletes the identity row, then every link nonce.
  [[nodiscard]] Result<void> clear_identity() const;
  // The applied vault version; 0 without an identity row.
  [[nodiscard]] Result<std::int64_t> vault_version() const;
  // Raises the applied vault version; never lowers it.
  [[nodiscard]] Result<void> set_vault_version(std::int64_t version) const;
  // Removed accounts: sync id -> removal time, in byte order of the sync id.
  [[nodiscard]] Result<std::map<std::string, std::int64_t>> tombstones() const;
  // Records a removal now; an existing record keeps its first time.
  [[nodiscard]] Result<void> add_tombstone(std::string_view sync_id) const;
  [[nodiscard]] Result<std::optional<std::string>> link_nonce(std::int64_t device_id) const;
  [[nodiscard]] Result<void> save_link_nonce(std::int64_t device_id, std::string_view nonce) const;
  [[nodiscard]] Result<void> delete_link_nonce(std::int64_t device_id) const;
  // Returns this copy to an empty state in one transaction (accounts and their mail, identity,
  // settings, caches, spam data, calendars, team tables); tags, sequences, people, OpenPGP keys,
  // AI requests and the repair log stay. All or nothing.
  [[nodiscard]] Result<void> wipe_identity_and_mail() const;
  // Forgets all downloaded mail and AI summaries and resets every folder's download state, in
  // one transaction, so a failure never leaves a folder's last uid high with its mail gone.
  [[nodiscard]] Result<void> clear_saved_mail() const;

  // ---- team tables (store_team.cpp) ----

  struct TeamInfo {
    std::int64_t team_id = 0;
    std::string name;
    std::int64_t me = 0;
    std::string role;
    bool operator==(const TeamInfo&) const = default;
  };
  struct TeamPerson {
    std::int64_t user_id = 0;
    std::string email;
    std::string role;
    bool operator==(const TeamPerson&) const = default;
  };
  struct TeamTemplate {
    std::int64_t team_id = 0;
    std::string id;
    std::string name;
    std::string body;
    std::int64_t version = 0;
    bool operator==(const TeamTemplate&) const = default;
  };
  struct TeamComment {
    std::string id;
    std::int64_t author = 0;
    std::string text;
    std::int64_t created_at = 0;
    bool operator==(const TeamComment&) const = default;
  };
  struct TeamThreadRow {
    std::string thread_key;
    std::optional<std::int64_t> assignee;
    std::string status;
    std::int64_t status_at = 0;
    std::int64_t sent_count = 0;
    std::optional<std::int64_t> last_sent_by;
    std::int64_t last_sent_at = 0;
    std::optional<std::int64_t> sending_by;
    std::int64_t seq = 0;
    std::int64_t sending_until = 0;
    bool operator==(const TeamThreadRow&) const = default;
  };
  // The three counters of a team row. A closed set: no caller ever names a column.
  enum class TeamCounter { VaultSeen, MembersVersion, Seq };

  [[nodiscard]] Result<std::vector<TeamInfo>> team_infos() const;
  [[nodiscard]] Result<std::optional<TeamInfo>> team_info(std::int64_t team_id) const;
  static TeamInfo team_info_row(db::Row& r);  // (team_id, name, me, role) by position
  // Stores the team (counters vault_seen and seq kept) and replaces its members in the given
  // order, in one transaction; a repeated user id fails the whole call.
  [[nodiscard]] Result<void> save_team_info(std::int64_t team_id, std::string_view name, std::int64_t me,
                                            std::string_view role, std::int64_t members_version,
                                            std::span<const TeamPerson> members) const;
  // The counter's value; 0 for a team not stored.
  [[nodiscard]] Result<std::int64_t> team_number(std::int64_t team_id, TeamCounter counter) const;
  [[nodiscard]] Result<std::int64_t> team_vault_seen(std::int64_t team_id) const;
  [[nodiscard]] Result<std::int64_t> team_members_version(std::int64_t team_id) const;
  [[nodiscard]] Result<std::int64_t> team_seq(std::int64_t team_id) const;
  // Never lower the counter; no-op for a team not stored.
  [[nodiscard]] Result<void> set_team_vault_seen(std::int64_t team_id, std::int64_t version) const;
  [[nodiscard]] Result<void> advance_team_seq(std::int64_t team_id, std::int64_t seq) const;
  [[nodiscard]] Result<std::vector<TeamPerson>> team_members(std::int64_t team_id) const;
  [[nodiscard]] Result<std::optional<std::string>> team_member_email(std::int64_t team_id,
                                                                     std::int64_t user_id) const;
  [[nodiscard]] Result<std::map<std::int64_t, std::string>> team_member_emails(std::int64_t team_id) const;
  [[nodiscard]] Result<std::optional<TeamThreadRow>> team_thread(std::string_view thread_key) const;
  // Replaces the row of the same thread key unconditionally (the caller compares seq).
  [[nodiscard]] Result<void> save_team_thread(std::int64_t team_id, const TeamThreadRow& row) const;
  // The comment's seq, also for a deleted comment.
  [[nodiscard]] Result<std::optional<std::int64_t>> team_comment_seq(std::string_view comment_id) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> team_comment_team(std::string_view comment_id) const;
  // No text stores the deleted marker.
  [[nodiscard]] Result<void> save_team_comment(std::int64_t team_id, std::string_view comment_id,
                                               std::string_view thread_key, std::int64_t author,
                                               const std::optional<std::string>& text, std::int64_t created_at,
                                               std::int64_t seq) const;
  // Comments with text, by created_at then id.
  [[nodiscard]] Result<std::vector<TeamComment>> team_comments_on(std::string_view thread_key) const;
  // Thread key -> number of comments with text; keys without any are absent.
  [[nodiscard]] Result<std::map<std::string, std::int64_t>> team_comment_counts() const;
  // Live templates of one team (or all), by name ignoring A-Z case. A live row without a body
  // fails (Db).
  [[nodiscard]] Result<std::vector<TeamTemplate>> team_templates(std::optional<std::int64_t> team_id) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> team_template_seq(std::int64_t team_id,
                                                                      std::string_view template_id) const;
  // No name and body store the deleted marker.
  [[nodiscard]] Result<void> save_team_template(std::int64_t team_id, std::string_view template_id,
                                                const std::optional<std::string>& name,
                                                const std::optional<std::string>& body, std::int64_t version,
                                                std::int64_t seq) const;
  [[nodiscard]] Result<void> save_draft_team_base(std::int64_t team_id, std::int64_t draft_id,
                                                  std::string_view thread_key, std::int64_t sent_count) const;
  [[nodiscard]] Result<std::optional<std::pair<std::string, std::int64_t>>> draft_team_base(
      std::int64_t draft_id) const;
  [[nodiscard]] Result<void> clear_draft_team_base(std::int64_t draft_id) const;
  // The newest date of the thread's messages outside sent folders; 0 when there is none.
  [[nodiscard]] Result<std::int64_t> thread_last_incoming(std::int64_t account_id, std::string_view thread_id) const;
  // Removes the team's rows from all six team tables in one transaction.
  [[nodiscard]] Result<void> wipe_team(std::int64_t team_id) const;

  // ---- folders and sync status (store_folders.cpp) ----

  // A folder as the server lists it, and as replace_folders hands it back.
  struct ServerFolder {
    std::string path;
    std::string name;
    std::string role;
  };
  struct StoredFolder {
    std::int64_t id = 0;
    std::string path;
    std::string role;
    bool operator==(const StoredFolder&) const = default;
  };
  struct FolderState {
    std::optional<std::uint32_t> uid_validity;
    std::uint32_t last_uid = 0;
    bool operator==(const FolderState&) const = default;
  };
  struct FolderServerState {
    std::optional<std::uint64_t> modseq;
    std::optional<std::uint32_t> uid_next;
    std::optional<std::uint32_t> total;
    bool operator==(const FolderServerState&) const = default;
  };

  // The account's folders in role order with unread counted per conversation (reader).
  [[nodiscard]] Result<std::vector<Folder>> list_folders(std::int64_t account_id) const;
  // Totals and unread counts (per conversation or per mail), with the inbox filter (reader).
  [[nodiscard]] Result<std::vector<Folder>> list_folders_counted(std::int64_t account_id, bool per_thread) const;
  // Stores the server's folder list in one transaction: known paths keep id and sync state,
  // unlisted folders go with their mail. An empty list changes nothing. Returns the folders in
  // role order.
  [[nodiscard]] Result<std::vector<StoredFolder>> replace_folders(std::int64_t account_id,
                                                                  std::span<const ServerFolder> folders) const;
  // Folder reads below fail with the no-rows error (Db) for an unknown folder, except
  // folder_role_and_path, which gives none.
  [[nodiscard]] Result<std::string> folder_role(std::int64_t folder_id) const;
  [[nodiscard]] Result<std::optional<std::pair<std::string, std::string>>> folder_role_and_path(
      std::int64_t folder_id) const;
  [[nodiscard]] Result<FolderState> folder_state(std::int64_t folder_id) const;
  [[nodiscard]] Result<std::optional<std::uint32_t>> folder_uid_validity(std::int64_t folder_id) const;
  [[nodiscard]] Result<FolderServerState> folder_server_state(std::int64_t folder_id) const;
  [[nodiscard]] Result<void> save_folder_server_state(std::int64_t folder_id, std::optional<std::uint64_t> modseq,
                                                      std::optional<std::uint32_t> uid_next,
                                                      std::uint32_t total) const;
  [[nodiscard]] Result<void> mark_folder_synced(std::int64_t folder_id,
                                                std::optional<std::uint32_t> uid_validity) const;
  // On a UIDVALIDITY change: deletes the folder's mail and clears its uid state and server
  // counters in one transaction; returns the number of messages deleted.
  [[nodiscard]] Result<std::int64_t> reset_folder(std::int64_t folder_id,
                                                  std::optional<std::uint32_t> uid_validity) const;
  [[nodiscard]] Result<void> forget_change_counters(std::int64_t account_id) const;
  [[nodiscard]] Result<void> note_folder_problem(std::int64_t folder_id, const std::optional<std::string>& text) const;
  [[nodiscard]] Result<bool> folder_has_problem(std::int64_t folder_id) const;
  [[nodiscard]] Result<std::int64_t> flags_checked_at(std::int64_t folder_id) const;
  [[nodiscard]] Result<void> note_flags_checked(std::int64_t folder_id) const;
  [[nodiscard]] Result<void> note_sync_try(std::int64_t account_id) const;
  [[nodiscard]] Result<void> note_sync_result(std::int64_t account_id, const std::optional<std::string>& error) const;
  // Every inbox folder with its account's prefs text, by folder id.
  [[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> inbox_folder_ids() const;
  // Folders of the role whose account takes part in the unified inbox, by folder id (reader).
  [[nodiscard]] Result<std::vector<std::int64_t>> all_inbox_folders(std::string_view role) const;
  // The download-state report: one object per account in the chosen order (reader).
  [[nodiscard]] Result<std::vector<Json>> mail_health(std::uint32_t size_limit, std::int64_t since) const;

  // ---- uids, flags and server reconciliation (store_flags.cpp) ----

  // One message's flags as the server reported them.
  struct ServerFlags {
    std::uint32_t uid = 0;
    bool seen = false;
    bool flagged = false;
  };
  // How long a local seen change holds against the server's state.
  static constexpr std::chrono::seconds kSeenHeldUnanswered{300};
  static constexpr std::chrono::seconds kSeenHeldConfirmed{60};

  [[nodiscard]] Result<std::vector<std::uint32_t>> local_uids(std::int64_t folder_id) const;
  // Those of the uids stored in the folder; the ids are bound, never written into the SQL.
  [[nodiscard]] Result<std::set<std::uint32_t>> saved_uids(std::int64_t folder_id,
                                                           std::span<const std::uint32_t> uids) const;
  // The uids not stored, in the given order with repeats.
  [[nodiscard]] Result<std::vector<std::uint32_t>> uids_not_saved(std::int64_t folder_id,
                                                                  std::span<const std::uint32_t> uids) const;
  [[nodiscard]] Result<std::uint32_t> saved_count(std::int64_t folder_id) const;
  [[nodiscard]] Result<std::vector<std::int64_t>> message_ids_for_uids(std::int64_t folder_id,
                                                                      std::span<const std::uint32_t> uids) const;
  [[nodiscard]] Result<std::int64_t> newest_saved_message() const;
  // Writes the server's flags, leaving the seen state of held local changes (and of every
  // message with skip_seen) alone; returns how many messages changed. One transaction.
  [[nodiscard]] Result<std::int64_t> apply_flags(std::int64_t folder_id, std::span<const ServerFlags> flags,
                                                 bool skip_seen) const;
  // The same at a given monotonic instant (tests inject the clock here).
  [[nodiscard]] Result<std::int64_t> apply_flags_at(std::int64_t folder_id, std::span<const ServerFlags> flags,
                                                    bool skip_seen, std::chrono::steady_clock::time_point now) const;
  // Writes the flags of the uids in [low, high] and deletes the stored ones the list lacks;
  // returns the number deleted. One transaction.
  [[nodiscard]] Result<std::int64_t> reconcile(std::int64_t folder_id, std::uint32_t low, std::uint32_t high,
                                               std::span<const ServerFlags> flags, bool flagged_only) const;
  // Deletes stored uids up to `limit` that the server's set lacks; returns the number deleted.
  [[nodiscard]] Result<std::int64_t> remove_gone(std::int64_t folder_id, const std::set<std::uint32_t>& server_uids,
                                                 std::uint32_t limit) const;
  // A seen change the user made here: held against the server, then written.
  [[nodiscard]] Result<void> set_seen_held(std::span<const ThreadCopy> copies, bool seen) const;
  [[nodiscard]] Result<void> set_seen_held_at(std::span<const ThreadCopy> copies, bool seen,
                                              std::chrono::steady_clock::time_point now) const;
  // The server's answer to those changes: confirmed ones hold a little longer, refused ones stop
  // holding. Touches only the map; never waits for the writer.
  void seen_heard(std::span<const std::pair<std::int64_t, std::uint32_t>> keys, bool accepted) const;
  void seen_heard_at(std::span<const std::pair<std::int64_t, std::uint32_t>> keys, bool accepted,
                     std::chrono::steady_clock::time_point now) const;

  // ---- message bodies (store_bodies.cpp) ----

  [[nodiscard]] Result<std::optional<Body>> body(std::int64_t message_id) const;
  // Stores the body with what it yields (preview, facts, way out), all in one transaction.
  [[nodiscard]] Result<void> save_body(std::int64_t message_id, const Body& body, const BodyDerived& derived) const;
  // save_body for the message at (folder, uid); nothing when there is none.
  [[nodiscard]] Result<void> save_body_by_uid(std::int64_t folder_id, std::uint32_t uid, const Body& body,
                                              const BodyDerived& derived) const;
  // save_body_by_uid for several bodies of one folder in one transaction: a download batch is
  // kept whole or not at all, and its pages are written once instead of once per body.
  [[nodiscard]] Result<void> save_bodies_by_uid(std::int64_t folder_id, std::span<const FetchedBody> bodies) const;
  // The folder's download queue: (uid, size), newest first.
  [[nodiscard]] Result<std::vector<std::pair<std::uint32_t, std::uint32_t>>> bodies_wanted(
      std::int64_t folder_id, std::int64_t earliest, std::uint32_t size_limit, std::int64_t count) const;
  // Of the uids, those stored without a body and within the size limit, in the given order.
  [[nodiscard]] Result<std::vector<std::uint32_t>> uids_wanting_body(std::int64_t folder_id,
                                                                     std::span<const std::uint32_t> uids,
                                                                     std::uint32_t size_limit) const;
  [[nodiscard]] Result<void> note_body_tries(std::int64_t folder_id, std::span<const std::uint32_t> uids) const;
  // Gives body-less copies the body of a twin in the same account; returns the number filled.
  [[nodiscard]] Result<std::int64_t> copy_twin_bodies(std::int64_t folder_id, std::int64_t count) const;
  [[nodiscard]] Result<bool> is_encrypted(std::int64_t message_id) const;
  static Body row_to_body(db::Row& r);  // (text, html, attachments_json, pgp_json) by position

  // ---- drafts (store_drafts.cpp) ----

  // NotFound "draft" for an unknown id.
  [[nodiscard]] Result<Draft> draft(std::int64_t draft_id) const;
  // Unsent drafts of every account, newest edit first (then higher id).
  [[nodiscard]] Result<std::vector<Draft>> drafts() const;
  // Returns the new id; id, times, send-later fields, made_by_ai and plain_ok are not taken.
  [[nodiscard]] Result<std::int64_t> insert_draft(const Draft& draft) const;
  // Writes the user-editable fields and stamps updated_at now.
  [[nodiscard]] Result<void> update_draft(const Draft& draft) const;
  [[nodiscard]] Result<void> update_attachments(std::int64_t draft_id,
                                                const std::vector<DraftAttachment>& attachments) const;
  [[nodiscard]] Result<void> allow_plain_draft(std::int64_t draft_id) const;
  [[nodiscard]] Result<void> mark_draft_sent(std::int64_t draft_id) const;
  [[nodiscard]] Result<bool> draft_was_sent(std::int64_t draft_id) const;
  [[nodiscard]] Result<std::vector<std::int64_t>> sent_drafts_left() const;
  [[nodiscard]] Result<std::vector<std::int64_t>> draft_ids_for_account(std::int64_t account_id) const;
  // Remembers a server copy's Message-ID for later removal, then deletes the draft; one
  // transaction, so a failed delete leaves no leftover for a draft that still exists.
  [[nodiscard]] Result<void> delete_draft(std::int64_t draft_id) const;
  static Draft row_to_draft(db::Row& r);
  static constexpr std::string_view kDraftColumns =
      "id, account_id, mode, parent_message_id, to_json, cc_json, bcc_json, subject, html, text, quoted_html, "
      "quoted_text, attachments_json, updated_at, from_address, send_at, send_problem, remind_days, made_by_ai, "
      "pgp_encrypt, pgp_sign, from_encrypted, plain_ok";

  // ---- message insert and threading (store_insert.cpp) ----

  // Each stores one folder's downloaded headers in one transaction of the writer and threads
  // every message; a uid the folder already holds is left as it is. The batch is all or nothing:
  // any database failure rolls it back (no row, no merge, no last-uid change) and is returned.
  // New mail (old_mail 0; inbox mail held 120 s for the rules), raising the folder's last uid to
  // the batch's largest; returns the uids stored by this call, in batch order.
  [[nodiscard]] Result<std::vector<std::uint32_t>> insert_new_mail(std::int64_t account_id, std::int64_t folder_id,
                                                                   std::span<const IncomingMessage> messages) const;
  // The first look at a folder (old_mail 2), raising the last uid; returns the number stored.
  [[nodiscard]] Result<std::size_t> insert_first_look(std::int64_t account_id, std::int64_t folder_id,
                                                      std::span<const IncomingMessage> messages) const;
  // Mail found later (old_mail 1: back-fill, server search); the last uid is not touched.
  [[nodiscard]] Result<std::size_t> insert_found_messages(std::int64_t account_id, std::int64_t folder_id,
                                                          std::span<const IncomingMessage> messages) const;
  // The shared body of the three, on a writer connection the caller holds.
  [[nodiscard]] static Result<std::vector<std::uint32_t>> insert_messages_with(
      db::Connection& conn, std::int64_t account_id, std::int64_t folder_id, std::span<const IncomingMessage> messages,
      bool raise_last_uid, std::int64_t old_mail);

  // ---- thread repairs (store_repairs.cpp) ----

  // Gives every message without one its base subject, then records "fill_base_subjects"; does
  // nothing once recorded. Each update stands alone, so a failure keeps the rows done so far.
  [[nodiscard]] static Result<void> fill_base_subjects(db::Connection& conn);
  // Joins replies whose thread root is not stored to the oldest earlier conversation with the
  // same base subject and people (30 days back), then records "join_split_replies", all in one
  // transaction; does nothing once recorded.
  [[nodiscard]] static Result<void> join_split_replies(db::Connection& conn);

  // ---- thread summaries (store_summaries.cpp) ----

  // One conversation from its best folder, on the writer; none when it has no stored message.
  [[nodiscard]] Result<std::optional<ThreadSummary>> summary_of(std::int64_t account_id,
                                                                std::string_view thread_id) const;
  // The summaries of one page's keys, in key order, seen from `folder_id`, on a reader. In
  // conversation mode (text keys) held messages do not count and a key whose counted rows are
  // all held is left out; in single-message mode (integer keys) each summary's thread id is
  // "msg:<id>". No keys: an empty list without touching the database.
  [[nodiscard]] Result<std::vector<ThreadSummary>> fill_summaries(std::int64_t folder_id, bool conversations,
                                                                  std::span<const ThreadKey> keys) const;
  // The conversation of `summary` (its account, thread and folder) counting only messages in
  // `folder_ids`, on the writer; none when nothing of it is counted there.
  [[nodiscard]] Result<std::optional<ThreadSummary>> thread_summary_within(
      const ThreadSummary& summary, const std::set<std::int64_t>& folder_ids) const;

  // ---- thread lists, paging and tabs (store_lists.cpp) ----

  // The keys of one page of a folder: pinned first, then newest (mail date or return time).
  // Windows of 14 and 90 days back from the folder's newest mail keep large folders fast; the
  // tab "needs_you" uses only its first window. Errors: a folder without a row (no-rows), or the
  // database's. Reads on a reader.
  [[nodiscard]] Result<std::vector<PageKey>> page_keys(std::int64_t folder_id, std::int64_t limit, std::int64_t offset,
                                                       bool conversations, const std::optional<std::string>& tab,
                                                       bool unread_only) const;
  // page_keys through fill_summaries, in page order.
  [[nodiscard]] Result<std::vector<ThreadSummary>> list_threads_filtered(std::int64_t folder_id, std::int64_t limit,
                                                                         std::int64_t offset, bool conversations,
                                                                         const std::optional<std::string>& tab,
                                                                         bool unread_only) const;
  [[nodiscard]] Result<std::vector<ThreadSummary>> list_threads_on_tab(std::int64_t folder_id, std::int64_t limit,
                                                                       std::int64_t offset, bool conversations,
                                                                       const std::optional<std::string>& tab) const;
  // One page merged across folders (the unified inbox): pinned, date, then account id; ties keep
  // the folder order. The first failing folder ends the call.
  [[nodiscard]] Result<std::vector<ThreadSummary>> list_across(std::span<const std::int64_t> folder_ids,
                                                               std::int64_t limit, std::int64_t offset,
                                                               bool conversations, const std::optional<std::string>& tab,
                                                               bool unread_only) const;
  // list_across over the unified-inbox folders of `role` (all_inbox_folders).
  [[nodiscard]] Result<std::vector<ThreadSummary>> list_all_filtered(std::string_view role, std::int64_t limit,
                                                                     std::int64_t offset, bool conversations,
                                                                     const std::optional<std::string>& tab,
                                                                     bool unread_only) const;
  // Unread conversations (or mails) per tab: "general", "good_to_know", "newsletters",
  // "promotions", "rest"; a conversation that needs the user counts under its category tab only.
  [[nodiscard]] Result<std::map<std::string, std::int64_t>> tab_counts(std::int64_t folder_id,
                                                                       bool conversations) const;
  // The user's choice of tab for a message (remembered: sort_into_tab leaves it alone).
  [[nodiscard]] Result<void> choose_tab(std::int64_t message_id, std::string_view category) const;
  // A tab chosen by sorting; changes nothing once the user chose one.
  [[nodiscard]] Result<void> sort_into_tab(std::int64_t message_id, std::string_view category) const;
  // Every message of a sender (trimmed, lower-cased address) into a tab, chosen ones included.
  [[nodiscard]] Result<void> set_sender_category(std::string_view address, std::string_view category) const;

  // ---- stored-mail search (store_search.cpp) ----

  // A filter on finished search results; it runs while the search holds its reading connection.
  using KeepSummary = std::function<bool(const ThreadSummary&)>;
  struct SearchResult {
    std::vector<ThreadSummary> threads;
    std::int64_t in_bin = 0;  // conversations with matching mail in Trash or Junk
  };
  // Matching conversations (or single mails), newest match first, best subject matches in front.
  // `extra_ids` are accepted whatever the words say; `keep` may drop finished summaries, which
  // then neither come back through older mail of the same conversation nor count toward `limit`.
  // Filters that set nothing answer an empty result without touching the database.
  [[nodiscard]] Result<SearchResult> search_threads_where(const SearchFilters& filters,
                                                          std::span<const std::int64_t> extra_ids,
                                                          std::int64_t limit, bool conversations,
                                                          const KeepSummary& keep) const;
  [[nodiscard]] Result<SearchResult> search_threads(const SearchFilters& filters,
                                                    std::span<const std::int64_t> extra_ids, std::int64_t limit,
                                                    bool conversations) const;

  // ---- thread detail and message copies (store_thread.cpp) ----

  // The conversation as the reader shows it, oldest first, one record per Message-ID. A "msg:"
  // key names one message of this account (NotFound "message" otherwise), shown from any folder.
  [[nodiscard]] Result<std::vector<MessageDetail>> get_thread(std::int64_t account_id, std::string_view thread_key,
                                                              std::optional<std::int64_t> viewed_folder) const;
  // NotFound "message" for an unknown id (reader).
  [[nodiscard]] Result<MessageDetail> message_detail(std::int64_t message_id) const;
  // Every stored copy of the thread (all folders); for a "msg:" key the copies of that one mail.
  [[nodiscard]] Result<std::vector<ThreadCopy>> thread_copies(std::int64_t account_id,
                                                              std::string_view thread_key) const;
  // NotFound "message" for an unknown id.
  [[nodiscard]] Result<MessageLocation> message_location(std::int64_t message_id) const;
  [[nodiscard]] Result<std::optional<std::string>> message_thread(std::int64_t message_id) const;
  // (message key, thread key); no such message fails with the no-rows error.
  [[nodiscard]] Result<std::pair<std::string, std::string>> key_and_thread(std::int64_t folder_id,
                                                                           std::uint32_t uid) const;
  // The thread's Message-IDs dated on or before `latest`, each once, oldest first.
  [[nodiscard]] Result<std::vector<std::string>> thread_rfc_ids(std::int64_t account_id, std::string_view thread_key,
                                                                std::int64_t latest) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> message_with_rfc(std::int64_t account_id,
                                                                     std::string_view rfc_id) const;
  [[nodiscard]] Result<void> delete_message(std::int64_t message_id) const;
  [[nodiscard]] Result<void> set_message_seen(std::int64_t message_id, bool seen) const;
  [[nodiscard]] Result<void> set_message_flagged(std::int64_t message_id, bool flagged) const;
  // Whether the thread holds encrypted mail; a "msg:" key of another account answers no.
  [[nodiscard]] Result<bool> thread_encrypted(std::int64_t account_id, std::string_view thread_key) const;

  // ---- contacts from mail (store_contacts.cpp) ----

  // Address suggestions: matching saved people first, then the account's correspondents, most
  // frequent first, at most `limit` in all, each address once.
  [[nodiscard]] Result<std::vector<Contact>> contacts(std::int64_t account_id, std::string_view typed,
                                                      std::int64_t limit) const;
  // The correspondents of the account whose name or address holds `query` (lower-cased).
  [[nodiscard]] Result<std::vector<Contact>> mail_contacts(std::int64_t account_id, std::string_view query,
                                                           std::int64_t row_limit) const;
  // Learns the To addresses of the account's sent mail.
  [[nodiscard]] Result<void> note_contacts(std::int64_t account_id) const;
  [[nodiscard]] Result<std::set<std::string>> written_to() const;
  [[nodiscard]] Result<std::set<std::string>> contact_domains() const;
  // The saved people (not deleted), by name ignoring case (people.cpp).
  [[nodiscard]] Result<std::vector<Person>> saved_people() const;
  // One contact per address of every saved person matching the lower-cased query (people.cpp).
  [[nodiscard]] Result<std::vector<Contact>> saved_contacts(std::string_view query) const;

  // ---- spam verdicts and the word model (store_spam.cpp) ----

  // Releases all mail held back by the screener (screened 1 -> 0).
  [[nodiscard]] Result<void> clear_all_screened() const;
  // Marks all first-look mail (old_mail 2) as new mail (old_mail 0), for the whole store.
  [[nodiscard]] Result<void> first_look_is_news() const;
  [[nodiscard]] Result<void> save_verdict(std::string_view message_key, std::int64_t score, std::int64_t risk,
                                          const std::vector<spam::Reason>& reasons) const;
  [[nodiscard]] Result<bool> has_verdict(std::string_view message_key) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> verdict_risk(std::string_view message_key) const;
  [[nodiscard]] Result<void> mark_auto_moved(std::string_view message_key) const;
  [[nodiscard]] Result<void> save_signals(std::int64_t folder_id, std::uint32_t uid,
                                          const spam::Signals& signals) const;
  [[nodiscard]] Result<std::vector<std::uint32_t>> uids_missing_signals(std::int64_t folder_id,
                                                                        std::int64_t limit) const;
  // The account's inbox mail with its signals read that waits for a verdict; old mail never.
  [[nodiscard]] Result<std::vector<MailToCheck>> mail_to_check(std::int64_t account_id, std::int64_t limit) const;
  // Inbox mail whose verdict calls for a move to junk (score 100; widened: risk 2 of new mail).
  [[nodiscard]] Result<std::vector<MailToCheck>> spam_to_move(std::int64_t account_id, bool widen) const;
  [[nodiscard]] Result<std::vector<MailToCheck>> thread_mail(std::int64_t account_id, std::string_view thread_id,
                                                             std::int64_t folder_id) const;
  // Trains the word counts once per side for the key; switching sides moves the contribution.
  [[nodiscard]] Result<void> learn(std::string_view message_key, const std::set<std::string>& words,
                                   bool spam) const;
  // Keeps the larger of the stored and the received counts of every word.
  [[nodiscard]] Result<void> merge_words(std::span<const WordCount> words) const;
  // (spam, good) of each word that has a row, in set order.
  [[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::int64_t>>> word_counts(
      const std::set<std::string>& words) const;
  [[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> learned_totals() const;
  // The totals row first, then the most used words.
  [[nodiscard]] Result<std::vector<WordCount>> top_words(std::int64_t limit) const;
  // (message key, subject and text) of untrained mail of one kind, newest first.
  [[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> mail_to_learn(std::int64_t account_id,
                                                                                     LearnFrom from,
                                                                                     std::int64_t limit) const;
  [[nodiscard]] Result<std::vector<nlohmann::json>> spam_report(std::int64_t limit) const;
  struct LinkWarning {
    std::string message_key;
    std::int64_t score = 0;
    std::string reasons_json;
    std::string html;
    std::string from_addr;
    std::string auth;
    bool operator==(const LinkWarning&) const = default;
  };
  [[nodiscard]] Result<std::vector<LinkWarning>> link_warnings() const;

  // ---- AI sorting and quick replies (store_sorting.cpp) ----

  // Unread new inbox mail judged below spam that the AI sorter has not seen, newest first.
  [[nodiscard]] Result<std::vector<MailToCheck>> mail_to_sort(std::int64_t account_id, std::int64_t limit) const;
  // A tab the user chose stays; the label is always replaced (none clears it).
  [[nodiscard]] Result<void> save_ai_sort(std::int64_t message_id, const std::optional<std::string>& category,
                                          const std::optional<std::string>& label) const;
  [[nodiscard]] Result<void> mark_ai_checked(std::int64_t message_id) const;
  struct MassMail {
    std::int64_t id = 0;
    std::string from_addr;
    std::string subject;
    bool operator==(const MassMail&) const = default;
  };
  [[nodiscard]] Result<std::vector<MassMail>> mass_mail_to_sort(std::int64_t account_id) const;
  // None when none are stored (or the stored text is unreadable); an empty list is an answer.
  [[nodiscard]] Result<std::optional<std::vector<std::string>>> quick_replies(std::int64_t message_id) const;
  [[nodiscard]] Result<void> save_quick_replies(std::int64_t message_id, const std::vector<std::string>& replies) const;
  // Recent inbox mail that needs the user, still the newest of its conversation, not from the
  // account itself and without stored replies; newest first.
  [[nodiscard]] Result<std::vector<std::int64_t>> mail_needing_quick_replies(std::int64_t account_id,
                                                                             std::int64_t limit) const;
  // The same as seen at `now` (Unix seconds) instead of the database's clock.
  [[nodiscard]] Result<std::vector<std::int64_t>> mail_needing_quick_replies_at(std::int64_t account_id,
                                                                                std::int64_t limit,
                                                                                std::int64_t now) const;

  // ---- facts, ways out and held images (store_facts.cpp) ----

  // The facts of a body's HTML (none without HTML).
  using FactsOf = std::function<std::vector<facts::Fact>(const std::optional<std::string>& html)>;
  // The unsubscribe link of a body's HTML, when it has one.
  using WayOutOf = std::function<std::optional<std::string>(const std::optional<std::string>& html)>;
  // One batch of the facts back-fill over bodies stored earlier, their facts worked out by
  // `facts_of`; a short batch ends it for good.
  [[nodiscard]] Result<void> fill_some_facts(std::int64_t batch, const FactsOf& facts_of) const;
  // One batch of the unsubscribe-link back-fill, newest bodies first, links found by `way_out_of`.
  [[nodiscard]] Result<void> fill_some_ways_out(std::int64_t batch, const WayOutOf& way_out_of) const;
  // Facts of a kind from authenticated mail within [from, until), by start time, at most 50.
  [[nodiscard]] Result<std::vector<StoredFact>> facts_of(std::string_view kind, std::optional<std::int64_t> from,
                                                         std::optional<std::int64_t> until, bool newest_first) const;
  // A message id without a row fails with the no-rows error.
  [[nodiscard]] Result<WayOut> unsubscribe_link(std::int64_t message_id) const;
  [[nodiscard]] Result<void> note_images_held(std::int64_t message_id) const;
  [[nodiscard]] Result<std::int64_t> images_held_count() const;

  // ---- the "needs you" priority (store_priority.cpp) ----

  // Conversations of the inbox that need the user (only those with unread mail when asked).
  [[nodiscard]] Result<std::int64_t> needs_you_count(std::int64_t folder_id, bool unread_only) const;

  // ---- cached AI summaries (store_ai.cpp) ----

  // Deletes the account's cached AI summaries (keys "<account id>:<thread>"); Db on failure.
  [[nodiscard]] Result<void> forget_summaries(std::int64_t account_id) const;

  // ---- settings that follow the user (store_follow.cpp; marks store_marks.cpp; the screener's
  // release of one sender store_screen.cpp) ----

  // Releases the mail the screener holds from one sender (address compared ignoring case).
  [[nodiscard]] Result<void> clear_screened_for(std::string_view address) const;
  // In one transaction: clears pin, mute, snooze and follow-up of every stored conversation mark
  // (a follow-up already due keeps its start), writes each mark whose inbox is the sync id of a
  // local account, then drops the marks left empty. Rolled back on any failure (Db).
  [[nodiscard]] Result<void> replace_marks(std::span<const MarkCopy> marks) const;
  // Stores the fingerprints and the change times of an offered settings set together, so one is
  // never saved without the other. Db on failure, nothing changed.
  [[nodiscard]] Result<void> save_offered_settings(std::string_view snapshot, std::string_view key_times) const;

  // What the store writes when it takes in a settings set received from the user's other devices.
  struct SettingsIntake {
    bool (*follows)(std::string_view key) = nullptr;  // the local rows the received set governs
    std::map<std::string, std::string> rows;          // stored as given, replacing
    std::optional<std::vector<WordCount>> words;      // merged, keeping the larger counts
    std::vector<MarkCopy> marks;                      // replace every local mark
    const std::map<std::string, std::string>* received = nullptr;  // its "person:" entries
    std::vector<std::pair<std::string, std::string>> sender_tabs;  // (address, category)
    bool release_all_screened = false;
    std::vector<std::string> released_senders;
    bool clear_pictures = false;
  };
  // Takes in a received set all or nothing, in one transaction on the writer: deletes every row
  // that `follows` names and `rows` lacks, stores `rows`, merges the words, replaces the marks,
  // updates the address book, files the senders' mail into their tabs, releases screened mail and
  // empties the picture cache as asked; then runs `before_commit` (the caller's own write outside
  // the database) and commits only when it succeeded. Any failure rolls back and is returned.
  [[nodiscard]] Result<void> take_in_settings(const SettingsIntake& intake,
                                              const std::function<Result<void>()>& before_commit) const;

  // ---- mail waiting for the rules (store_rules.cpp) ----

  // The account's mail not yet through the rules (any folder), oldest first, at most `limit`.
  [[nodiscard]] Result<std::vector<MailToCheck>> rule_mail_new(std::int64_t account_id, std::int64_t limit) const;
  // Marks the messages as through the rules, in one transaction; held inbox mail shows from then
  // on. Unknown ids are skipped.
  [[nodiscard]] Result<void> mark_rules_done(std::span<const std::int64_t> message_ids) const;

  // ---- purchase marks (store_purchases.cpp) ----

  // Whether a message is purchase mail, from its subject and sender address.
  using IsPurchase = std::function<bool(std::string_view subject, std::string_view sender)>;
  // Marks every message not yet classified as purchase mail or not (`is_purchase` on its subject
  // and sender), in one transaction.
  [[nodiscard]] Result<void> sort_purchases(const IsPurchase& is_purchase) const;

  // ---- what new-mail notifications read (store_alerts.cpp) ----

  // One new message as the notification choice sees it.
  struct AlertFacts {
    std::optional<std::int64_t> spam_score;  // none without a verdict
    std::int64_t spam_risk = 0;              // 0 clean, 1 suspicious, 2 likely spam
    bool muted = false;                      // its conversation is muted
    bool screened = false;                   // held back by the screener
    bool needs_you = false;
    std::string preview;                     // the stored snippet
    bool operator==(const AlertFacts&) const = default;
  };
  // The facts of the account's inbox copy of the message with this key (any copy when none lies
  // in the inbox); none when no such message is stored.
  [[nodiscard]] Result<std::optional<AlertFacts>> alert_facts(std::int64_t account_id,
                                                              std::string_view message_key) const;

  // ---- meaning vectors for search by meaning (store_meanings.cpp) ----

  // The newest queued messages outside junk, trash and drafts, with the text to embed: subject, a
  // full stop and a space, then the body text (or the preview when the body has none) (reader).
  [[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> mail_wanting_meaning(
      std::int64_t limit) const;
  // Stores a message's quantised vector (empty: none could be made) and takes it off the queue.
  [[nodiscard]] Result<void> save_meaning(std::int64_t message_id, const std::vector<std::uint8_t>& bytes) const;

  // Feature blocks of further store operations go above this line, one block per store_*.cpp.

 private:
  explicit Store(db::Connection writer);
  void add_readers(std::vector<db::Connection> readers);
  Held hold(Slot& slot, std::shared_ptr<Slot> keep) const;
  static void vacuum_if_worth_it(Slot& writer);

  std::vector<std::unique_ptr<Slot>> readers_;
  std::shared_ptr<Slot> writer_;
  std::unique_ptr<HeldSeen> held_seen_;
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

inline constexpr int kSchemaVersion = 46;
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
