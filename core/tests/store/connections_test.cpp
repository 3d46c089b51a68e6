// The Store's connections and upkeep: four readers opened on first use (fewer when some cannot
// open, none in memory), the order in which readers are handed out, reads beside a write, the
// vacuum threshold, the log's folding off the writer and the size figure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "store/log_folder.h"
#include "store/store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::TempDir;

Store open_keyed(const std::filesystem::path& p) {
  auto s = Store::open_with_key(p, testing::kKeyA);
  EXPECT_TRUE(s) << s.error().message();
  return std::move(*s);
}

std::int64_t scalar(db::Connection& c, const std::string& sql) {
  auto v = c.scalar<std::int64_t>(sql);
  EXPECT_TRUE(v) << sql << ": " << v.error().message();
  return v ? *v : -1;
}

TEST(StoreConnections, InMemoryReadsShareTheWriter) {
  auto s = Store::open_in_memory();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->reader_count(), 0u);
  db::Connection* reader = nullptr;
  {
    auto r = s->reading_db();
    reader = &*r;
    ASSERT_TRUE(r->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  }
  EXPECT_EQ(&*s->db(), reader);
  EXPECT_EQ(scalar(*s->db(), "SELECT COUNT(*) FROM t"), 1);
}

TEST(StoreConnections, FileStoreHasFourReadOnlyReaders) {
  TempDir dir;
  auto s = open_keyed(dir / "mail.db");
  EXPECT_EQ(s.reader_count(), 4u);
  auto r = s.reading_db();
  EXPECT_NE(&*r, &*s.db());
  auto write = r->exec("INSERT INTO settings (key, value) VALUES ('a', 'b')");
  ASSERT_FALSE(write);
  const DbError* cause = write.error().source();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->code, 8 /* SQLITE_READONLY */);
}

// The open descriptors of this process on `file` itself (not its log or shared memory).
int open_on(const std::filesystem::path& file) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    if (std::filesystem::read_symlink(fd.path(), ec) == file) ++n;
  }
  return n;
}

// A program that reads once pays for one reader: readers open when a read first needs them.
TEST(StoreConnections, ReadersOpenOnFirstUse) {
  TempDir dir;
  const auto path = std::filesystem::canonical(dir.path()) / "mail.db";
  auto s = open_keyed(path);
  EXPECT_EQ(open_on(path), 1) << "only the writer";
  EXPECT_EQ(s.reader_count(), 4u);
  EXPECT_EQ(scalar(*s.reading_db(), "SELECT COUNT(*) FROM settings"), 0);
  EXPECT_EQ(scalar(*s.reading_db(), "SELECT COUNT(*) FROM settings"), 0);
  EXPECT_EQ(open_on(path), 2) << "the writer and the one reader both reads took";
  {
    auto first = s.reading_db();
    auto second = s.reading_db();
    EXPECT_NE(&*first, &*second);
    EXPECT_EQ(open_on(path), 3);
  }
}

