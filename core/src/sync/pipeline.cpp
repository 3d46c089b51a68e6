// The pipeline of the bulk passes: a reader thread ahead of the writer, a pool that parses.
#include "sync/pipeline_internal.h"

#include <algorithm>
#include <cassert>
#include <set>
#include <utility>

#include "classify/derived.h"
#include "store/bodies.h"
#include "sync/sync.h"

namespace velmio::sync {

std::vector<Fetch> body_batches(const std::vector<WantedBody>& wanted, std::size_t from, const Limits& limits) {
  std::vector<Fetch> out;
  while (from < wanted.size()) {
    Fetch batch;
    batch.kind = Fetch::Kind::Bodies;
    while (batch.uids.size() < limits.batch_messages && batch.expected_bytes < limits.batch_bytes && from < wanted.size()) {
      batch.uids.push_back(wanted[from].first);
      batch.expected_bytes += wanted[from].second;
      ++from;
    }
    out.push_back(std::move(batch));
  }
  return out;
}

struct Pipeline::Slot {
  explicit Slot(Fetch f) : fetch(std::move(f)) {}
  enum class State { Waiting, Reading, Parsing, Ready };
  Fetch fetch;
  // All guarded by the pipeline's mutex_, except the answer fields below while the slot is
  // Reading (the reader thread's alone) or Parsing (each worker writes only its own part).
  State state = State::Waiting;
  bool demanded = false;   // the writer waits for it: read whatever the budget and the deadline say
  bool dropped = false;    // no longer expected: what is read of it is thrown away
  std::uint64_t bytes = 0;  // counted in held_bytes_ from its reading until it is taken or dropped
  std::size_t parts = 0;
  std::size_t parts_left = 0;
  std::optional<CoreError> error;
  // The answer: raw bodies and which of them may take a way out, then the parsed records.
  std::vector<RemoteBody> raw;
  store::WayOutSenders way_out;
  Fetched out;
};

namespace {

// Parser threads: the limit, and never more than the cores left beside the reader and the writer.
std::size_t parser_count(const Limits& limits) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t spare = cores > 2 ? cores - 2 : 1;
  return std::max<std::size_t>(1, std::min(limits.parse_threads, spare));
}

}  // namespace

Pipeline::Pipeline(ImapConnection& conn, Context context, const Limits& limits)
    : conn_(conn),
      context_(context),
      budget_bytes_(limits.read_ahead_bytes),
      fetches_ahead_(limits.read_ahead_fetches),
      parse_threads_(parser_count(limits)) {}

Pipeline::~Pipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    drop_from(0);
  }
  changed_.notify_all();
  // The reader ends a FETCH in flight before it returns, so the session is between commands.
  if (reader_.joinable()) reader_.join();
  for (auto& t : parsers_) t.join();
}

void Pipeline::start() {
  if (started_) return;
  started_ = true;
  reader_ = std::thread([this] { read_loop(); });
  for (std::size_t i = 0; i < parse_threads_; ++i) parsers_.emplace_back([this] { parse_loop(); });
}

void Pipeline::drop_from(std::size_t index) {
  for (std::size_t i = index; i < queue_.size(); ++i) {
    auto& slot = *queue_[i];
    slot.dropped = true;
    held_bytes_ -= slot.bytes;
    slot.bytes = 0;
  }
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index), queue_.end());
}

void Pipeline::expect(std::vector<Fetch> next) {
  {
    std::lock_guard lock(mutex_);
    std::size_t agree = 0;
    while (agree < queue_.size() && agree < next.size() && queue_[agree]->fetch.same(next[agree])) ++agree;
    if (agree < queue_.size() && agree < next.size()) drop_from(agree);
    for (std::size_t i = queue_.size(); i < next.size(); ++i) queue_.push_back(std::make_shared<Slot>(std::move(next[i])));
    start();
  }
  changed_.notify_all();
}

Result<Fetched> Pipeline::take(Fetch fetch) {
  std::shared_ptr<Slot> slot;
  {
    std::unique_lock lock(mutex_);
    start();
    if (!queue_.empty() && queue_.front()->fetch.same(fetch)) {
      slot = queue_.front();
    } else {
      // Bodies at hand are only ever expected first, with their bytes; taken in the same order.
      assert(fetch.kind != Fetch::Kind::Held && "held bodies are taken in the order they were expected");
      drop_from(0);
      slot = std::make_shared<Slot>(std::move(fetch));
      queue_.push_back(slot);
    }
    slot->demanded = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return slot->state == Slot::State::Ready; });
    queue_.pop_front();
    held_bytes_ -= slot->bytes;
    slot->bytes = 0;
  }
  changed_.notify_all();
  if (slot->error) return fail(std::move(*slot->error));
  return std::move(slot->out);
}

