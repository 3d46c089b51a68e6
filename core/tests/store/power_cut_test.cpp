// A power cut at any write or sync of the store's work loses nothing it answered as saved. Each
// scenario runs its steps on a store on disk over the crash file system, which cuts the power at a
// chosen write, sync or truncation; the files are then laid down as the disk would hold them
// (synced data, plus a seeded subset of the writes not yet synced), and the reopened store must
// open, keep its invariants, hold every step that was durably done, and hold none twice or in part.
//
// A step answered as done is durably done when it wrote with full durability, or when a later step
// with full durability was also answered: that sync carries the whole log before it. Writes of mail
// the server still holds (headers and bodies of a pass) are allowed to wait for such a sync.
//
// VELMIO_POWER_CUT_SEEDS=<n> (and the label "long") runs the same table with n random seeds per
// cut point and prints what it tried.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "classify/derived.h"
#include "drafts/drafts.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/db.h"
#include "store/drafts.h"
#include "store/insert.h"
#include "store/invariants.h"
#include "store/messages.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/crash_vfs.h"
#include "support/store_fixture.h"

// Under the address sanitizer: the table makes millions of small allocations (a copy of every
// page written); short allocation stacks and a small quarantine keep the run to about a minute.
// Settings given in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "malloc_context_size=4:quarantine_size_mb=16"; }

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing::kKeyA;
using testing::mail;
using testing::MailSpec;
using testing::TempDir;
namespace crash = testing::crash;

// One run of a scenario: the file, the store while open, and the ids its setup made.
struct Trial {
  fs::path file;
  std::optional<Store> store;
  std::int64_t account = 0;
  std::int64_t inbox = 0;
  std::int64_t sent = 0;
  std::int64_t old_account = 0;
  std::int64_t draft = 0;
  const Store& s() const { return *store; }
};

// How many times a step's effect is in the reopened store: 0 or 1, or -1 for an effect in part.
using Copies = std::function<int(const Trial&)>;

struct Step {
  std::string name;
  bool full;  // durable when answered (else only once a later full step is answered)
  std::function<Result<void>(Trial&)> run;
  Copies copies;
};

struct Scenario {
  std::string name;
  std::function<void(Trial&)> setup;  // before the power can go: made durable by a clean close
  std::vector<Step> steps;
  // Reopens after the cut; a plain file may still be plain when it was being converted.
  std::function<Result<Store>(const fs::path&)> reopen = [](const fs::path& p) {
    return Store::open_with_key(p, kKeyA);
  };
};

template <class T>
Result<void> done(Result<T> r) {
  if (!r) return fail(r.error());
  return {};
}

std::int64_t count(const Trial& run, const std::string& sql) {
  auto r = run.s().db()->scalar<std::int64_t>(sql);
  return r ? *r : -100;
}

// 1 when `sql` counts exactly `whole` rows, 0 for none, -1 in between or more.
Copies all_or_none(std::string sql, std::int64_t whole = 1) {
  return [sql = std::move(sql), whole](const Trial& run) {
    const auto n = count(run, sql);
    return n == whole ? 1 : n == 0 ? 0 : -1;
  };
}

Step open_step() {
  return {"open", true,
          [](Trial& run) -> Result<void> {
            auto s = Store::open_with_key(run.file, kKeyA);
            if (!s) return fail(s.error());
            run.store.emplace(std::move(*s));
            return {};
          },
          [](const Trial&) { return 1; }};
}

Step setting_step(const std::string& key, const std::string& value) {
  return {"setting " + key, true, [=](Trial& run) { return store::set_setting(run.s(), key, value); },
          all_or_none("SELECT count(*) FROM settings WHERE key = '" + key + "' AND value = '" + value + "'")};
}

Step account_step(const std::string& email) {
  return {"account " + email, true,
          [=](Trial& run) {
            return done(store::insert_account(run.s(), email, "", "imap.x.test", 993, Security::Tls, email));
          },
          all_or_none("SELECT count(*) FROM accounts WHERE email = '" + email + "'")};
}

std::vector<IncomingMessage> batch(std::uint32_t first, std::uint32_t n, const std::string& words) {
  std::vector<IncomingMessage> out;
  for (std::uint32_t uid = first; uid < first + n; ++uid) {
    out.push_back(mail(MailSpec{.uid = uid,
                                .id = "m" + std::to_string(uid) + "@x.test",
                                .subject = words + " " + std::to_string(uid),
                                .from = "bob@x.test",
                                .to = {"ann@x.test"},
                                .seen = uid % 2 == 0}));
  }
  return out;
}