TEST(StoreConnections, StoreWorksWithTheReadersThatOpened) {
  TempDir dir;
  const auto path = dir / "mail.db";
  { auto first = open_keyed(path); }
  // Leave room for the writer and only some readers: raise the open-file limit step by step until
  // the store opens and its first read finds fewer than four readers (readers open on first use).
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // New files take the lowest free numbers, and the limit caps those numbers.
  int first_free = 0;
  while (fcntl(first_free, F_GETFD) != -1) ++first_free;
  std::optional<std::size_t> readers;
  std::string seen;
  for (rlim_t limit = first_free + 1; limit < static_cast<rlim_t>(first_free + 60) && !readers; ++limit) {
    rlimit low = old;
    low.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    auto s = Store::open_with_key(path, testing::kKeyA);
    if (s) {
      ASSERT_TRUE(s->db()->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('k', 'v')"));
      EXPECT_EQ(scalar(*s->reading_db(), "SELECT COUNT(*) FROM settings WHERE key = 'k'"), 1);
    }
    seen.append(" ").append(std::to_string(limit)).append(":");
    seen += s ? std::to_string(s->reader_count()) : s.error().message();
    if (s && s->reader_count() < 4) readers = s->reader_count();
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(readers.has_value()) << "no limit gave a store with some but not all readers:" << seen;
}

TEST(StoreConnections, ReadersAreTakenInOrderAndTheFirstIsWaitedFor) {
  TempDir dir;
  auto s = open_keyed(dir / "mail.db");
  ASSERT_EQ(s.reader_count(), 4u);

  // Hold all four readers on four threads, remembering which connection each got.
  std::vector<std::promise<void>> release(4);
  std::vector<std::promise<db::Connection*>> got(4);
  std::vector<std::thread> holders;
  std::vector<db::Connection*> conns(4);
  for (int i = 0; i < 4; ++i) {
    auto taken = got[i].get_future();
    holders.emplace_back([&, i] {
      auto r = s.reading_db();
      got[i].set_value(&*r);
      release[i].get_future().wait();
    });
    conns[i] = taken.get();  // one at a time, so holder i has reader i
  }
  EXPECT_EQ(std::set<db::Connection*>(conns.begin(), conns.end()).size(), 4u);

  std::atomic<db::Connection*> waited{nullptr};
  std::thread waiter([&] {
    auto r = s.reading_db();
    waited = &*r;
  });
  // Give the waiter time to find all four busy and queue on the first; then free the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  release[1].set_value();
  holders[1].join();
  EXPECT_EQ(waited.load(), nullptr) << "the waiter must queue on the first reader, not take a freed one";
  release[0].set_value();
  holders[0].join();
  waiter.join();
  release[2].set_value();
  release[3].set_value();
  holders[2].join();
  holders[3].join();
  EXPECT_EQ(waited.load(), conns[0]);
  // With every reader free again, the first is handed out first.
  EXPECT_EQ(&*s.reading_db(), conns[0]);
}

TEST(StoreConnections, ReaderWhoseHolderFailedIsPassedOver) {
  TempDir dir;
  auto s = open_keyed(dir / "mail.db");
  db::Connection* failed = nullptr;
  try {
    auto r = s.reading_db();
    failed = &*r;
    throw std::runtime_error("the command died half way");
  } catch (const std::runtime_error&) {
  }
  auto next = s.reading_db();
  EXPECT_NE(&*next, failed);
  EXPECT_EQ(scalar(*next, "SELECT 1"), 1);
}

TEST(StoreConnections, ReadsBesideAWriteNeverFail) {
  TempDir dir;
  auto s = open_keyed(dir / "mail.db");
  ASSERT_TRUE(s.db()->exec("CREATE TABLE n (x INTEGER)"));
  constexpr int kWrites = 200;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      auto c = s.db();
      auto tx = c->begin();
      if (!tx || !c->execute("INSERT INTO n VALUES (?1)", i) || !tx->commit()) ++failures;
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      std::int64_t last = 0;
      while (!done) {
        auto n = s.reading_db()->scalar<std::int64_t>("SELECT COUNT(*) FROM n");
        if (!n || *n < last) ++failures;
        if (n) last = *n;
      }
    });
  }
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(scalar(*s.reading_db(), "SELECT COUNT(*) FROM n"), kWrites);
}

// Brings the free-page count to exactly `target` by growing or shrinking a filler table.
void set_free_pages(Store& s, std::int64_t target) {
  auto c = s.db();
  // Pages freed inside the transaction that used them are not on the free list yet, so the
  // filler is written and emptied in transactions of their own.
  ASSERT_TRUE(c->exec("CREATE TABLE IF NOT EXISTS filler (b BLOB)"));
  ASSERT_TRUE(c->exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                      std::to_string(target + 200) + ") INSERT INTO filler SELECT zeroblob(3000) FROM k"));
  ASSERT_TRUE(c->exec("DELETE FROM filler"));
  // Then use the free pages up one row (one page: two rows never share a page) at a time.
  for (int guard = 0; guard < 1000; ++guard) {
    const std::int64_t free = scalar(*c, "PRAGMA freelist_count");
    if (free == target) return;
    if (free > target) {
      ASSERT_TRUE(c->exec("INSERT INTO filler VALUES (zeroblob(3000))"));
    } else {
      ASSERT_TRUE(c->exec("DELETE FROM filler WHERE rowid = (SELECT MAX(rowid) FROM filler)"));
    }
  }
  FAIL() << "could not reach " << target << " free pages";
}

TEST(StoreUpkeep, VacuumsOnlyAbove9999FreePages) {
  TempDir dir;
  const auto path = dir / "mail.db";
  auto s = open_keyed(path);
  struct Case {
    std::int64_t free_pages;
    bool vacuumed;
  };
  for (const Case c : {Case{9999, false}, Case{10000, true}}) {
    SCOPED_TRACE(c.free_pages);
    set_free_pages(s, c.free_pages);
    ASSERT_EQ(scalar(*s.db(), "PRAGMA freelist_count"), c.free_pages);
    const std::int64_t pages_before = scalar(*s.db(), "PRAGMA page_count");
    s.give_room_back().join();
    auto c2 = s.db();
    EXPECT_EQ(scalar(*c2, "PRAGMA freelist_count"), c.vacuumed ? 0 : c.free_pages);
    EXPECT_EQ(scalar(*c2, "PRAGMA page_count") < pages_before, c.vacuumed);
    if (c.vacuumed) {
      EXPECT_EQ(std::filesystem::file_size(store::beside(path, "-wal")), 0u);
    }
  }
}

