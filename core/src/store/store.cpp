// Connections and upkeep of the Store: one writer behind a mutex, up to four readers handed out
// by try-lock, the vacuum thread and the size figure.
#include "store/store.h"
#include "store/log_folder.h"
#include "store/threads.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace velmio {

namespace {
// Free pages above this make give_room_back rewrite the file; below it a vacuum costs more than
// the space it returns.
constexpr std::int64_t kVacuumFreePages = 9999;
}  // namespace

namespace {
std::filesystem::path file_of(db::Connection& conn) {
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  return name != nullptr ? std::filesystem::path(name) : std::filesystem::path();
}
}  // namespace

Store::Store(db::Connection writer)
    : file_path_(file_of(writer)) {
  writer_ = std::make_shared<Slot>(std::move(writer));
  held_seen_ = std::make_unique<HeldSeen>();
}

Store::~Store() {
  readers_.clear();
  writer_.reset();  // an upkeep thread still holding it closes it last
}

Store::Slot::Slot() = default;
Store::Slot::Slot(db::Connection c) : conn(std::move(c)) {}
Store::Slot::~Slot() {
  if (!folder) return;
  if (conn) store::LogFolder::unwatch(conn->raw());
  folder.reset();
}

void Store::add_readers(std::shared_ptr<const ReaderSource> source) {
  reader_source_ = std::move(source);
  for (int i = 0; i < kReaders; ++i) readers_.push_back(std::make_unique<Slot>());
  // A file's writer folds its log on a thread of its own (store/log_folder.h).
  writer_->folder = std::make_unique<store::LogFolder>([source = reader_source_] { return open_folding(*source); });
  writer_->folder->watch(writer_->conn->raw());
}

std::size_t Store::reader_count() const {
  return static_cast<std::size_t>(
      std::count_if(readers_.begin(), readers_.end(), [](const auto& r) { return !r->cannot_open.load(); }));
}

bool Store::ready(Slot& slot) const {
  if (slot.conn) return true;
  if (slot.cannot_open.load()) return false;
  slot.conn = open_reader(*reader_source_);
  if (!slot.conn) slot.cannot_open.store(true);
  return slot.conn.has_value();
}

Store::Held::~Held() {
  if (slot_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) slot_->failed = true;
}

Store::Held Store::hold(Slot& slot, std::shared_ptr<Slot> keep) const {
  return Held(&slot, std::unique_lock<std::mutex>(slot.mutex), std::move(keep));
}

Store::Held Store::db() const { return hold(*writer_, writer_); }

Store::Held Store::reading_db() const {
  for (const auto& r : readers_) {
    std::unique_lock<std::mutex> lock(r->mutex, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    if (r->failed) continue;  // released; a reader without an abnormal end is preferred
    if (!ready(*r)) continue;
    return Held(r.get(), std::move(lock), nullptr);
  }
  for (const auto& r : readers_) {
    if (r->cannot_open.load()) continue;
    std::unique_lock<std::mutex> lock(r->mutex);
    if (!ready(*r)) continue;
    return Held(r.get(), std::move(lock), nullptr);
  }
  return db();
}

std::thread Store::give_room_back() const {
  std::shared_ptr<Slot> writer = writer_;
  try {
    return std::thread([writer] { vacuum_if_worth_it(*writer); });
  } catch (const std::system_error&) {
    return {};  // no thread could be started: the file simply stays as it is
  }
}

void Store::vacuum_if_worth_it(Slot& writer) {
  {
    std::lock_guard<std::mutex> lock(writer.mutex);
    auto free_pages = writer.conn->scalar<std::int64_t>("PRAGMA freelist_count");
    if (!free_pages || *free_pages <= kVacuumFreePages) return;
    // Emptying the log needs the only fold under way to be this one.
    std::optional<store::LogFolder::Paused> paused;
    if (writer.folder) paused.emplace(writer.folder->pause());
    (void)writer.conn->exec("PRAGMA wal_checkpoint(TRUNCATE); VACUUM; PRAGMA wal_checkpoint(TRUNCATE);");
  }
}

namespace store {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace store

Result<void> Store::refresh_statistics() const {
  // The limit keeps one run to a few milliseconds per index whatever the size of the store.
  return db()->exec("PRAGMA analysis_limit = 1000; PRAGMA optimize;");
}

Result<std::int64_t> Store::database_size() const {
  if (file_path_.empty()) {
    auto conn = reading_db();
    return conn->scalar<std::int64_t>("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  }
  // What the store takes on the disk: the file, and its write-ahead log and the log's index,
  // which hold the recent writes until they are copied into the file (often tens of MB).
  std::int64_t bytes = 0;
  for (const std::string_view suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(store::beside(file_path_, suffix), ec);
    if (!ec) bytes += static_cast<std::int64_t>(size);
  }
  return bytes;
}

}  // namespace velmio
