// What the team fields cost a conversation list: "list_threads" of a shared inbox's team view
// over its newest 500 conversations (each row's thread key derived, its team row, newest incoming
// time and presence read) against the same 500-row list of a personal inbox, both from one
// encrypted store file. Half the shared conversations have a team row, a tenth a note, and five
// teammates are looking at some of them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "services/team_presence.h"
#include "store/accounts.h"
#include "store/store.h"
#include "store/team.h"
#include "support/memory_secret_store.h"
#include "team/keys.h"
#include "team/records.h"

namespace {

using velmio::Engine;
using velmio::Json;
using velmio::Store;
namespace store = velmio::store;
namespace team = velmio::team;

// Builds a throwaway encrypted store in the temp directory, fills a shared and a personal inbox
// side by side, then times one list call through the engine. make() does all the setup and hands
// back the engine with the two folder ids; run() picks the folder and arguments, loops over the
// call and cleans up. Team rows, notes and presence attach to a conversation only through its
// derived thread key, so the key material in the secrets and in the setup loop has to be the same.
constexpr std::int64_t kTeam = 7;
constexpr std::int64_t kMe = 501;
constexpr int kConversations = 500;
// Parentheses matter here: they give 64 copies of 'c', while braces would give a string of two
// characters.
const std::string kStoreKey(64, 'c');
const std::string kTeamKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Unlike assert, this still stops the run in a build with NDEBUG, where setup calls must not fail
// unnoticed.
void must(bool ok) {
  if (!ok) std::abort();
}

// The row id is read from the connection that did the insert, since SQLite keeps the last id per
// connection.
std::int64_t folder_of(const Store& s, std::int64_t account) {
  auto conn = s.db();
  must(static_cast<bool>(
      conn->execute("INSERT INTO folders (account_id, path, name, role) VALUES (?1, 'INBOX', 'INBOX', 'inbox')", account)));
  return conn->last_insert_rowid();
}

void mail(const Store& s, std::int64_t folder, int n) {
  auto conn = s.db();
  const std::string thread = "t" + std::to_string(n);
  const std::string rfc = "<" + thread + "." + std::to_string(folder) + "@example.test>";
  auto added = conn->execute(
      "INSERT INTO messages (account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr, to_json, "
      "cc_json, date, seen, flagged, size, auth, screened, rule_done, body_tries, snippet) "
      "SELECT account_id, ?1, ?2, ?3, ?4, 'Order question', 'Carl', 'carl@example.test', '[]', '[]', ?5, 1, 0, 1000, "
      "'none', 0, 1, 0, '' FROM folders WHERE id = ?1",
      folder, n + 1, rfc, thread, 1'700'000'000 + n);
  // The insert selects from folders, so an unknown folder id adds zero rows without an error; the
  // count catches that.
  if (!added || *added != 1) {
    std::fprintf(stderr, "message not added: %s\n", added ? "no row" : added.error().message().c_str());
    std::abort();
  }
}

// Owns the engine but not the directory's lifetime: whoever holds it removes the files.
struct Inboxes {
  std::filesystem::path dir;
  std::unique_ptr<Engine> engine;
  std::int64_t shared_folder = 0;
  std::int64_t personal_folder = 0;
};

Inboxes make() {
  Inboxes in;
  in.dir = std::filesystem::temp_directory_path() / ("velmio-team-list-bench-" + std::to_string(::getpid()));
  // A crashed run with the same process id may have left files here.
  std::filesystem::remove_all(in.dir);
  std::filesystem::create_directories(in.dir);
  auto opened = Store::open_with_key(in.dir / "mail.db", kStoreKey);
  must(static_cast<bool>(opened));
  auto secrets = std::make_shared<velmio::testing::MemorySecretStore>();
  must(static_cast<bool>(team::set_team_keys(*secrets, {team::TeamKey{kTeam, velmio::SecretText(kTeamKey), 1}})));
  in.engine = std::make_unique<Engine>(std::move(*opened), secrets);
  const Store& s = in.engine->store();
  std::vector<store::TeamPerson> people;
  // Ids 501 to 506, covering every assignee, note author and present teammate used below.
  for (int i = 0; i < 6; ++i) people.push_back({kMe + i, "person" + std::to_string(i) + "@example.org", "member"});
  must(static_cast<bool>(store::save_team_info(s, kTeam, "Support", kMe, "member", 1, people)));

  auto shared = store::insert_account(s, "support@example.org", "Support", "imap.example.org", 993,
                                      velmio::Security::Tls, "support@example.org");
  auto personal = store::insert_account(s, "me@example.org", "Me", "imap.example.org", 993, velmio::Security::Tls,
                                        "me@example.org");
  must(shared && personal);
  shared->prefs.team_shared = true;
  shared->prefs.team_id = kTeam;
  must(static_cast<bool>(store::save_account(s, *shared)));
  in.shared_folder = folder_of(s, shared->id);
  in.personal_folder = folder_of(s, personal->id);

  const team::TeamKey key{kTeam, velmio::SecretText(kTeamKey), 1};
  std::vector<velmio::PresenceRow> presence;
  for (int n = 0; n < kConversations; ++n) {
    mail(s, in.shared_folder, n);
    mail(s, in.personal_folder, n);
    const std::string thread_key = team::thread_key_for(key, *shared, "t" + std::to_string(n));
    if (n % 2 == 0) {
      store::TeamThreadRow row;
      row.thread_key = thread_key;
      // Every fourth conversation is assigned, to one of 501 to 503: n = 4 gives 502, n = 8 gives
      // 503. The other team rows stay unassigned.
      if (n % 4 == 0) row.assignee = kMe + n % 3;
      row.status = n % 8 == 0 ? "done" : "open";
      // Later than every message date, the newest being 1,700,000,499.
      row.status_at = 1'800'000'000;
      row.sent_count = 1;
      must(static_cast<bool>(store::save_team_thread(s, kTeam, row)));
    }
    if (n % 10 == 0) {
      // Left-pads the number with zeros to 32 characters, so each note has a distinct id of fixed
      // length.
      std::string id = std::to_string(n);
      id = std::string(32 - id.size(), '0') + id;
      must(static_cast<bool>(store::save_team_comment(s, kTeam, id, thread_key, kMe + 1, "Call them back", n, n + 1)));
    }
    // Teammates 502 to 506 take one conversation each, so the user's own id, 501, never appears; n
    // = 1 and n = 3 are replying. These are the five oldest conversations, as dates rise with n.
    if (n < 5) presence.push_back({thread_key, n % 2 ? "replying" : "viewing", kMe + 1 + n});
  }
  in.engine->services().team_presence.offer(kTeam, 1, presence);
  return in;
}

// The library may call this several times while choosing an iteration count; each call builds its
// own store, outside the timed loop.
void run(benchmark::State& state, bool shared) {
  Inboxes in = make();
  const Json args = shared ? Json{{"folder_id", in.shared_folder}, {"tab", "team_open"}, {"limit", kConversations}}
                           : Json{{"folder_id", in.personal_folder}, {"limit", kConversations}};
  for (auto _ : state) {
    auto rows = in.engine->call("list_threads", args);
    if (!rows || rows->empty()) {
      state.SkipWithError(rows ? "an empty list" : rows.error().message().c_str());
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
  // The engine goes first, so the store is closed before its files are deleted.
  in.engine.reset();
  std::filesystem::remove_all(in.dir);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kConversations);
}

void BM_ListSharedTeamView(benchmark::State& state) { run(state, true); }
void BM_ListPersonalInbox(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_ListSharedTeamView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPersonalInbox)->Unit(benchmark::kMillisecond);

}  // namespace
