// Opening the store file on real files in a temporary folder: every row of the file x key table,
// the file states, encryption of a plain file (made by Debian's sqlite3 from our batch texts),
// setting an unreadable file aside, damaged keys, and file modes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <chrono>
#include <future>
#include <thread>

#include "base/file_lock.h"

#include "support/memory_secret_store.h"
#include "store/store.h"
#include "support/store_fixture.h"

extern char** environ;

namespace velmio {
namespace {

using testing::MemorySecretStore;
using testing::TempDir;
namespace fs = std::filesystem;

const std::string kKeyringMessage =
    "Velmio couldn't read its key from the system keyring, so the mail saved on this computer can't be opened "
    "right now. Nothing has been deleted. Quit Velmio and open it again, and choose Allow if your computer asks "
    "about the system keyring.";

// Runs Debian's sqlite3 on a database with a script; no shell is involved, so any path works.
void run_sqlite3(const fs::path& db, const std::string& script) {
  TempDir scratch("velmio-sql");
  const auto file = scratch / "script.sql";
  testing::write_file(file, script);
  const std::string read = ".read " + file.string();
  std::vector<std::string> args = {"sqlite3", "-bail", db.string(), read};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed on " << db;
}

constexpr const char* kSampleRows =
    "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
    "  VALUES (1, 'ann@example.org', 'Ann', 'imap.example.org', 993, 'tls', 'ann', 'abc');"
    "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"
    "INSERT INTO messages (id, account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr,"
    "  to_json, cc_json, date, seen, flagged, size) VALUES"
    "  (1, 1, 1, 7, 'm1@x', 't1', 'Quarterly figures', 'Bo', 'bo@example.org', '[]', '[]', 1700000000, 0, 0, 99);"
    "INSERT INTO bodies (message_id, text, attachments_json) VALUES (1, 'the plain body', '[]');"
    "INSERT INTO settings (key, value) VALUES ('theme', 'dark');";

// A plain database at the current version, as Debian's sqlite3 3.40 builds it from our batches.
void make_plain_fixture(const fs::path& db, bool wal = true) {
  std::string script = "BEGIN;\n";
  for (auto batch : store::batches()) script += std::string(batch) + "\n";
  script += "PRAGMA user_version = " + std::to_string(store::kSchemaVersion) + ";\n";
  script += kSampleRows;
  script += "\nCOMMIT;\n";
  if (wal) script += "\nPRAGMA journal_mode = WAL;\n";
  run_sqlite3(db, script);
}

bool is_lower_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "mail.db.unreadable-" and the Unix seconds.
bool is_aside_name(const std::string& name) {
  const std::string prefix = "mail.db.unreadable-";
  if (!name.starts_with(prefix)) return false;
  const std::string secs = name.substr(prefix.size());
  return secs.size() >= 10 && secs.find_first_not_of("0123456789") == std::string::npos;
}

std::string kind_of(const Opening& o) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Opening::AsItWas>) return "AsItWas";
        if constexpr (std::is_same_v<T, Opening::EncryptedNow>) return "EncryptedNow";
        if constexpr (std::is_same_v<T, Opening::Unprotected>) return "Unprotected: " + v.reason;
        if constexpr (std::is_same_v<T, Opening::StartedFresh>) return "StartedFresh";
      },
      o.value);
}

FileState state_of(const fs::path& p) {
  auto s = Store::file_state(p);
  EXPECT_TRUE(s) << s.error().message();
  return s ? *s : FileState::Missing;
}

void make_encrypted(const fs::path& p, const std::string& key) {
  auto s = Store::open_with_key(p, key);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE(s->db()->exec(kSampleRows));
}

std::int64_t count(Store& s, const std::string& table) {
  auto n = s.db()->scalar<std::int64_t>("SELECT COUNT(*) FROM " + table);
  EXPECT_TRUE(n) << n.error().message();
  return n ? *n : -1;
}

// ---- the decision table ----

enum class KeyCase { ReadFails, Valid, None, NoneAndSaveFails };
enum class FileCase { Missing, Plain, Encrypted };

