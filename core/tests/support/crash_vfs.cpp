#include "support/crash_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace velmio::testing::crash {
namespace {

namespace fs = std::filesystem;

// One write (data) or truncation (no data, `offset` the new size) not yet synced.
struct Change {
  bool truncate = false;
  std::int64_t offset = 0;
  std::string data;
};

// What the disk holds of one file for sure, and what may or may not have reached it.
struct Record {
  std::string path;  // where it was last opened
  std::string durable;
  std::vector<Change> pending;
};

// A file is known by its inode: a rename (the encrypted copy put in place of a plain file) keeps
// it, and a new file under an old name is another one.
using Inode = std::pair<dev_t, ino_t>;

std::optional<Inode> inode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Inode{st.st_dev, st.st_ino};
}

// The files and folders under a watched folder, as read at one moment.
struct Tree {
  std::map<std::string, std::string> files;  // path, bytes
  std::set<std::string> folders;
};

// Files outside SQLite: what their last fsync made durable, and how the power found them.
struct Plain {
  fs::path root;  // empty: none watched
  std::map<std::string, std::string> synced;            // a file's bytes at its last sync
  std::map<std::string, std::set<std::string>> listed;  // a folder's entries at its last sync
  std::optional<Tree> at_cut;
};

struct State {
  std::mutex mutex;
  std::map<Inode, Record> files;
  Plain plain;
  std::optional<std::int64_t> cut_at;
  std::int64_t count = 0;
  bool cut = false;
};

State& state() {
  static State s;
  return s;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.insert(entry.path().filename().string());
  return out;
}

Tree read_tree(const fs::path& root) {
  Tree t;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return t;
  t.folders.insert(root.string());
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (entry.is_directory(ec)) t.folders.insert(entry.path().string());
    if (entry.is_regular_file(ec)) t.files[entry.path().string()] = read_all(entry.path().string());
  }
  return t;
}

// Where a recorded file lies now: where it was opened, or where a rename took it.
std::optional<fs::path> current_place(const Record& r, const Inode& inode) {
  if (inode_of(r.path) == inode) return fs::path(r.path);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(r.path).parent_path(), ec)) {
    if (inode_of(entry.path().string()) == inode) return entry.path();
  }
  return std::nullopt;
}

// Lays one change down on an image of the file.
void apply(std::string& image, const Change& c) {
  const auto at = static_cast<std::size_t>(c.offset);
  if (c.truncate) {
    image.resize(at);
    return;
  }
  if (at == image.size()) {  // the log grows at its end: no zero fill first
    image += c.data;
    return;
  }
  if (image.size() < at + c.data.size()) image.resize(at + c.data.size(), '\0');
  std::memcpy(image.data() + at, c.data.data(), c.data.size());
}

// Counts one write, sync or truncation; false once the power is cut (this one included).
bool may_go_on(State& s) {
  if (s.cut) return false;
  ++s.count;
  if (s.cut_at && s.count >= *s.cut_at) {
    s.cut = true;
    if (!s.plain.root.empty()) s.plain.at_cut = read_tree(s.plain.root);
    return false;
  }
  return true;
}

sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs crash_vfs{};
sqlite3_io_methods crash_methods{};

// Our file, with the Unix VFS's own file right after it.
struct File {
  sqlite3_file base;
  Inode* inode;  // none for files we do not record (temporary ones)
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

int x_close(sqlite3_file* f) {
  File* file = of(f);
  const int rc = file->real()->pMethods->xClose(file->real());
  delete file->inode;
  file->inode = nullptr;
  return rc;
}

int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  File* file = of(f);
  if (file->inode == nullptr) return file->real()->pMethods->xWrite(file->real(), buf, amount, offset);
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!may_go_on(s)) return SQLITE_IOERR_WRITE;
  const int rc = file->real()->pMethods->xWrite(file->real(), buf, amount, offset);
  if (rc == SQLITE_OK) {
    s.files[*file->inode].pending.push_back(
        Change{false, offset, std::string(static_cast<const char*>(buf), static_cast<std::size_t>(amount))});
  }
  return rc;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  File* file = of(f);
  if (file->inode == nullptr) return file->real()->pMethods->xTruncate(file->real(), size);
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!may_go_on(s)) return SQLITE_IOERR_TRUNCATE;
  const int rc = file->real()->pMethods->xTruncate(file->real(), size);
  if (rc == SQLITE_OK) s.files[*file->inode].pending.push_back(Change{true, size, {}});
  return rc;
}