Step mail_step(std::uint32_t first, std::uint32_t n) {
  return {"mail from uid " + std::to_string(first), false,
          [=](Trial& run) {
            return done(store::insert_found_messages(run.s(), run.account, run.inbox, batch(first, n, "Report")));
          },
          [=](const Trial& run) {
            const auto got = count(run, "SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(run.inbox) +
                                            " AND uid BETWEEN " + std::to_string(first) + " AND " +
                                            std::to_string(first + n - 1));
            return got == n ? 1 : got == 0 ? 0 : -1;
          }};
}

std::int64_t message_at(const Trial& run, std::int64_t folder, std::uint32_t uid) {
  return count(run, "SELECT coalesce(max(id), 0) FROM messages WHERE folder_id = " + std::to_string(folder) +
                        " AND uid = " + std::to_string(uid));
}

Step body_step(std::uint32_t uid) {
  return {"body of uid " + std::to_string(uid), false,
          [=](Trial& run) {
            Body b;
            b.text = "the figures for " + std::to_string(uid);
            b.attachments.push_back(AttachmentInfo{.name = "figures.pdf", .mime = "application/pdf", .size = 2048});
            return store::save_body(run.s(), message_at(run, run.inbox, uid), b, derived::of_body(b));
          },
          [=](const Trial& run) {
            return static_cast<int>(count(run, "SELECT count(*) FROM bodies WHERE message_id = " +
                                                   std::to_string(message_at(run, run.inbox, uid))));
          }};
}

Step seen_step(std::uint32_t uid) {
  return {"seen uid " + std::to_string(uid), true,
          [=](Trial& run) { return store::set_message_seen(run.s(), message_at(run, run.inbox, uid), true); },
          [=](const Trial& run) {
            return static_cast<int>(count(run, "SELECT count(*) FROM messages WHERE folder_id = " +
                                                   std::to_string(run.inbox) + " AND uid = " + std::to_string(uid) +
                                                   " AND seen = 1"));
          }};
}

Draft a_draft(std::int64_t account) {
  Draft d;
  d.account_id = account;
  d.from_address = "ann@x.test";
  d.to = {Addr{"", "bob@x.test"}};
  d.subject = "v1";
  d.text = "the plan";
  d.attachments = {DraftAttachment{.id = "att-1", .name = "plan.pdf", .mime = "application/pdf", .size = 4096},
                   DraftAttachment{.id = "att-2", .name = "map.png", .mime = "image/png", .size = 512}};
  return d;
}

// The one draft's row (there must never be two), or none.
std::optional<Draft> the_draft(const Trial& run) {
  auto all = run.s().db()->scalar<std::int64_t>("SELECT count(*) FROM drafts");
  if (!all || *all != 1) return std::nullopt;
  auto id = run.s().db()->scalar<std::int64_t>("SELECT id FROM drafts");
  if (!id) return std::nullopt;
  auto d = store::draft(run.s(), *id);
  return d ? std::optional<Draft>(*d) : std::nullopt;
}

bool draft_sent(const Trial& run) {
  return count(run, "SELECT count(*) FROM drafts WHERE sent_at IS NOT NULL") == 1;
}

constexpr std::string_view kSentId = "sent-1@x.test";

// An older version's file: its schema version (what it held: testing::kVersion5Data).
constexpr int kOldVersion = 5;

std::filesystem::path data_dir(const Trial& run) { return run.file.parent_path(); }

// The bytes of an attachment file the test adds under `name`.
std::string file_bytes_of(const std::string& name) {
  std::string out;
  for (int i = 0; i < 300; ++i) out += name + " line " + std::to_string(i) + "\n";
  return out;
}

// How the one draft lists the attachment called `name`: 1 listed with its file whole, 0 not
// listed, -1 listed twice or with its file lost or cut short.
int listed_whole(const Trial& run, const std::string& name) {
  const auto d = the_draft(run);
  if (!d) return -1;
  int found = 0;
  for (const auto& a : d->attachments) {
    if (a.name != name) continue;
    ++found;
    if (testing::file_bytes(draft_dir(data_dir(run), d->id) / a.id) != file_bytes_of(name)) return -1;
  }
  return found > 1 ? -1 : found;
}