TEST(StoreOpen, EveryRowOfTheFileAndKeyTable) {
  const std::string unprotected_read = "Unprotected: " + MemorySecretStore::read_error().message();
  const std::string unprotected_write = "Unprotected: " + MemorySecretStore::write_error().message();
  struct Case {
    const char* name;
    FileCase file;
    KeyCase key;
    std::string outcome;     // kind_of the Opening, or "error: <message>"
    FileState after;         // the file's state afterwards
    bool key_kept_or_saved;  // "store-key" holds a valid key afterwards
  };
  const Case cases[] = {
      {"missing, read fails", FileCase::Missing, KeyCase::ReadFails, unprotected_read, FileState::Plain, false},
      {"missing, valid key", FileCase::Missing, KeyCase::Valid, "AsItWas", FileState::Encrypted, true},
      {"missing, new key", FileCase::Missing, KeyCase::None, "AsItWas", FileState::Encrypted, true},
      {"missing, new key unsaved", FileCase::Missing, KeyCase::NoneAndSaveFails, unprotected_write, FileState::Plain, false},
      {"plain, read fails", FileCase::Plain, KeyCase::ReadFails, unprotected_read, FileState::Plain, false},
      {"plain, valid key", FileCase::Plain, KeyCase::Valid, "EncryptedNow", FileState::Encrypted, true},
      {"plain, new key", FileCase::Plain, KeyCase::None, "EncryptedNow", FileState::Encrypted, true},
      {"plain, new key unsaved", FileCase::Plain, KeyCase::NoneAndSaveFails, unprotected_write, FileState::Plain, false},
      {"encrypted, read fails", FileCase::Encrypted, KeyCase::ReadFails, "error: " + kKeyringMessage, FileState::Encrypted, false},
      {"encrypted, valid key", FileCase::Encrypted, KeyCase::Valid, "AsItWas", FileState::Encrypted, true},
      {"encrypted, new key", FileCase::Encrypted, KeyCase::None, "StartedFresh", FileState::Encrypted, true},
      {"encrypted, new key unsaved", FileCase::Encrypted, KeyCase::NoneAndSaveFails, "error: " + kKeyringMessage,
       FileState::Encrypted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "mail.db";
    if (c.file == FileCase::Plain) make_plain_fixture(path);
    if (c.file == FileCase::Encrypted) make_encrypted(path, testing::kKeyA);
    const std::string before = testing::file_bytes(path);

    MemorySecretStore secrets;
    if (c.key == KeyCase::Valid) secrets.items["store-key"] = testing::kKeyA;
    secrets.fail_reads = c.key == KeyCase::ReadFails;
    secrets.fail_writes = c.key == KeyCase::NoneAndSaveFails;

    auto opened = Store::open_protected(path, secrets);
    const std::string outcome = opened ? kind_of(opened->opening) : "error: " + opened.error().message();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(state_of(path), c.after);
    const auto key = secrets.items.find("store-key");
    EXPECT_EQ(key != secrets.items.end() && store::is_valid_key(key->second), c.key_kept_or_saved);
    if (key != secrets.items.end() && c.key != KeyCase::Valid) {
      EXPECT_TRUE(is_lower_hex64(key->second)) << "a new key is lower-case hex";
    }
    if (!opened) {
      EXPECT_EQ(opened.error().kind(), CoreError::Kind::Invalid);
      EXPECT_EQ(testing::file_bytes(path), before) << "a refused file is left untouched";
      continue;
    }
    // Whatever happened, the store works and kept the mail it had.
    const bool had_mail = c.file != FileCase::Missing && c.outcome != "StartedFresh";
    EXPECT_EQ(count(opened->store, "messages"), had_mail ? 1 : 0);
    EXPECT_EQ(opened->store.reader_count(), 4u);
    if (c.outcome == "StartedFresh") {
      const auto& moved = std::get<Opening::StartedFresh>(opened->opening.value).moved_to;
      EXPECT_TRUE(is_aside_name(moved.filename().string())) << moved;
      EXPECT_EQ(testing::file_bytes(moved), before);
    }
  }
}

TEST(StoreOpen, UnprotectedStoreIsEncryptedOnceTheKeyringWorks) {
  TempDir dir;
  const auto path = dir / "mail.db";
  MemorySecretStore secrets;
  secrets.fail_reads = true;
  {
    auto first = Store::open_protected(path, secrets);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->store.db()->exec(kSampleRows));
  }
  secrets.fail_reads = false;
  auto second = Store::open_protected(path, secrets);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(kind_of(second->opening), "EncryptedNow");
  EXPECT_EQ(count(second->store, "messages"), 1);
  EXPECT_EQ(state_of(path), FileState::Encrypted);
}