// Syncing is what this file system models: the real one is not asked to (it would only slow
// the runs), the changes since the last sync simply join the durable image. Every change to a
// recorded file comes through here, so the image is the file's bytes without reading them again.
int x_sync(sqlite3_file* f, int flags) {
  File* file = of(f);
  if (file->inode == nullptr) return file->real()->pMethods->xSync(file->real(), flags);
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!may_go_on(s)) return SQLITE_IOERR_FSYNC;
  Record& r = s.files[*file->inode];
  for (const Change& c : r.pending) apply(r.durable, c);
  r.pending.clear();
  return SQLITE_OK;
}

// The rest pass through to the Unix VFS's file.
int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  return of(f)->real()->pMethods->xRead(of(f)->real(), buf, amount, offset);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return of(f)->real()->pMethods->xFileSize(of(f)->real(), size);
}
int x_lock(sqlite3_file* f, int level) { return of(f)->real()->pMethods->xLock(of(f)->real(), level); }
int x_unlock(sqlite3_file* f, int level) { return of(f)->real()->pMethods->xUnlock(of(f)->real(), level); }
int x_check_reserved(sqlite3_file* f, int* out) {
  return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg);
}
int x_sector_size(sqlite3_file* f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); }
int x_device(sqlite3_file* f) { return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real()); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return of(f)->real()->pMethods->xShmMap(of(f)->real(), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return of(f)->real()->pMethods->xShmLock(of(f)->real(), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { of(f)->real()->pMethods->xShmBarrier(of(f)->real()); }
int x_shm_unmap(sqlite3_file* f, int remove) { return of(f)->real()->pMethods->xShmUnmap(of(f)->real(), remove); }
// No memory-mapped reads: every page comes through xRead.
int x_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
int x_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = of(f);
  file->inode = nullptr;
  file->base.pMethods = nullptr;
  const int rc = base_vfs->xOpen(base_vfs, name, file->real(), flags, out_flags);
  if (rc != SQLITE_OK) {
    // The Unix VFS may leave methods set on failure; its close is then ours to call.
    if (file->real()->pMethods != nullptr) file->real()->pMethods->xClose(file->real());
    return rc;
  }
  file->base.pMethods = &crash_methods;
  const bool recorded = name != nullptr && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL |
                                                     SQLITE_OPEN_SUPER_JOURNAL)) != 0;
  if (!recorded) return SQLITE_OK;
  const auto inode = inode_of(name);
  if (!inode) return SQLITE_OK;
  file->inode = new Inode(*inode);
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto [it, added] = s.files.try_emplace(*inode);
  // A record whose old name now holds another file is of a file gone since, whose inode number
  // the system gave again to this one.
  if (!added && it->second.path != name && std::filesystem::exists(it->second.path) &&
      inode_of(it->second.path) != *inode) {
    it->second = Record{};
    added = true;
  }
  it->second.path = name;
  // A file first met here holds, for sure, what is on the disk now (written before arm()).
  if (added) it->second.durable = read_all(name);
  return SQLITE_OK;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.cut) return SQLITE_IOERR_DELETE;
  const auto inode = inode_of(name);
  const int rc = base_vfs->xDelete(base_vfs, name, sync_dir);
  if (rc == SQLITE_OK && inode) s.files.erase(*inode);
  return rc;
}

int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base_vfs->xAccess(base_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return base_vfs->xFullPathname(base_vfs, name, n, out);
}

// Lays the watched files down as the disk shows them after the cut (see watch()).
void lay_down_plain(Plain& p, std::mt19937_64& chance) {
  if (p.root.empty()) return;
  const Tree found = p.at_cut ? *p.at_cut : read_tree(p.root);
  std::error_code ec;
  fs::remove_all(p.root, ec);
  const auto entry_there = [&](const fs::path& path) {
    return p.listed[path.parent_path().string()].count(path.filename().string()) > 0 || (chance() & 1) == 1;
  };
  // A folder sorts before what it holds: its parent's fate is known first.
  std::set<std::string> kept;
  for (const auto& folder : found.folders) {
    const fs::path path(folder);
    const bool parent_kept = path == p.root || kept.count(path.parent_path().string()) > 0;
    if (!parent_kept || !entry_there(path)) continue;
    kept.insert(folder);
    fs::create_directory(path, ec);
  }
  for (const auto& [file, bytes] : found.files) {
    const fs::path path(file);
    if (kept.count(path.parent_path().string()) == 0 || !entry_there(path)) continue;
    const auto synced = p.synced.find(file);
    const std::string before = synced == p.synced.end() ? std::string() : synced->second;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << (bytes == before || (chance() & 1) == 1 ? bytes : before);
  }
}

