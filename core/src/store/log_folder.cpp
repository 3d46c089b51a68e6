#include "store/log_folder.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

namespace velmio::store {

LogFolder::LogFolder(Opener open) : open_(std::move(open)) {}

LogFolder::~LogFolder() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  changed_.notify_all();
  if (thread.joinable()) thread.join();
  conn_.reset();  // before the writer closes, so its close is still the file's last
}

void LogFolder::watch(sqlite3* writer) { sqlite3_wal_hook(writer, &LogFolder::on_commit, this); }

void LogFolder::unwatch(sqlite3* writer) { sqlite3_wal_hook(writer, nullptr, nullptr); }

int LogFolder::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  auto* folder = static_cast<LogFolder*>(self);
  if (pages < kFoldPages) return SQLITE_OK;
  bool fold_here = pages >= kWriterFoldsPages;
  {
    std::lock_guard lock(folder->mutex_);
    fold_here = fold_here || folder->cannot_open_;
  }
  if (!fold_here && folder->ask()) return SQLITE_OK;
  // The writer's own fold, as SQLite's rule would have done it. A fold the thread has under way
  // answers busy here; the thread then copies what it can and the next commit looks again.
  (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

bool LogFolder::ask() {
  // Only the writer's commits ask, one at a time, so the connection is made once, here. It is
  // made on the committing thread rather than the folding one: unlocking the file is the only
  // cipher work a fold's connection does, and a thread of the store's own that never touches the
  // crypto library holds none of its per-thread state when the process ends.
  if (!tried_opening_) {
    tried_opening_ = true;
    std::optional<db::Connection> conn = open_();
    // A connection folds nothing until it has read the file once and so found its log.
    if (conn && !conn->exec("SELECT 1 FROM sqlite_master LIMIT 1")) conn.reset();
    std::lock_guard lock(mutex_);
    if (!conn) {
      cannot_open_ = true;
      return false;
    }
    conn_ = std::move(conn);
  }
  std::unique_lock lock(mutex_);
  if (cannot_open_) return false;
  if (stopping_) return true;
  asked_ = true;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      cannot_open_ = true;  // no thread: the writer folds as before
      asked_ = false;
      return false;
    }
  }
  lock.unlock();
  changed_.notify_all();
  return true;
}

void LogFolder::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return (asked_ && paused_ == 0) || stopping_; });
    if (stopping_) break;
    asked_ = false;
    folding_ = true;
    lock.unlock();
    // Passive: it copies what no reader still needs and never waits for the writer or a reader.
    (void)sqlite3_wal_checkpoint_v2(conn_->raw(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    folding_ = false;
    ++folds_;
    changed_.notify_all();
  }
}

LogFolder::Paused LogFolder::pause() {
  std::unique_lock lock(mutex_);
  ++paused_;
  changed_.wait(lock, [this] { return !folding_; });
  return Paused(*this);
}

LogFolder::Paused::~Paused() {
  if (folder_ == nullptr) return;
  {
    std::lock_guard lock(folder_->mutex_);
    --folder_->paused_;
  }
  folder_->changed_.notify_all();
}

std::int64_t LogFolder::folds() const {
  std::lock_guard lock(mutex_);
  return folds_;
}

void LogFolder::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ((!asked_ || paused_ > 0) && !folding_) || stopping_ || !thread_.joinable(); });
}

}  // namespace velmio::store
