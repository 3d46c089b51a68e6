// The CalDAV sync of one calendar from a real Radicale on 127.0.0.1: a first sync of 3,000 events
// (300 of them repeating) into an empty store, then a second sync with nothing changed, each timed
// step by step: the REPORT's transfer (request to last byte, Radicale's own work included) apart
// from our reading of the answer and the storing; then the pass once more, whole.
//
//   caldav_bench [events]     (default 3000; a tenth of them repeat)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "calendar/caldav.h"
#include "calendar/calendar.h"
#include "calendars/calendars.h"
#include "secrets/secrets.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/calendar.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "support/radicale_peer.h"

namespace {

using namespace velmio;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Ends the run through main's catch, so the server is stopped on the way out.
struct Failed {
  std::string what;
};
[[noreturn]] void die(const std::string& what) { throw Failed{what}; }

// `count` events spread over the sync's window, every tenth repeating weekly.
std::string calendar_of(int count, std::int64_t now) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
  const std::int64_t span = calendars::kSyncBack + calendars::kSyncAhead - 86'400;
  for (int i = 0; i < count; ++i) {
    const std::int64_t starts = now - calendars::kSyncBack + 3600 + span / count * i;
    out += "BEGIN:VEVENT\r\nUID:bench-" + std::to_string(i) + "@example.test\r\nDTSTAMP:20260101T000000Z\r\n";
    out += "DTSTART:" + calendar::dav_time(starts) + "\r\nDTEND:" + calendar::dav_time(starts + 3600) + "\r\n";
    out += "SUMMARY:Event " + std::to_string(i) + "\r\nLOCATION:Room " + std::to_string(i % 40) + "\r\n";
    out += "DESCRIPTION:Notes for the event\\, with a line\\nand another.\r\n";
    if (i % 10 == 0) out += "RRULE:FREQ=WEEKLY;COUNT=20\r\n";
    out += "END:VEVENT\r\n";
  }
  return out + "END:VCALENDAR\r\n";
}

int run(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  if (count <= 0) die("the event count must be a positive number");
  const std::int64_t now = std::time(nullptr);

  testing::Radicale radicale(std::vector<std::pair<std::string, std::string>>{{"alice", "bench"}});
  if (!radicale.up()) die("Radicale did not start (Debian's python3-radicale)");
  if (radicale.send("alice", "bench", "PROPFIND", "/alice/", "", {{"Depth", "0"}}).status != 207) die("no principal");
  radicale.set_send_limit(std::chrono::minutes(15));
  const Clock::time_point seeding = Clock::now();
  const auto put = radicale.send("alice", "bench", "PUT", "/alice/bench/", calendar_of(count, now));
  if (put.status != 201) die("seeding answered " + std::to_string(put.status));
  std::printf("seeded %d events (%d repeating) in one PUT: %.0f ms\n", count, (count + 9) / 10, ms_since(seeding));

  auto opened = Store::open_in_memory();
  if (!opened) die(opened.error().message());
  const Store& store = *opened;
  if (!store.db()->exec("INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, "
                        "sync_id) VALUES (1, 'alice@example.test', 'Alice', 'imap.example.test', 993, 'tls', "
                        "'alice', 'bench')"))
    die("no account");
  testing::MemorySecretStore secrets;
  if (!secrets.set(secrets::account_secret(1), "bench")) die("no secret");
  SignInService sign_in(store, secrets, [now] { return now; });
  http::ClientOptions options = radicale.client_options();
  options.time_limit = std::chrono::seconds(60);  // the program's own limit per request
  sign_in.with_plain_http_for_testing(options);
  const calendars::Connected c{store, {sign_in, false}, [now] { return now; }, nullptr};
  const std::string url = "https://example.test/alice/bench/";
  auto id = store::add_calendar(store, 1, "caldav", url, "Bench", 175);
  if (!id) die(id.error().message());
  auto account = store::account(store, 1);
  if (!account) die(account.error().message());

  // The pass's own steps, timed one by one: the REPORT (request to last byte, Radicale's work
  // included), reading the answer into events, and saving them with the removal of the unseen.
  std::printf("\n| sync | REPORT transfer | reading the answer | storing | ours in all | events stored |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const char* which : {"first (empty store)", "second (nothing changed)"}) {
    const Clock::time_point sent = Clock::now();
    auto reply = calendars::dav_if(
        c.dav, *account, {"REPORT", url, calendar::event_query(now - calendars::kSyncBack, now + calendars::kSyncAhead), "1"});
    if (!reply || reply->status != 207) die("the event query failed");
    const double transfer_ms = ms_since(sent);
    const Clock::time_point read = Clock::now();
    const auto events = calendar::read_event_query(reply->body, url, *account, calendar::local_offset());
    const double read_ms = ms_since(read);
    const Clock::time_point storing = Clock::now();
    std::vector<std::string> seen;
    for (const calendar::DavEvent& e : events) {
      if (!store::save_event(store, *id, e.href, e.etag, e.raw, e.is_override, e.event, e.my_status)) die("save");
      seen.push_back(e.event.uid);
    }
    if (!store::remove_events_not_in(store, *id, seen)) die("remove");
    const double store_ms = ms_since(storing);
    const auto stored = store.db()->scalar<std::int64_t>("SELECT count(*) FROM events");
    std::printf("| %s | %.0f ms (%.1f MB) | %.0f ms | %.0f ms | %.0f ms | %lld |\n", which, transfer_ms,
                static_cast<double>(reply->body.size()) / 1e6, read_ms, store_ms, read_ms + store_ms,
                stored ? static_cast<long long>(*stored) : -1LL);
  }
  // The pass itself once more, whole, as the sync runs it.
  const Clock::time_point whole = Clock::now();
  if (auto done = calendars::sync_caldav(c, *account, *id, url); !done) die(done.error().message());
  std::printf("\nsync_caldav, whole, nothing changed: %.0f ms\n", ms_since(whole));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failed& f) {
    std::fprintf(stderr, "caldav_bench: %s\n", f.what.c_str());
    return 1;
  }
}