// The folder an open descriptor names, or the file.
std::string path_of(int fd) {
  std::error_code ec;
  const auto p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : p.string();
}

bool watched(const Plain& p, const std::string& path) {
  if (p.root.empty() || path.empty()) return false;
  const std::string root = p.root.string();
  return path == p.root.parent_path().string() || path == root || path.rfind(root + "/", 0) == 0;
}

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    base_vfs = sqlite3_vfs_find(nullptr);
    if (base_vfs == nullptr) std::abort();
    crash_vfs = *base_vfs;
    crash_vfs.zName = "velmio-crash";
    crash_vfs.szOsFile = static_cast<int>(sizeof(File)) + base_vfs->szOsFile;
    crash_vfs.pNext = nullptr;
    crash_vfs.xOpen = x_open;
    crash_vfs.xDelete = x_delete;
    crash_vfs.xAccess = x_access;
    crash_vfs.xFullPathname = x_full_pathname;
    // The rest (randomness, sleep, time, dlopen, system calls) are the Unix VFS's own; they take
    // no sqlite3_vfs state of ours.
    crash_vfs.pAppData = base_vfs->pAppData;
    crash_methods = sqlite3_io_methods{3,
                                       x_close,
                                       x_read,
                                       x_write,
                                       x_truncate,
                                       x_sync,
                                       x_file_size,
                                       x_lock,
                                       x_unlock,
                                       x_check_reserved,
                                       x_file_control,
                                       x_sector_size,
                                       x_device,
                                       x_shm_map,
                                       x_shm_lock,
                                       x_shm_barrier,
                                       x_shm_unmap,
                                       x_fetch,
                                       x_unfetch};
    if (sqlite3_vfs_register(&crash_vfs, 1) != SQLITE_OK) std::abort();
  });
}

void arm(std::optional<std::int64_t> cut_at) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.files.clear();
  s.plain = Plain{};
  s.cut_at = cut_at;
  s.count = 0;
  s.cut = false;
}

std::int64_t operations() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.count;
}

bool cut() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.cut;
}

void reboot(std::uint64_t seed) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::mt19937_64 chance(seed);
  lay_down_plain(s.plain, chance);
  s.plain = Plain{};
  for (const auto& [inode, r] : s.files) {
    const auto place = current_place(r, inode);
    if (!place) continue;
    std::string image = r.durable;
    for (const Change& c : r.pending) {
      if ((chance() & 1) == 1) apply(image, c);  // else this one never reached the disk
    }
    std::ofstream out(*place, std::ios::binary | std::ios::trunc);
    out << image;
    // The shared-memory index was in memory: after a power cut it starts over.
    std::error_code ec;
    fs::remove(place->string() + "-shm", ec);
  }
  s.files.clear();
  s.cut_at.reset();
  s.cut = false;
}

void disarm() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.files.clear();
  s.plain = Plain{};
  s.cut_at.reset();
  s.cut = false;
}

void watch(const std::filesystem::path& folder) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  Plain& p = s.plain;
  p = Plain{};
  std::error_code ec;
  p.root = fs::weakly_canonical(folder, ec);
  const Tree now = read_tree(p.root);
  p.synced = now.files;
  for (const auto& f : now.folders) p.listed[f] = entries_of(f);
  if (!now.folders.empty()) p.listed[p.root.parent_path().string()] = {p.root.filename().string()};
}

}  // namespace velmio::testing::crash

// The program's own fsync, seen first by the crash file system: under a watched folder it is
// modelled (and may be where the power goes); elsewhere it is the system's.
extern "C" int fsync(int fd) {
  using namespace velmio::testing::crash;
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    const std::string path = s.plain.root.empty() ? std::string() : path_of(fd);
    if (watched(s.plain, path)) {
      if (!may_go_on(s)) {
        errno = EIO;
        return -1;
      }
      std::error_code ec;
      if (fs::is_directory(path, ec)) {
        s.plain.listed[path] = entries_of(path);
      } else {
        s.plain.synced[path] = read_all(path);
      }
      return 0;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
