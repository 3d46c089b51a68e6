// Folding the write-ahead log into the database file off the writer's path.
//
// SQLite's own rule folds the log on the committing thread once it holds 1,000 pages: the commit
// that crosses the mark copies every page the log holds into the file and waits for the disk twice
// before it returns, so a command that saved one large body, or a sync batch, answered only after
// that copy. Here the writer's commit only signals a thread of the store's own, which folds with a
// connection of its own while the writer goes on (a passive fold never blocks a writer or a
// reader). Should the log still grow far past the mark (the thread falls behind, or cannot open
// its connection) the writer folds it itself, as before, so the log stays bounded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "store/db.h"

struct sqlite3;

namespace velmio::store {

class LogFolder {
 public:
  // `open` makes the folding connection (read-write, unlocked with the file's key), called once on
  // the committing thread of the first commit past the mark; none when it cannot, and the writer
  // then folds its log itself.
  using Opener = std::function<std::optional<db::Connection>()>;
  explicit LogFolder(Opener open);
  // Stops the thread after a fold under way and closes its connection. The writer it watches must
  // stop calling it first (unwatch).
  ~LogFolder();
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  // The log's pages at which a fold is started, and at which the writer folds it itself.
  static constexpr int kFoldPages = 1000;
  static constexpr int kWriterFoldsPages = 16 * kFoldPages;

  // Makes `writer`'s commits report to this folder in place of SQLite's own rule. The folder must
  // outlive the hook: call unwatch before destroying it.
  void watch(sqlite3* writer);
  static void unwatch(sqlite3* writer);

  // While one is held the thread starts no fold (waiting for one under way first), so a fold of
  // the writer's own that must finish (one that empties the log) does not find it busy.
  class Paused {
   public:
    explicit Paused(LogFolder& folder) : folder_(&folder) {}
    Paused(Paused&& other) noexcept : folder_(std::exchange(other.folder_, nullptr)) {}
    Paused& operator=(Paused&&) = delete;
    ~Paused();

   private:
    LogFolder* folder_;
  };
  [[nodiscard]] Paused pause();

  // Folds done by the thread so far (tests).
  std::int64_t folds() const;
  // Waits until the thread has no fold asked for or under way (tests).
  void settle();

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  // Hands a fold to the thread; false when there is none to hand it to (no connection, no thread).
  bool ask();
  void run();

  Opener open_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;    // guarded by mutex_
  bool folding_ = false;  // guarded by mutex_
  bool stopping_ = false; // guarded by mutex_
  int paused_ = 0;        // guarded by mutex_
  bool cannot_open_ = false;  // guarded by mutex_
  bool tried_opening_ = false;  // the writer's committing thread only
  std::int64_t folds_ = 0;    // guarded by mutex_
  std::optional<db::Connection> conn_;  // set once before the thread starts; then the thread's
  std::thread thread_;                  // started on the first fold asked for; guarded by mutex_
};

}  // namespace velmio::store