Step attachment_step(const std::string& name) {
  return {"attachment " + name + " added", true,
          [=](Trial& run) {
            return done(drafts::draft_add_attachment(run.s(), data_dir(run), run.draft, name, "text/plain",
                                                     base64::encode(file_bytes_of(name))));
          },
          // Taken out again by a later step once the next attachment is there.
          [=](const Trial& run) {
            const int here = listed_whole(run, name);
            return here == 0 && listed_whole(run, "later.txt") == 1 ? 1 : here;
          }};
}

// A store with an account, its Inbox and Sent folders; the ids go into `run`.
void mail_setup(Trial& run) {
  auto s = Store::open_with_key(run.file, kKeyA);
  ASSERT_TRUE(s) << s.error().message();
  auto a = store::insert_account(*s, "ann@x.test", "", "imap.x.test", 993, Security::Tls, "ann");
  ASSERT_TRUE(a);
  run.account = a->id;
  ASSERT_TRUE(s->db()->exec("INSERT INTO folders (account_id, path, name, role) VALUES (" + std::to_string(a->id) +
                            ", 'INBOX', 'INBOX', 'inbox')"));
  run.inbox = s->db()->last_insert_rowid();
  ASSERT_TRUE(s->db()->exec("INSERT INTO folders (account_id, path, name, role) VALUES (" + std::to_string(a->id) +
                            ", 'Sent', 'Sent', 'sent')"));
  run.sent = s->db()->last_insert_rowid();
}

