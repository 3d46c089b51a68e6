// The sync's limits in one place: how much one pass downloads, how it batches its server and
// store work, and its timing. The engine holds one copy (tests build their own) and adjusts a
// copy per run from the user's settings; the sync functions read the copy they are given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmio::sync {

struct Limits {
  // ---- how much a pass downloads ----
  // Wanted inbox bodies per folder pass: the mail most likely read next, without making one
  // pass long enough to hold up the other folders.
  std::uint64_t inbox_bodies = 200;
  // The same for every other folder, read far less often.
  std::uint64_t folder_bodies = 25;
  // Inbox bodies of the quick new-mail check (before a full sync, and the inbox-only sync): rules
  // see fresh mail at once, the full pass fetches the rest.
  std::uint64_t quick_look_bodies = 5;
  // Bodies are fetched for mail dated within this many days; older mail is rarely opened, and
  // then its body comes on demand.
  std::uint64_t body_days = 90;
  // Time budget of the back-fill after a full sync, so a sync ends in bounded time; 0: none (the
  // engine sets 0 while downloads are paused).
  std::uint64_t backfill_secs = 20;
  // Oldest mail kept (Unix seconds); 0: each full sync takes it from the "keep_mail" setting.
  std::int64_t cutoff = 0;
  // Newest messages stored on the first look at a folder: a usable mailbox at once, the
  // back-fill brings the older mail later.
  std::uint32_t first_look_inbox = 2000;
  std::uint32_t first_look_other = 500;
  // Largest message whose body a sync downloads; bigger ones come when opened.
  std::uint32_t max_body_bytes = 5'000'000;

  // ---- batches: round trips against memory held and transaction length ----
  // Headers per FETCH while saving new mail.
  std::size_t header_chunk = 500;
  // A body batch of the folder pass and the quick look: at most this many messages and about
  // this many bytes. One transaction per batch, so little is fetched again after a crash and the
  // store writes its pages once a batch; small, so the first bodies show at once and a deadline
  // is never overrun by much. The back-fill takes larger batches (below).
  std::size_t batch_messages = 10;
  std::uint64_t batch_bytes = 4'000'000;
  // New mail whose body the same pass downloads is fetched whole once, instead of its header and
  // then the whole message (false: header first, as for any other new mail).
  bool whole_new_mail = true;
  // The most bytes of such whole messages held between saving the headers and saving the bodies.
  std::uint64_t held_bytes = 8'000'000;
  // UIDs per flag FETCH of a full comparison, so no one answer grows with the folder.
  std::size_t flag_range = 5'000;
  // Header signals caught up per inbox pass, so catching up never holds up a pass for long.
  std::int64_t signals_per_pass = 200;
  // Twin bodies copied per store call during a folder pass.
  std::int64_t twins_per_call = 500;
  // Headers fetched and stored per step of the back-fill: small enough that the budget is
  // checked often, large enough that a big folder needs few round trips.
  std::size_t backfill_chunk = 500;
  // Twin bodies copied, and bodies listed for download, per round of the body back-fill.
  std::int64_t backfill_twins = 500;
  std::int64_t backfill_bodies = 200;
  // Messages per body batch of the back-fill, under the same batch_bytes. The back-fill moves
  // the bulk of a mailbox: a round trip and a store transaction per ten small bodies cost more
  // than the bodies themselves, and each transaction leaves the search index a segment to merge
  // later, so one round's bodies go in one batch while the byte cap bounds its memory.
  std::size_t backfill_batch_messages = 200;
  // Rounds of the body back-fill whose batches are read ahead while the current round is stored:
  // a round is one FETCH when its bodies are small, so without them the connection would wait
  // on every commit. A guess, checked against the store's own list when the round comes.
  std::int64_t backfill_rounds_ahead = 8;

  // Stored bodies looked through per upkeep step (facts, ways out) after a full sync: each sync
  // catches up a little.
  std::int64_t upkeep_batch = 300;

  // ---- the pipeline of the bulk passes (header chunks, body batches) ----
  // Threads that parse fetched mail into rows while the connection reads ahead and one thread
  // stores: parsing is a quarter of a sync's work, storing more than half, so a few keep up with
  // the writer; fewer on a machine with fewer spare cores.
  std::size_t parse_threads = 4;
  // FETCH answers read ahead of the writer at most: with one, the next batch is on the wire or
  // read while one is stored, which keeps the writer (the slowest stage) busy, and the session is
  // never more than one command ahead of the store, so a server that goes away mid-pass is
  // noticed, and the pass cut short, as soon as it was one command at a time.
  std::size_t read_ahead_fetches = 1;
  // Message bytes read ahead of the writer at most (read or being parsed, not yet stored),
  // bodies already at hand included: two large batches and then some, so a sync's memory stays
  // bounded whatever the mailbox holds.
  std::uint64_t read_ahead_bytes = 48'000'000;

  // ---- timing ----
  // New inbox mail dated further back than this (two days) is stored but not announced: a late
  // delivery of old mail is not news.
  std::int64_t announce_within_secs = 172'800;
  // A full flag comparison is due when the last one is older than this (a day): it catches what
  // the changed-since answers missed, and is the only way on servers without them.
  std::int64_t full_flag_pass_secs = 86'400;
  // The quick look starts no body batch later than this after its body step began: it must stay
  // quick, and the full pass fetches the rest.
  std::chrono::seconds quick_look_body_time{8};
  // The wall clock (Unix seconds) a folder's sync time is written with; unset: the system's. The
  // engine gives its own, so whoever weighs that time against the engine's clock (the follow-up
  // runner's freshness window) reads one clock, also when a test moves it.
  std::function<std::int64_t()> wall_clock;
};

}  // namespace velmio::sync