TEST(StoreOpen, UpperCaseKeyOpensTheFile) {
  TempDir dir;
  const auto path = dir / "mail.db";
  const std::string lower = std::string(32, 'a') + std::string(32, '1');
  std::string upper = lower;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  make_encrypted(path, lower);
  MemorySecretStore secrets;
  secrets.items["store-key"] = upper;
  auto opened = Store::open_protected(path, secrets);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(kind_of(opened->opening), "AsItWas");
  EXPECT_EQ(count(opened->store, "messages"), 1);
}

TEST(StoreOpen, WrongKeySetsTheFileAsideWithItsLog) {
  TempDir dir;
  const auto path = dir / "mail.db";
  {
    // A file left with part of its data still in its log, as after a crash.
    TempDir src;
    make_encrypted(src / "mail.db", testing::kKeyA);
    auto c = db::Connection::open((src / "mail.db").string(), db::OpenMode::ReadWrite);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->key("x'" + testing::kKeyA + "'"));
    ASSERT_TRUE(c->exec("PRAGMA wal_autocheckpoint = 0; INSERT INTO settings (key, value) VALUES ('late', '1');"));
    fs::copy_file(src / "mail.db", path);
    fs::copy_file(src / "mail.db-wal", store::beside(path, "-wal"));
  }
  testing::write_file(store::beside(path, "-shm"), "left-over shm");
  ASSERT_GT(fs::file_size(store::beside(path, "-wal")), 0u);
  MemorySecretStore secrets;
  secrets.items["store-key"] = testing::kKeyB;

  auto opened = Store::open_protected(path, secrets);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ(kind_of(opened->opening), "StartedFresh");
  const auto moved = std::get<Opening::StartedFresh>(opened->opening.value).moved_to;
  EXPECT_TRUE(is_aside_name(moved.filename().string())) << moved;
  EXPECT_FALSE(fs::exists(store::beside(moved, "-shm")));
  // Nothing is lost: the set-aside file (with whatever of its log the library folded in while
  // trying the key) still opens with its own key and holds the late write.
  {
    auto old = db::Connection::open(moved.string(), db::OpenMode::ReadWrite);
    ASSERT_TRUE(old);
    ASSERT_TRUE(store::unlock(*old, testing::kKeyA));
    EXPECT_EQ(old->scalar<std::string>("SELECT value FROM settings WHERE key = 'late'"), "1");
  }
  EXPECT_EQ(count(opened->store, "messages"), 0);
  EXPECT_EQ(secrets.items["store-key"], testing::kKeyB) << "a valid key is never replaced";
}

// An empty file with a log, with the key at hand: set aside whole (the log beside it, unchanged),
// and a new store starts; it is never opened as an unprotected empty database.
TEST(StoreOpen, EmptyFileWithALogIsSetAsideWithItsLog) {
  TempDir dir;
  const auto path = dir / "mail.db";
  testing::write_file(path, "");
  const std::string log(8192, '\x5a');
  testing::write_file(store::beside(path, "-wal"), log);
  MemorySecretStore secrets;
  secrets.items["store-key"] = testing::kKeyA;
  auto opened = Store::open_protected(path, secrets);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ(kind_of(opened->opening), "StartedFresh");
  const auto moved = std::get<Opening::StartedFresh>(opened->opening.value).moved_to;
  EXPECT_EQ(fs::file_size(moved), 0u);
  EXPECT_EQ(testing::file_bytes(store::beside(moved, "-wal")), log);
  EXPECT_EQ(state_of(path), FileState::Encrypted);
}