// The same, with a draft without attachments.
void draft_setup(Trial& run) {
  mail_setup(run);
  if (::testing::Test::HasFatalFailure()) return;
  auto s = Store::open_with_key(run.file, kKeyA);
  ASSERT_TRUE(s);
  auto d = a_draft(run.account);
  d.attachments.clear();
  auto id = store::insert_draft(*s, d);
  ASSERT_TRUE(id);
  run.draft = *id;
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;

  // First start: a new file gets its key, every migration batch and the first setting.
  out.push_back({"first start", [](Trial&) {}, {open_step(), setting_step("theme", "dark")}});

  // A plain file from an older version is encrypted in place, then used.
  Scenario convert{"conversion of a plain file",
                   [](Trial& run) {
                     auto s = Store::open(run.file);
                     ASSERT_TRUE(s) << s.error().message();
                     ASSERT_TRUE(store::insert_account(*s, "plain@x.test", "", "imap.x.test", 993, Security::Tls, "p"));
                   },
                   {{"encrypt", true, [](Trial& run) { return Store::encrypt_file(run.file, kKeyA); },
                     [](const Trial& run) {
                       auto st = Store::file_state(run.file);
                       return st && *st == FileState::Encrypted ? 1 : 0;
                     }},
                    open_step(), account_step("after@x.test")}};
  convert.reopen = [](const fs::path& p) -> Result<Store> {
    auto st = Store::file_state(p);
    if (!st) return fail(st.error());
    return *st == FileState::Plain ? Store::open(p) : Store::open_with_key(p, kKeyA);
  };
  out.push_back(std::move(convert));

  // Accounts added, one removed with its mail, a setting that follows the user.
  out.push_back({"accounts added and removed",
                 [](Trial& run) {
                   auto s = Store::open_with_key(run.file, kKeyA);
                   ASSERT_TRUE(s) << s.error().message();
                   auto old = store::insert_account(*s, "old@x.test", "", "imap.x.test", 993, Security::Tls, "old");
                   ASSERT_TRUE(old);
                   auto f = s->db()->exec("INSERT INTO folders (account_id, path, name, role) VALUES (" +
                                          std::to_string(old->id) + ", 'INBOX', 'INBOX', 'inbox')");
                   ASSERT_TRUE(f);
                   const auto folder = s->db()->last_insert_rowid();
                   ASSERT_TRUE(store::insert_found_messages(*s, old->id, folder, batch(1, 5, "Old")));
                 },
                 {open_step(), account_step("ann@x.test"),
                  {"remove old@x.test", true,
                   [](Trial& run) -> Result<void> {
                     auto id = run.s().db()->scalar<std::int64_t>("SELECT id FROM accounts WHERE email = 'old@x.test'");
                     if (!id) return fail(id.error());
                     return store::delete_account(run.s(), *id);
                   },
                   [](const Trial& run) {
                     const auto left = count(run, "SELECT count(*) FROM accounts WHERE email = 'old@x.test'") +
                                       count(run, "SELECT count(*) FROM messages");
                     return left == 0 ? 1 : left == 6 ? 0 : -1;
                   }},
                  account_step("cy@x.test"), setting_step("follow.signature", "Ann")}});

  // A sync pass: headers in two batches, bodies, a flag, the search index and folder counts
  // (the invariants check those two), closed by a durable write.
  out.push_back({"sync pass",
                 mail_setup,
                 {open_step(), mail_step(1, 40), body_step(3), body_step(4), seen_step(3), mail_step(41, 40),
                  body_step(50), setting_step("sync.last", "1")}});

  // A draft with attachments saved, scheduled, claimed, handed over and sent: the Sent copy
  // stored and the draft marked sent.
  out.push_back(
      {"draft saved, scheduled and sent",
       [](Trial& run) {
         mail_setup(run);
         auto s = Store::open_with_key(run.file, kKeyA);
         ASSERT_TRUE(s);
         ASSERT_TRUE(store::insert_found_messages(*s, run.account, run.inbox, batch(1, 3, "Question")));
       },
       {open_step(),
        {"draft saved", true,
         [](Trial& run) -> Result<void> {
           auto id = store::insert_draft(run.s(), a_draft(run.account));
           if (!id) return fail(id.error());
           run.draft = *id;
           return {};
         },
         [](const Trial& run) {
           const auto d = the_draft(run);
           if (!d) return count(run, "SELECT count(*) FROM drafts") == 0 ? 0 : -1;
           return d->attachments == a_draft(0).attachments ? 1 : -1;
         }},
        {"draft edited", true,
         [](Trial& run) -> Result<void> {
           auto d = a_draft(run.account);
           d.id = run.draft;
           d.subject = "v2";
           return store::update_draft(run.s(), d);
         },
         [](const Trial& run) {
           const auto d = the_draft(run);
           return d && d->subject == "v2" ? 1 : 0;
         }},
        {"send scheduled", true,
         [](Trial& run) { return store::set_send_at(run.s(), run.draft, testing::kT0, std::nullopt); },
         [](const Trial& run) {
           const auto d = the_draft(run);
           return (d && d->send_at == testing::kT0) || draft_sent(run) ? 1 : 0;
         }},
        {"send claimed", true,
         [](Trial& run) -> Result<void> {
           auto c = store::claim_draft_send(run.s(), run.draft, "velmio-test", testing::kT0);
           if (!c) return fail(c.error());
           if (*c != store::ClaimOutcome::Taken) return fail(CoreError::invalid("claim refused"));
           return {};
         },
         [](const Trial& run) {
           auto c = store::draft_claim(run.s(), run.draft);
           return (c && *c) || draft_sent(run) ? 1 : 0;
         }},
        {"handing over", true,
         [](Trial& run) { return done(store::note_handing_over(run.s(), run.draft, kSentId)); },
         // From here a claim left behind may have sent the message: the claim must keep its
         // Message-ID, so the send is treated as "may already have been sent", never repeated.
         [](const Trial& run) {
           auto c = store::draft_claim(run.s(), run.draft);
           return (c && *c && (*c)->rfc_id == std::string(kSentId)) || draft_sent(run) ? 1 : 0;
         }},
        {"Sent copy", false,
         [](Trial& run) {
           return done(store::insert_found_messages(
               run.s(), run.account, run.sent,
               std::vector{mail(MailSpec{.uid = 1, .id = std::string(kSentId), .subject = "v2", .from = "ann@x.test"})}));
         },
         all_or_none("SELECT count(*) FROM messages WHERE rfc_id = '" + std::string(kSentId) + "'")},
        {"replied-to mail flagged", true,
         [](Trial& run) { return store::set_message_flagged(run.s(), message_at(run, run.inbox, 2), true); },
         all_or_none("SELECT count(*) FROM messages WHERE uid = 2 AND flagged = 1")},
        {"draft marked sent", true, [](Trial& run) { return store::mark_draft_sent(run.s(), run.draft); },
         [](const Trial& run) { return draft_sent(run) ? 1 : 0; }}}});

  // A file left by an older version (at schema 5, with mail, a body and settings the later
  // batches rewrite) brought up to date on opening, then used.
  out.push_back({"migration from an older schema",
                 [](Trial& run) {
                   {
                     auto c = db::Connection::open(run.file.string(), db::OpenMode::ReadWriteCreate);
                     ASSERT_TRUE(c) << c.error().message();
                     for (int i = 0; i < kOldVersion; ++i) ASSERT_TRUE(c->exec(store::batches()[i])) << "batch " << i + 1;
                     ASSERT_TRUE(c->exec("PRAGMA user_version = " + std::to_string(kOldVersion)));
                     auto r = c->exec(testing::kVersion5Data);
                     ASSERT_TRUE(r) << r.error().message();
                   }
                   ASSERT_TRUE(Store::encrypt_file(run.file, kKeyA));
                 },
                 {{"upgraded", true,
                   [](Trial& run) -> Result<void> {
                     auto s = Store::open_with_key(run.file, kKeyA);
                     if (!s) return fail(s.error());
                     run.store.emplace(std::move(*s));
                     return {};
                   },
                   // The reopened store has run every batch; what the old file held must be whole.
                   [](const Trial& run) {
                     const bool whole =
                         count(run, "SELECT count(*) FROM messages") == 2 &&
                         count(run, "SELECT count(*) FROM search_index WHERE body = 'full text'") == 1 &&
                         count(run, "SELECT count(*) FROM settings WHERE key = 'sort:a@x' AND value = 'general'") == 1 &&
                         count(run, "PRAGMA user_version") == store::kSchemaVersion;
                     return whole ? 1 : -1;
                   }},
                  account_step("new@x.test"), setting_step("theme", "light")}});

  // Attachment files written beside the store for a draft, one removed again: a draft never
  // names a file a cut lost (files and folders reach the disk before the row naming them, and
  // a file goes only once no row names it).
  out.push_back({"attachment files of a draft",
                 draft_setup,
                 {open_step(), attachment_step("first.txt"), attachment_step("later.txt"),
                  {"first.txt removed", true,
                   [](Trial& run) -> Result<void> {
                     const auto d = the_draft(run);
                     if (!d) return fail(CoreError::invalid("no draft"));
                     for (const auto& a : d->attachments) {
                       if (a.name == "first.txt") return done(drafts::draft_remove_attachment(run.s(), data_dir(run), d->id, a.id));
                     }
                     return fail(CoreError::invalid("no first.txt"));
                   },
                   [](const Trial& run) {
                     return listed_whole(run, "first.txt") == 0 && listed_whole(run, "later.txt") == 1 ? 1 : 0;
                   }},
                  setting_step("compose.last", "1")}});
  return out;
}