// The handle is gone before the upkeep thread runs: the thread still vacuums through the writer
// it holds, and the file afterwards opens with its rows and its room given back.
TEST(StoreUpkeep, VacuumThreadOutlivesItsCaller) {
  TempDir dir;
  const auto path = dir / "mail.db";
  auto s = std::make_unique<Store>(open_keyed(path));
  ASSERT_TRUE(s->db()->exec("CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('still here')"));
  set_free_pages(*s, 10000);
  const std::int64_t pages_before = scalar(*s->db(), "PRAGMA page_count");
  std::thread t = s->give_room_back();
  s.reset();  // the thread keeps the writer alive on its own
  t.join();
  auto again = open_keyed(path);
  auto conn = again.db();
  EXPECT_EQ(scalar(*conn, "PRAGMA freelist_count"), 0);
  EXPECT_LT(scalar(*conn, "PRAGMA page_count"), pages_before);
  EXPECT_EQ(*conn->scalar<std::string>("SELECT v FROM kept"), "still here");
}

// A small file system of its own (tmpfs), unmounted at the end; empty path when this process
// may not mount one (the tests using it skip then).
class SmallDisk {
 public:
  SmallDisk() {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=8m") == 0) mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  std::filesystem::path path() const { return dir_.path(); }
  // Writes a filler file until nothing more fits.
  void fill() {
    std::FILE* f = std::fopen((dir_.path() / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  void free_up() { std::filesystem::remove(dir_.path() / "filler"); }

 private:
  TempDir dir_{"velmio-small-disk"};
  bool mounted_ = false;
};

// A full disk is named as such, whether a write finds no room or a new opening cannot make its
// shared-memory file; an open store keeps reading.
TEST(StoreFullDisk, SaysTheDiskIsFullAndKeepsReading) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const auto path = disk.path() / "mail.db";
  const std::string full = "Local mail database problem: " + std::string(db::kDiskFull);
  {
    auto s = open_keyed(path);
    ASSERT_TRUE(s.db()->exec("CREATE TABLE kept (v BLOB); INSERT INTO kept VALUES ('row one')"));
    ASSERT_EQ(scalar(*s.reading_db(), "SELECT COUNT(*) FROM kept"), 1);
    disk.fill();
    auto write = s.db()->exec("INSERT INTO kept SELECT zeroblob(1000000) FROM kept");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().code(), "db");
    EXPECT_EQ(write.error().message(), full);
    EXPECT_EQ(scalar(*s.reading_db(), "SELECT COUNT(*) FROM kept"), 1) << "reads go on";
    disk.free_up();
  }
  // Closed cleanly, so the next opening must make its shared-memory file anew: with no room for
  // it the opening fails with the same words.
  disk.fill();
  {
    auto s = Store::open_with_key(path, testing::kKeyA);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code(), "db");
    EXPECT_EQ(s.error().message(), full);
  }
  disk.free_up();
  auto again = open_keyed(path);
  EXPECT_EQ(scalar(*again.reading_db(), "SELECT COUNT(*) FROM kept"), 1);
}

// The Storage page's figure: what the store takes on the disk, its write-ahead log included,
// which holds the recent writes (often tens of MB) until they are copied into the file.
// ---- the write-ahead log folded off the writer (store/log_folder.h) ----

// A plain file in write-ahead mode with a table to fill, its log watched by `folder`.
struct LoggedFile {
  explicit LoggedFile(const std::filesystem::path& p) : path(p) {
    auto c = db::Connection::open(p.string(), db::OpenMode::ReadWriteCreate);
    EXPECT_TRUE(c) << c.error().message();
    conn.emplace(std::move(*c));
    EXPECT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE t (x BLOB);"));
  }
  // One commit adding about `pages` pages of 4 KiB.
  void add_pages(int pages) {
    ASSERT_TRUE(conn->exec("BEGIN"));
    for (int i = 0; i < pages; ++i) ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (randomblob(4000))"));
    ASSERT_TRUE(conn->exec("COMMIT"));
  }
  std::uintmax_t log_bytes() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(std::filesystem::path(path.string() + "-wal"), ec);
    return ec ? 0 : n;
  }
  std::optional<db::Connection> second() const {
    auto c = db::Connection::open(path.string(), db::OpenMode::ReadWrite);
    if (!c) return std::nullopt;
    return std::move(*c);
  }
  std::filesystem::path path;
  std::optional<db::Connection> conn;
};