// After a clean close the log is folded into the file: the file alone, copied elsewhere, opens
// with every row.
TEST(StoreOpen, CleanCloseLeavesEverythingInTheMainFile) {
  TempDir dir;
  const auto path = dir / "mail.db";
  {
    auto s = Store::open_with_key(path, testing::kKeyA);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_GT(s->reader_count(), 0u);
    ASSERT_TRUE(s->db()->exec("INSERT INTO settings (key, value) VALUES ('late', '1')"));
    // Every reader has read, as the app's lists do, so each holds the file open.
    for (std::size_t i = 0; i < s->reader_count(); ++i) {
      ASSERT_TRUE(s->reading_db()->scalar<std::int64_t>("SELECT COUNT(*) FROM settings"));
    }
  }
  const auto wal = store::beside(path, "-wal");
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal) << " bytes left in the log";
  TempDir copy;
  fs::copy_file(path, copy / "mail.db");
  auto alone = Store::open_with_key(copy / "mail.db", testing::kKeyA);
  ASSERT_TRUE(alone) << alone.error().message();
  EXPECT_EQ(alone->db()->scalar<std::string>("SELECT value FROM settings WHERE key = 'late'"), "1");
}

TEST(StoreOpen, OnlyAWrongKeyMovesAnEncryptedFile) {
  TempDir dir;
  const auto path = dir / "mail.db";
  make_encrypted(path, testing::kKeyA);
  {
    // The right key, but a migration that cannot run: the failure comes back, the file stays.
    auto s = Store::open_with_key(path, testing::kKeyA);
    ASSERT_TRUE(s);
    // Back at 39 with one of batch 40's two columns gone: batch 40 runs and fails on the other.
    ASSERT_TRUE(s->db()->exec("PRAGMA user_version = 39; ALTER TABLE messages DROP COLUMN tab_chosen;"));
  }
  MemorySecretStore secrets;
  secrets.items["store-key"] = testing::kKeyA;
  auto opened = Store::open_protected(path, secrets);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), CoreError::Kind::Db);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().string().find(".unreadable-"), std::string::npos) << e.path();
  }
  EXPECT_EQ(state_of(path), FileState::Encrypted);
}

// ---- damaged keys ----

TEST(StoreOpen, DamagedKeyIsKeptUnderABackupNameBeforeItIsReplaced) {
  struct Case {
    const char* name;
    std::string stored;
  };
  const Case cases[] = {
      {"63 digits", std::string(63, 'a')},
      {"65 digits", std::string(65, 'a')},
      {"a g", MemorySecretStore::malformed_key()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "mail.db";
    make_encrypted(path, testing::kKeyA);
    MemorySecretStore secrets;
    secrets.items["store-key"] = c.stored;
    auto opened = Store::open_protected(path, secrets);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(kind_of(opened->opening), "StartedFresh") << "a damaged key starts fresh at once";
    EXPECT_TRUE(store::is_valid_key(secrets.items["store-key"]));
    std::vector<std::string> backups;
    for (const auto& [name, value] : secrets.items) {
      if (name != "store-key") backups.push_back(value);
    }
    EXPECT_EQ(backups, std::vector<std::string>{c.stored});
  }
}

TEST(StoreOpen, SecondDamagedKeyNeverOverwritesTheFirstBackup) {
  TempDir dir;
  const auto path = dir / "mail.db";
  MemorySecretStore secrets;
  secrets.items["store-key"] = "first damaged";
  ASSERT_TRUE(Store::open_protected(path, secrets));
  secrets.items["store-key"] = "second damaged";
  ASSERT_TRUE(Store::open_protected(dir / "other.db", secrets));
  std::set<std::string> backups;
  for (const auto& [name, value] : secrets.items) {
    if (name.starts_with("store-key-damaged-")) backups.insert(value);
  }
  EXPECT_EQ(backups, (std::set<std::string>{"first damaged", "second damaged"}));
}

TEST(StoreOpen, DamagedKeyWhoseBackupFailsIsNotReplaced) {
  TempDir dir;
  const auto path = dir / "mail.db";
  make_encrypted(path, testing::kKeyA);
  const std::string before = testing::file_bytes(path);
  MemorySecretStore secrets;
  secrets.items["store-key"] = MemorySecretStore::malformed_key();
  secrets.fail_writes_with_prefix = "store-key-damaged-";
  auto opened = Store::open_protected(path, secrets);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), kKeyringMessage);
  EXPECT_EQ(secrets.items["store-key"], MemorySecretStore::malformed_key());
  EXPECT_EQ(testing::file_bytes(path), before);
  EXPECT_EQ(secrets.items.size(), 1u);
}

// ---- file states ----