// Steps answered but not yet durable that a cut took back, as they may be: shows the cuts bite.
int waiting_lost = 0;

// A scenario's setup, made once: the files it leaves, copied into each run's own folder, and the
// ids it made. Setting up anew for every run cost most of the table's time.
struct Prepared {
  TempDir dir{"velmio-power-setup"};
  Trial made;
};

std::unique_ptr<Prepared> prepare(const Scenario& sc) {
  auto p = std::make_unique<Prepared>();
  p->made.file = p->dir / "mail.db";
  crash::disarm();
  sc.setup(p->made);
  p->made.store.reset();
  return p;
}

// What one cut found wrong; empty when it held.
std::string cut_and_check(const Scenario& sc, const Prepared& prepared, std::optional<std::int64_t> cut_at,
                          std::uint64_t seed, std::int64_t* operations = nullptr, bool lower_sync = false) {
  if (::testing::Test::HasFatalFailure()) return "setup failed";
  TempDir dir("velmio-power");
  std::error_code copied;
  fs::copy(prepared.dir.path(), dir.path(), fs::copy_options::recursive, copied);
  if (copied) return "setup not copied: " + copied.message();
  Trial run;
  run.file = dir / "mail.db";
  run.account = prepared.made.account;
  run.inbox = prepared.made.inbox;
  run.sent = prepared.made.sent;
  run.old_account = prepared.made.old_account;
  run.draft = prepared.made.draft;
  crash::arm(cut_at);
  crash::watch(dir / "drafts");
  std::vector<bool> answered;
  for (const auto& step : sc.steps) {
    auto r = step.run(run);
    if (r && lower_sync && step.name == "open") (void)run.s().db()->exec("PRAGMA synchronous = OFF");
    if (!r) {
      if (!crash::cut()) return "step '" + step.name + "' failed without a cut: " + r.error().message();
      break;
    }
    answered.push_back(true);
  }
  run.store.reset();
  if (operations != nullptr) *operations = crash::operations();
  crash::reboot(seed);

  auto reopened = sc.reopen(run.file);
  if (!reopened) return "the store does not open: " + reopened.error().message();
  run.store.emplace(std::move(*reopened));
  if (auto kept = store::check_invariants(run.s()); !kept) return "invariants: " + kept.error().message();
  std::string wrong;
  for (std::size_t i = 0; i < sc.steps.size(); ++i) {
    bool durable = false;
    for (std::size_t j = i; j < answered.size(); ++j) durable = durable || sc.steps[j].full;
    const int copies = sc.steps[i].copies(run);
    if (copies < 0 || copies > 1) wrong += " '" + sc.steps[i].name + "' is there in part or twice;";
    if (i < answered.size() && durable && copies != 1) wrong += " '" + sc.steps[i].name + "' was answered but is lost;";
    if (i < answered.size() && !durable && copies == 0) ++waiting_lost;
  }
  return wrong;
}