bool Pipeline::may_read(const Slot& slot, std::size_t answers_ahead) const {
  if (slot.demanded || slot.fetch.kind == Fetch::Kind::Held) return true;
  if (broken_ || answers_ahead >= fetches_ahead_) return false;
  if (context_.deadline && std::chrono::steady_clock::now() >= *context_.deadline) return false;
  return held_bytes_ == 0 || held_bytes_ + std::max<std::uint64_t>(slot.fetch.expected_bytes, 1) <= budget_bytes_;
}

Result<std::uint64_t> Pipeline::read(Slot& slot) {
  auto& f = slot.fetch;
  std::uint64_t bytes = 0;
  switch (f.kind) {
    case Fetch::Kind::Bodies: {
      auto got = conn_.bodies(f.uids);
      if (!got) return fail(got.error());
      slot.raw = std::move(*got);
      break;
    }
    case Fetch::Kind::Held: slot.raw = std::move(f.held); break;
    case Fetch::Kind::Headers: {
      auto got = conn_.headers_for_uids(f.uids);
      if (!got) return fail(got.error());
      slot.out.headers = std::move(*got);
      for (const auto& h : slot.out.headers) bytes += h.header.size();
      slot.out.rows.resize(slot.out.headers.size());
      return bytes;
    }
    case Fetch::Kind::Messages: {
      auto got = conn_.messages_for_uids(f.uids);
      if (!got) return fail(got.error());
      slot.out.messages = std::move(*got);
      for (const auto& m : slot.out.messages) {
        bytes += m.bytes.size();
        if (m.header_known) slot.out.headers.push_back(m.header);
      }
      slot.out.rows.resize(slot.out.headers.size());
      return bytes;
    }
  }
  std::vector<std::uint32_t> uids;
  uids.reserve(slot.raw.size());
  for (const auto& b : slot.raw) {
    uids.push_back(b.uid);
    bytes += b.bytes.size();
  }
  // The way-out marks of these rows change only when their own bodies are stored, which is
  // after this answer is taken: reading them now gives what the writer would read then.
  auto way_out = store::uids_wanting_way_out(context_.store, context_.folder_id, uids);
  if (!way_out) return fail(way_out.error());
  slot.way_out = std::move(*way_out);
  slot.out.bodies.resize(slot.raw.size());
  return bytes;
}

void Pipeline::read_loop() {
  std::unique_lock lock(mutex_);
  auto next = [&]() -> std::shared_ptr<Slot> {
    // Strictly in order: the first slot not yet read, if it may be read now.
    std::size_t ahead = 0;
    for (const auto& s : queue_) {
      if (s->state == Slot::State::Waiting) return may_read(*s, ahead) ? s : nullptr;
      if (s->fetch.kind != Fetch::Kind::Held) ++ahead;
    }
    return nullptr;
  };
  while (true) {
    std::shared_ptr<Slot> slot;
    changed_.wait(lock, [&] { return stopping_ || (slot = next()) != nullptr; });
    if (stopping_) return;
    slot->state = Slot::State::Reading;
    lock.unlock();
    auto done = read(*slot);
    lock.lock();
    if (!done) {
      // The session's state after a failed command is the caller's to judge: read no further.
      broken_ = true;
      slot->error = std::move(done.error());
      slot->raw.clear();
      slot->out = Fetched{};
    }
    if (slot->dropped) {
      changed_.notify_all();
      continue;
    }
    slot->bytes = done ? *done : 0;
    held_bytes_ += slot->bytes;
    const std::size_t items = slot->error ? 0 : std::max(slot->out.bodies.size(), slot->out.rows.size());
    slot->parts = std::min(items, 2 * parse_threads_);
    slot->parts_left = slot->parts;
    if (slot->parts == 0) {
      slot->state = Slot::State::Ready;
    } else {
      slot->state = Slot::State::Parsing;
      for (std::size_t p = 0; p < slot->parts; ++p) parts_.emplace_back(slot, p);
    }
    changed_.notify_all();
  }
}

void Pipeline::parse_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !parts_.empty(); });
    if (stopping_) return;
    auto [slot, part] = std::move(parts_.front());
    parts_.pop_front();
    if (slot->dropped) continue;
    lock.unlock();
    auto& out = slot->out;
    const std::size_t items = std::max(out.bodies.size(), out.rows.size());
    const std::size_t from = items * part / slot->parts, to = items * (part + 1) / slot->parts;
    for (std::size_t i = from; i < to; ++i) {
      if (!out.rows.empty()) {
        out.rows[i] = to_incoming(out.headers[i], context_.authserv_ids);
        continue;
      }
      auto& raw = slot->raw[i];
      Body body = pgp::read_body(raw.bytes, context_.ring);
      BodyDerived derived = derived::of_body(body, store::way_out_sender(slot->way_out, raw.uid));
      out.bodies[i] = FetchedBody{raw.uid, std::move(body), std::move(derived)};
      // The raw bytes are not needed once parsed; the budget still counts them until taken.
      std::string().swap(raw.bytes);
    }
    lock.lock();
    if (--slot->parts_left == 0) {
      slot->state = Slot::State::Ready;
      changed_.notify_all();
    }
  }
}

}  // namespace velmio::sync