TEST(StoreFileState, ReadsTheHeaderAndTheLog) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> main;  // none: no file
    std::optional<std::string> wal;
    FileState state;
  };
  std::string header("SQLite format 3\0", 16);
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt, FileState::Missing},
      {"empty, no log", "", std::nullopt, FileState::Missing},
      {"empty, empty log", "", "", FileState::Missing},
      // A log without its file is damaged: not opened (the library would drop the log), set aside.
      {"empty, non-empty log", "", "not a log at all", FileState::Encrypted},
      {"short file", "SQLite", std::nullopt, FileState::Encrypted},
      {"15 bytes of the header", header.substr(0, 15), std::nullopt, FileState::Encrypted},
      {"other header", std::string(4096, 'x'), std::nullopt, FileState::Encrypted},
      {"the header", header + std::string(100, '\0'), std::nullopt, FileState::Plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const auto p = d / "mail.db";
    if (c.main) testing::write_file(p, *c.main);
    if (c.wal) testing::write_file(store::beside(p, "-wal"), *c.wal);
    EXPECT_EQ(state_of(p), c.state);
    if (c.wal) {
      EXPECT_EQ(testing::file_bytes(store::beside(p, "-wal")), *c.wal) << "the log is left as it was";
    }
  }
  // A file that cannot be read (a folder in its place).
  fs::create_directory(dir / "folder.db");
  testing::write_file(dir / "folder.db" / "x", std::string(10000, 'x'));
  auto unreadable = Store::file_state(dir / "folder.db");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "Cannot read the mail database: Is a directory");
}

// ---- encryption ----

TEST(StoreEncrypt, PlainFixtureIsEncryptedCheckedAndSwapped) {
  TempDir dir;
  // A folder whose name holds a single quote, and a left-over copy of an interrupted run.
  const auto folder = dir / "it's mail";
  fs::create_directory(folder);
  const auto path = folder / "mail.db";
  make_plain_fixture(path);
  testing::write_file(store::beside(path, ".encrypting"), "half a copy");
  testing::write_file(store::beside(path, ".encrypting-wal"), "its log");

  ASSERT_TRUE(Store::encrypt_file(path, testing::kKeyA));
  EXPECT_EQ(state_of(path), FileState::Encrypted);
  EXPECT_FALSE(fs::exists(store::beside(path, ".encrypting")));
  EXPECT_FALSE(fs::exists(store::beside(path, ".encrypting-wal")));
  EXPECT_EQ(testing::file_bytes(path).find("Quarterly figures"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto s = Store::open_with_key(path, testing::kKeyA);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->db()->scalar<std::int64_t>("PRAGMA user_version"), store::kSchemaVersion);
  EXPECT_EQ(s->db()->scalar<std::string>("SELECT subject FROM messages WHERE rowid IN "
                                         "(SELECT rowid FROM search_index WHERE search_index MATCH 'quarter*')"),
            "Quarterly figures");
  EXPECT_EQ(s->db()->scalar<std::string>("SELECT value FROM settings WHERE key = 'theme'"), "dark");
}

TEST(StoreEncrypt, EveryFailureKeepsThePlainFileAndRemovesTheCopy) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& path)> arrange;
    std::string key;
    std::string message;
    bool wal = true;
  };
  const Case cases[] = {
      {"key too short", [](const fs::path&) {}, std::string(63, 'a'), "The store's key isn't valid."},
      {"not plain", [](const fs::path& p) { testing::write_file(p, std::string(100, 'x')); }, testing::kKeyA,
       "Only an unencrypted mail database can be encrypted."},
      {"left-over copy cannot go",
       [](const fs::path& p) {
         fs::create_directory(store::beside(p, ".encrypting"));
         testing::write_file(store::beside(p, ".encrypting") / "x", "x");
       },
       testing::kKeyA, "Could not tidy up: Is a directory"},
      {"old files cannot be swapped out",
       [](const fs::path& p) {
         fs::create_directory(store::beside(p, "-shm"));
         testing::write_file(store::beside(p, "-shm") / "x", "x");
       },
       testing::kKeyA, "Could not swap in the encrypted database: Is a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "mail.db";
    if (std::string(c.name) != "not plain") make_plain_fixture(path, c.wal);
    c.arrange(path);
    const std::string before = testing::file_bytes(path);
    auto r = Store::encrypt_file(path, c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(testing::file_bytes(path), before);
    if (std::string(c.name) != "left-over copy cannot go") {
      EXPECT_FALSE(fs::exists(store::beside(path, ".encrypting")));
    }
  }
}

TEST(StoreEncrypt, FolderNameThatIsNotUtf8IsRefused) {
  TempDir dir;
  const auto folder = dir.path() / std::string("bad\xff");
  fs::create_directory(folder);
  const auto path = folder / "mail.db";
  make_plain_fixture(path);
  auto r = Store::encrypt_file(path, testing::kKeyA);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "The mail folder's name can't be used.");
  EXPECT_EQ(state_of(path), FileState::Plain);
}