// The cut points of a scenario: `points` spread evenly over the writes and syncs of a whole run.
std::vector<std::int64_t> cut_points(const Scenario& sc, const Prepared& prepared, int points) {
  std::int64_t total = 0;
  EXPECT_EQ(cut_and_check(sc, prepared, std::nullopt, 0, &total), "") << sc.name << " without a cut";
  std::vector<std::int64_t> out;
  for (int k = 0; k < points; ++k) out.push_back(1 + (total - 1) * k / (points - 1));
  return out;
}

class PowerCut : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { crash::install(); }
  void TearDown() override { crash::disarm(); }
};

constexpr int kPointsPerScenario = 10;  // 7 scenarios: 70 cut points

TEST_F(PowerCut, EveryCutPointKeepsWhatWasAnsweredAsSaved) {
  const char* many = std::getenv("VELMIO_POWER_CUT_SEEDS");
  const int random_seeds = many != nullptr ? std::atoi(many) : 0;
  std::random_device device;
  int points = 0;
  int runs = 0;
  for (const auto& sc : scenarios()) {
    const auto prepared = prepare(sc);
    for (const auto at : cut_points(sc, *prepared, kPointsPerScenario)) {
      ++points;
      std::vector<std::uint64_t> seeds{1, 2, 3};
      if (random_seeds > 0) {
        seeds.clear();
        for (int i = 0; i < random_seeds; ++i) seeds.push_back((std::uint64_t{device()} << 32) | device());
      }
      for (const auto seed : seeds) {
        ++runs;
        EXPECT_EQ(cut_and_check(sc, *prepared, at, seed), "") << sc.name << ", cut at operation " << at << ", seed " << seed;
      }
    }
  }
  std::cout << "power cuts: " << points << " cut points, " << runs << " runs; " << waiting_lost
            << " refetchable writes taken back\n";
  EXPECT_GE(points, 50);
}

// The harness can fail: with the log's syncs turned off, a setting answered as saved is lost
// after a cut for some seed.
TEST_F(PowerCut, NoticesWritesThatWereNeverSynced) {
  const Scenario sc{"unsynced",
                    [](Trial&) {},
                    {open_step(), setting_step("a", "1"), setting_step("b", "2"), setting_step("c", "3")}};
  const auto prepared = prepare(sc);
  std::int64_t total = 0;
  // Counting only: with nothing synced even a clean close may lose the settings.
  (void)cut_and_check(sc, *prepared, std::nullopt, 0, &total, /*lower_sync=*/true);
  int caught = 0;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    // Cut at the close, after every setting was answered.
    if (!cut_and_check(sc, *prepared, total, seed, nullptr, /*lower_sync=*/true).empty()) ++caught;
  }
  EXPECT_GT(caught, 0);
}

// The harness sees files beside the store too: an attachment file written without a sync, named
// by a draft row committed with one, is lost or cut short after a cut for some seed.
TEST_F(PowerCut, NoticesFilesThatWereNeverSynced) {
  const Scenario sc{"unsynced file",
                    draft_setup,
                    {open_step(),
                     {"attachment written unsynced", true,
                      [](Trial& run) -> Result<void> {
                        const auto folder = draft_dir(data_dir(run), run.draft);
                        fs::create_directories(folder);
                        const std::string bytes = file_bytes_of("plan.txt");
                        std::ofstream(folder / "f1", std::ios::binary) << bytes;
                        auto d = store::draft(run.s(), run.draft);
                        if (!d) return fail(d.error());
                        d->attachments.push_back(DraftAttachment{"f1", "plan.txt", "text/plain", bytes.size()});
                        return store::update_draft(run.s(), *d);
                      },
                      [](const Trial& run) { return listed_whole(run, "plan.txt"); }}}};
  const auto prepared = prepare(sc);
  std::int64_t total = 0;
  // Counting only: with the file never synced even the power going after the run may lose it.
  (void)cut_and_check(sc, *prepared, std::nullopt, 0, &total);
  int caught = 0;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    if (!cut_and_check(sc, *prepared, total, seed).empty()) ++caught;
  }
  EXPECT_GT(caught, 0);
}

}  // namespace
}  // namespace velmio