TEST(StoreLogFolding, ACommitPastTheMarkReturnsWithoutWaitingForTheFold) {
  TempDir dir;
  LoggedFile file(dir / "f.db");
  std::atomic<int> opened = 0;
  {
    store::LogFolder folder([&]() -> std::optional<db::Connection> {
      ++opened;
      return file.second();
    });
    folder.watch(file.conn->raw());
    {
      // The thread may not fold yet: had the commit folded the log itself, or waited for the
      // thread, it would not return here, or the log would have started again at the small commit.
      auto held = folder.pause();
      file.add_pages(store::LogFolder::kFoldPages + 200);
      file.add_pages(10);
      EXPECT_EQ(folder.folds(), 0);
      auto st = file.conn->prepare("PRAGMA wal_checkpoint(PASSIVE)");
      ASSERT_TRUE(st);
      auto frames = st->maybe_one([](db::Row& r) { return r.i64(1); });
      ASSERT_TRUE(frames && *frames);
      EXPECT_GT(**frames, store::LogFolder::kFoldPages + 200);
    }
    file.add_pages(store::LogFolder::kFoldPages);
    folder.settle();
    EXPECT_GE(folder.folds(), 1);
    EXPECT_EQ(opened.load(), 1);
    // The thread's fold copied the whole log: the next writes start it again from its beginning.
    const auto folded = file.log_bytes();
    for (int round = 0; round < 4; ++round) {
      file.add_pages(store::LogFolder::kFoldPages / 2);
      folder.settle();
    }
    EXPECT_LE(file.log_bytes(), folded);
    store::LogFolder::unwatch(file.conn->raw());
  }
  EXPECT_EQ(scalar(*file.conn, "SELECT COUNT(*) FROM t"), store::LogFolder::kFoldPages + 200 + 10 + 3 * store::LogFolder::kFoldPages);
}

TEST(StoreLogFolding, WithoutItsConnectionTheWriterFoldsAsBefore) {
  TempDir dir;
  LoggedFile file(dir / "f.db");
  store::LogFolder folder([]() -> std::optional<db::Connection> { return std::nullopt; });
  folder.watch(file.conn->raw());
  file.add_pages(store::LogFolder::kFoldPages + 100);
  folder.settle();
  // From here on each commit past the mark folds on the writer: the log never grows past a round.
  for (int round = 0; round < 6; ++round) file.add_pages(store::LogFolder::kFoldPages);
  EXPECT_EQ(folder.folds(), 0);
  EXPECT_LT(file.log_bytes(), std::uintmax_t{3} * store::LogFolder::kFoldPages * 4200);
  store::LogFolder::unwatch(file.conn->raw());
}

TEST(StoreLogFolding, AStoresLastCloseStillFoldsItsLogAndKeepsEveryRow) {
  TempDir dir;
  const auto p = dir / "mail.db";
  {
    auto s = open_keyed(p);
    auto w = s.db();
    ASSERT_TRUE(w->exec("CREATE TABLE t (x BLOB)"));
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(w->exec("BEGIN"));
      for (int i = 0; i < 800; ++i) ASSERT_TRUE(w->exec("INSERT INTO t VALUES (randomblob(4000))"));
      ASSERT_TRUE(w->exec("COMMIT"));
    }
  }
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(p.string() + "-wal"), ec));
  auto again = open_keyed(p);
  EXPECT_EQ(scalar(*again.db(), "SELECT COUNT(*) FROM t"), 2400);
}

TEST(StoreUpkeep, DatabaseSizeCountsTheFileAndItsLog) {
  TempDir dir;
  auto s = open_keyed(dir / "mail.db");
  ASSERT_TRUE(s.db()->exec("CREATE TABLE filler (t TEXT)"));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(s.db()->execute("INSERT INTO filler (t) VALUES (?1)", std::string(4000, static_cast<char>('a' + i % 26))));
  }
  auto size = s.database_size();
  ASSERT_TRUE(size) << size.error().message();
  const auto on_disk = [&](const char* suffix) {
    return static_cast<std::int64_t>(std::filesystem::file_size(store::beside(dir / "mail.db", suffix)));
  };
  const std::int64_t wal = on_disk("-wal");
  EXPECT_GT(wal, 200'000) << "the writes are still in the log";
  EXPECT_EQ(*size, on_disk("") + wal + on_disk("-shm"));
  const std::int64_t pages = scalar(*s.db(), "PRAGMA page_count");
  const std::int64_t page_size = scalar(*s.db(), "PRAGMA page_size");
  EXPECT_GT(*size, pages * page_size);

  auto memory = Store::open_in_memory();
  ASSERT_TRUE(memory);
  auto in_memory = memory->database_size();
  ASSERT_TRUE(in_memory);
  const std::int64_t memory_pages = scalar(*memory->db(), "PRAGMA page_count");
  EXPECT_EQ(*in_memory, memory_pages * scalar(*memory->db(), "PRAGMA page_size"));
}

}  // namespace
}  // namespace velmio