TEST(StoreEncrypt, BusyDatabaseStaysPlainAndInUse) {
  TempDir dir;
  const auto path = dir / "mail.db";
  make_plain_fixture(path);
  // A reader still on an older snapshot keeps the checkpoint from finishing: the log has a write
  // it has not seen.
  auto writer = db::Connection::open(path.string(), db::OpenMode::ReadWrite);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("PRAGMA wal_autocheckpoint = 0; INSERT INTO settings (key, value) VALUES ('a', '1');"));
  auto reader = db::Connection::open(path.string(), db::OpenMode::ReadOnly);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN"));
  ASSERT_TRUE(reader->scalar<std::int64_t>("SELECT COUNT(*) FROM settings"));
  ASSERT_TRUE(writer->exec("INSERT INTO settings (key, value) VALUES ('b', '1')"));

  MemorySecretStore secrets;
  auto opened = Store::open_protected(path, secrets);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(kind_of(opened->opening), "Unprotected: The mail database is still in use.");
  EXPECT_EQ(count(opened->store, "messages"), 1);
  EXPECT_EQ(state_of(path), FileState::Plain);
  EXPECT_FALSE(fs::exists(store::beside(path, ".encrypting")));
}
// ---- failures forced through the encryption's test hooks ----

// Installs encryption hooks for one test and clears them after, whatever happens.
class HooksInstalled {
 public:
  explicit HooksInstalled(store::EncryptHooks hooks) { store::set_encrypt_hooks_for_testing(std::move(hooks)); }
  ~HooksInstalled() { store::set_encrypt_hooks_for_testing({}); }
  HooksInstalled(const HooksInstalled&) = delete;
  HooksInstalled& operator=(const HooksInstalled&) = delete;
};

// The database a copy is made of: the copy's name is the database's plus ".encrypting".
fs::path plain_of(const fs::path& copy) {
  std::string s = copy.string();
  s.resize(s.size() - std::string_view(".encrypting").size());
  return s;
}

// A hook that changes the written copy with `sql` before it is checked against the plain file.
std::function<void(const fs::path&)> change_copy(std::string sql) {
  return [sql](const fs::path& copy) {
    auto c = db::Connection::open(copy.string(), db::OpenMode::ReadWrite);
    ASSERT_TRUE(c) << c.error().message();
    ASSERT_TRUE(store::unlock(*c, testing::kKeyA));
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << r.error().message();
  };
}

std::vector<std::string> copies_left(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".encrypting") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Reads the plain file as it is on disk, without opening it as a store (which would change it).
std::string plain_value(const fs::path& path, const std::string& sql) {
  auto c = db::Connection::open(path.string(), db::OpenMode::ReadOnly);
  EXPECT_TRUE(c) << c.error().message();
  if (!c) return "";
  auto v = c->scalar<std::string>(sql);
  return v ? *v : "error: " + v.error().message();
}

