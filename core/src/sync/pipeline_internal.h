// The pipeline of the bulk passes (private to the sync): while the calling thread stores one
// batch, a reader thread already has the next FETCH in flight (or read), and a small pool of
// worker threads parses what was read into store rows.
//
// The caller stays the writer and keeps the order of every effect: it says which FETCHes it
// expects next (`expect`), then takes each answer in turn (`take`), parsed; what it stores, and
// when it checks a deadline, is exactly what it did one command at a time. The read-ahead is a
// guess only: an answer taken in the expected order is the one read ahead; any other request
// drops whatever was read ahead (a FETCH in flight is read to its end and dropped) and is fetched
// at once. A read-ahead FETCH is never started past the deadline, nor while
// Limits::read_ahead_fetches answers wait for the writer or the answers read and not yet taken
// hold Limits::read_ahead_bytes; one the writer asks for is always sent.
//
// While a Pipeline lives, its reader thread is the connection's only user: the caller uses the
// connection again only after destroying it. Destruction drops what is queued, waits for a FETCH
// in flight to end (so the session is left between commands, as after a plain command), and
// joins every thread. A failed FETCH ends the read-ahead; its error is the answer of that fetch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "imap/connection.h"
#include "model/derived.h"
#include "pgp/pgp.h"
#include "store/store.h"
#include "store/threads.h"
#include "sync/limits.h"
#include "sync/sync.h"

namespace velmio::sync {

// One FETCH of the pipeline, or bodies already at hand passed along it to be parsed in turn.
struct Fetch {
  enum class Kind {
    Bodies,    // whole messages (ImapConnection::bodies), parsed into FetchedBody
    Headers,   // headers (headers_for_uids), parsed into store rows
    Messages,  // whole messages with their headers (messages_for_uids), headers parsed into rows
    Held,      // `held` bodies, no command: parsed into FetchedBody like Bodies
  };
  Kind kind = Kind::Bodies;
  std::vector<std::uint32_t> uids;
  std::uint64_t expected_bytes = 0;  // what the answer should hold (a body batch's sizes), else 0
  std::vector<RemoteBody> held;      // Held only
  // The same request: kind and UIDs (a Held's bytes are the same bytes).
  bool same(const Fetch& other) const { return kind == other.kind && uids == other.uids; }
};

// An answer, parsed. Bodies and Held fill `bodies` (in the server's order); Headers fill
// `headers` and `rows` (row i is headers[i]'s); Messages fill `messages` and, for those whose
// header was known, `headers` and `rows` in the same order.
struct Fetched {
  std::vector<FetchedBody> bodies;
  std::vector<RemoteHeader> headers;
  std::vector<IncomingMessage> rows;
  std::vector<RemoteMessage> messages;
};

// The batches fetch_bodies forms from `wanted` when no batch needs a retry: at most
// limits.batch_messages each, filled until limits.batch_bytes is reached (the body that crosses
// it still goes in).
std::vector<Fetch> body_batches(const std::vector<WantedBody>& wanted, std::size_t from, const Limits& limits);

class Pipeline {
 public:
  // Whose bodies the answers are (folder_id: their way out is read from the store), the ring the
  // body reader takes, the deadline past which nothing is read ahead (on the steady clock), and
  // the authserv-ids of the account's provider that headers are read with (to_incoming).
  struct Context {
    const Store& store;
    std::int64_t folder_id = 0;
    const pgp::Ring* ring = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::span<const std::string_view> authserv_ids = {};
  };

  // Starts no thread: the first expect or take does. `conn`, `store` and `ring` must outlive it.
  Pipeline(ImapConnection& conn, Context context, const Limits& limits);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The fetches the writer expects next, in order, after those it took. Requests already
  // expected that agree with them stay (with what was read of them); from the first that does
  // not, the earlier guesses are dropped.
  void expect(std::vector<Fetch> next);
  // The answer to `fetch`, parsed: read ahead when it is the first expected, otherwise fetched now
  // (after dropping every expected one). Blocks until it is read and parsed. Errors: the fetch's
  // (as the connection gives them) or the store's, reading the way-out marks.
  [[nodiscard]] Result<Fetched> take(Fetch fetch);

 private:
  struct Slot;
  void start();
  void read_loop();
  void parse_loop();
  // Whether the reader may read `slot` now, with `answers_ahead` answers before it read and not
  // yet taken. Under mutex_.
  bool may_read(const Slot& slot, std::size_t answers_ahead) const;
  void drop_from(std::size_t index);      // under mutex_
  Result<std::uint64_t> read(Slot& slot);  // on the reader thread, without mutex_: the bytes read

  ImapConnection& conn_;
  Context context_;
  std::uint64_t budget_bytes_;
  std::size_t fetches_ahead_;
  std::size_t parse_threads_;

  std::mutex mutex_;
  std::condition_variable changed_;  // with mutex_: any of the fields below changed
  // Guarded by mutex_:
  std::deque<std::shared_ptr<Slot>> queue_;  // expected, in order; the front is taken next
  std::deque<std::pair<std::shared_ptr<Slot>, std::size_t>> parts_;  // (slot, part) to parse
  std::uint64_t held_bytes_ = 0;  // bytes of answers read and not yet taken or dropped
  bool broken_ = false;           // a fetch failed: nothing more is read ahead
  bool stopping_ = false;
  bool started_ = false;

  std::thread reader_;
  std::vector<std::thread> parsers_;
};

// fetch_bodies over a pipeline the caller keeps (the back-fill keeps one across its rounds), with
// `later` the fetches it expects once these bodies are done: they are read ahead too.
[[nodiscard]] Result<bool> fetch_bodies_ahead(Pipeline& pipe, const Store& store, std::int64_t folder_id,
                                              std::vector<WantedBody> wanted,
                                              std::optional<std::chrono::steady_clock::time_point> deadline,
                                              const Limits& limits, SyncStats& stats,
                                              std::map<std::uint32_t, std::string>* held,
                                              const std::vector<Fetch>& later);

}  // namespace velmio::sync