TEST(StoreEncrypt, ForcedFailuresKeepThePlainFileInUseAndRemoveTheCopy) {
  enum class At { CopyMade, CopyChecked, SwapChecks };
  const std::string mismatch = "The encrypted copy didn't match the mail database.";
  // Connections of the other writers that stay open (they keep their writes in the log).
  std::vector<db::Connection> writers;
  const auto late_write = [&writers](bool stay) {
    return [&writers, stay](const fs::path& copy) {
      auto c = db::Connection::open(plain_of(copy).string(), db::OpenMode::ReadWrite);
      ASSERT_TRUE(c) << c.error().message();
      auto r = c->exec("PRAGMA wal_autocheckpoint = 0;"
                       "INSERT OR REPLACE INTO settings (key, value) VALUES ('late', 'kept');");
      ASSERT_TRUE(r) << r.error().message();
      if (stay) writers.push_back(std::move(*c));
    };
  };
  struct Case {
    const char* name;
    At at;
    std::function<void(const fs::path& copy)> act;
    std::string message;
    bool late_write;  // another writer wrote 'late' while the copy was made
    bool start_up;    // also open at start-up (one case of each branch: the encryption is slow)
  };
  const Case cases[] = {
      // The copy can't be made: something else took its name after the leftovers were removed.
      {"copy cannot be made", At::CopyMade, [](const fs::path& copy) { testing::write_file(copy, "not ours"); },
       "Could not make the encrypted copy: File exists", false, true},
      // The copy is checked in this order: its pages, its version, its row counts, its objects.
      {"copy fails its quick check", At::CopyChecked,
       change_copy("PRAGMA writable_schema = ON;"
                   "UPDATE sqlite_schema SET sql = 'CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL "
                   "CHECK (value <> ''dark''))' WHERE name = 'settings';"),
       mismatch, false, false},
      {"copy has another version", At::CopyChecked, change_copy("PRAGMA user_version = 45"), mismatch, false, false},
      {"copy is a row short", At::CopyChecked, change_copy("DELETE FROM settings WHERE key = 'theme'"), mismatch,
       false, true},
      {"copy has an index less", At::CopyChecked, change_copy("DROP INDEX messages_folder_date"), mismatch, false,
       false},
      // Another writer committed after the rows were read, and is still connected: its write
      // waits in the log.
      {"log grew after the copy", At::SwapChecks, late_write(true), "The mail database is still in use.", true,
       true},
      // The same writer closed its connection: the library folded the log into the file and
      // deleted it, so only the file itself shows the write the swap would have lost.
      {"writer came and went after the copy", At::SwapChecks, late_write(false),
       "The mail database is still in use.", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "mail.db";
    make_plain_fixture(path);
    store::EncryptHooks at;
    (c.at == At::CopyMade ? at.before_copy_made : c.at == At::CopyChecked ? at.before_copy_checked
                                                                          : at.before_swap_checks) = c.act;
    HooksInstalled hooks(std::move(at));

    const std::string before = testing::file_bytes(path);
    auto r = Store::encrypt_file(path, testing::kKeyA);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(copies_left(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(state_of(path), FileState::Plain);
    // Only a write of another connection changed the file, and it is all still there.
    if (c.late_write) {
      EXPECT_EQ(plain_value(path, "SELECT value FROM settings WHERE key = 'late'"), "kept");
    } else {
      EXPECT_EQ(testing::file_bytes(path), before) << "the plain file is untouched";
    }
    EXPECT_EQ(plain_value(path, "SELECT subject FROM messages"), "Quarterly figures");

    if (c.start_up) {
      // At start-up the same failure leaves the plain file in use, to be tried again next time.
      MemorySecretStore secrets;
      secrets.items["store-key"] = testing::kKeyA;
      auto opened = Store::open_protected(path, secrets);
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_EQ(kind_of(opened->opening), "Unprotected: " + c.message);
      EXPECT_EQ(count(opened->store, "messages"), 1);
      EXPECT_EQ(opened->store.db()->scalar<std::string>("SELECT value FROM settings WHERE key = 'theme'"), "dark");
      if (c.late_write) {
        EXPECT_EQ(opened->store.db()->scalar<std::string>("SELECT value FROM settings WHERE key = 'late'"), "kept");
      }
      EXPECT_EQ(copies_left(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(state_of(path), FileState::Plain);
    }
    writers.clear();
  }
}

// ---- sharing the opening turn ----

// Beside another program that shares the opening turn (one reading a current encrypted store),
// an opening that only reads goes ahead at once; every opening that may change the file or the
// key waits until the other lets go, and waits in the queue, so later sharers wait behind it.
TEST(StoreOpen, OnlyAnOpeningThatChangesNothingSharesTheTurn) {
  using Setup = std::function<void(const fs::path&, MemorySecretStore&)>;
  const auto made = [](const fs::path& p, MemorySecretStore& secrets) {
    auto opened = Store::open_protected(p, secrets);
    ASSERT_TRUE(opened) << opened.error().message();
  };
  const auto made_then = [made](std::string sql) -> Setup {
    return [made, sql](const fs::path& p, MemorySecretStore& secrets) {
      made(p, secrets);
      // One bare connection: leaving write-ahead mode needs the file to itself.
      auto c = db::Connection::open(p.string(), db::OpenMode::ReadWrite);
      ASSERT_TRUE(c) << c.error().message();
      ASSERT_TRUE(store::unlock(*c, secrets.items["store-key"]));
      auto r = c->exec(sql);
      ASSERT_TRUE(r) << r.error().message();
    };
  };
  struct Case {
    const char* name;
    Setup setup;
    bool waits;
    std::string found;
  };
  const Case cases[] = {
      {"encrypted, current, key stored", made, false, "AsItWas"},
      {"one version behind", made_then("PRAGMA user_version = " + std::to_string(store::kSchemaVersion - 1)), true,
       "AsItWas"},
      {"a one-time repair not recorded", made_then("DELETE FROM repairs"), true, "AsItWas"},
      {"not in write-ahead mode", made_then("PRAGMA journal_mode = DELETE"), true, "AsItWas"},
      {"no file", [](const fs::path&, MemorySecretStore&) {}, true, "AsItWas"},
      {"plain file", [](const fs::path& p, MemorySecretStore&) { ASSERT_TRUE(Store::open(p)); }, true,
       "EncryptedNow"},
      {"key gone from the secret store",
       [made](const fs::path& p, MemorySecretStore& secrets) {
         made(p, secrets);
         secrets.items.erase("store-key");
       },
       true, "StartedFresh"},
      {"another key stored",
       [made](const fs::path& p, MemorySecretStore& secrets) {
         made(p, secrets);
         secrets.items["store-key"] = testing::kKeyB;
       },
       true, "StartedFresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "mail.db";
    MemorySecretStore secrets;
    c.setup(path, secrets);
    auto sharer = FileLock::wait_shared(store::beside(path, store::kOpeningLock));
    ASSERT_TRUE(sharer) << sharer.error().message();
    std::optional<FileLock> held(std::move(*sharer));
    auto opening = std::async(std::launch::async, [&] { return Store::open_protected(path, secrets); });
    if (c.waits) {
      EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      // The opening takes its place in the queue on its own thread, which a loaded machine may not
      // have run yet: a queue found free is let go at once, so the opening can still take it.
      bool queued = false;
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           !queued && std::chrono::steady_clock::now() < until;) {
        auto queue = FileLock::try_take(store::beside(path, store::kOpeningQueue));
        ASSERT_TRUE(queue) << queue.error().message();
        queued = !queue->has_value();
        if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(queued) << "the waiting opening is not in the queue";
      EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
      held.reset();
    }
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    held.reset();
    auto opened = opening.get();
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(kind_of(opened->opening), c.found);
    EXPECT_EQ(opened->store.db()->scalar<std::int64_t>("PRAGMA user_version"), store::kSchemaVersion);
    EXPECT_EQ(opened->store.db()->scalar<std::string>("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(opened->store.db()->scalar<std::int64_t>("SELECT COUNT(*) FROM repairs"),
              static_cast<std::int64_t>(store::one_time_repairs().size()));
  }
}

// ---- file modes and the in-memory store ----

TEST(StoreOpen, NewFolderIsOwnerOnlyAndTheFilesTooAndNoKeyLeaks) {
  TempDir dir;
  const auto path = dir / "new" / "deeper" / "mail.db";
  MemorySecretStore secrets;
  auto opened = Store::open_protected(path, secrets);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(opened->store.db()->exec(kSampleRows));
  struct Case {
    fs::path path;
    unsigned mode;
  };
  const Case cases[] = {
      {dir / "new", 0700}, {dir / "new" / "deeper", 0700}, {path, 0600}, {store::beside(path, "-wal"), 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
  const std::string& key = secrets.items["store-key"];
  for (const auto& e : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(testing::file_bytes(e.path()).find(key), std::string::npos) << e.path();
  }
}

TEST(StoreOpen, InMemoryStoreHasNoReadersNoFileAndNoKey) {
  auto s = Store::open_in_memory();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->reader_count(), 0u);
  EXPECT_EQ(s->db()->scalar<std::int64_t>("PRAGMA user_version"), store::kSchemaVersion);
  EXPECT_EQ(s->db()->scalar<std::string>("SELECT file FROM pragma_database_list WHERE name = 'main'"), "");
}

}  // namespace
}  // namespace velmio
