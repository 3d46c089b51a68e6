// Shared conversations between teammates: assignment, status, presence, the team panel, the team
// views of a shared inbox and the sending claim. Teammates are engines on their own encrypted
// stores, signed in to one fake account server on loopback; the shared inbox lives in a
// throw-away Dovecot and replies go out through the aiosmtpd peer, which files nothing we read.
// The views and the presence rows are also checked over stored rows alone, where a table of
// cases shows them exactly.
#include "team/conversations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "classify/alerts.h"
#include "identity/account_server.h"
#include "secrets/secrets.h"
#include "services/team_presence.h"
#include "store/accounts.h"
#include "store/team.h"
#include "support/fake_account_server.h"
#include "support/smtp_peer.h"
#include "support/store_fixture.h"
#include "team/keys.h"
#include "team/team.h"
#include "team/teammates.h"

namespace velmio {
namespace {

using testing::CloudReply;
using testing::expect_cloud;
using testing::FakeAccountServer;
using testing::ok;
using testing::Person;

// The refusal used when the conversation has changed but nobody holds it now, so there is no
// teammate to name.
const std::string kChanged = "Someone just changed this. Check it and try again.";

// ---------------------------------------------------------------- the views

ThreadSummary row_of(const std::string& id, std::optional<ThreadTeam> team) {
  ThreadSummary row;
  row.thread_id = id;
  row.team = std::move(team);
  return row;
}

// `mine` is given separately and not worked out from the assignee, because a bare row doesn't know
// who is looking. The table below keeps to one reading: assignee 1 is the viewer, 2 is somebody
// else.
ThreadTeam state(std::optional<std::int64_t> assignee, bool mine, bool done) {
  ThreadTeam t;
  t.assignee = assignee;
  t.mine = mine;
  t.done = done;
  return t;
}

std::vector<std::string> ids(const std::vector<ThreadSummary>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.thread_id);
  return out;
}

// Six of the rows pair mine, somebody else's and nobody's with open and done. The seventh has no
// team state at all, and the eighth repeats the first kind at the far end, so a view that reorders
// its rows is caught.
TEST(TeamViews, EachViewKeepsExactlyItsRowsInOrder) {
  const std::vector<ThreadSummary> eight{
      row_of("mine-open", state(1, true, false)),   row_of("mine-done", state(1, true, true)),
      row_of("other-open", state(2, false, false)), row_of("other-done", state(2, false, true)),
      row_of("nobody-open", state(std::nullopt, false, false)),
      row_of("nobody-done", state(std::nullopt, false, true)),
      row_of("no-team", std::nullopt),              row_of("mine-open-2", state(1, true, false)),
  };
  // The row without team state is the edge case. It counts as open, since nothing says it is done,
  // but it isn't listed as unassigned or for later, although nobody holds it: those two views ask
  // for a team state first.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"team_mine", {"mine-open", "mine-open-2"}},
      {"team_open", {"mine-open", "other-open", "nobody-open", "no-team", "mine-open-2"}},
      {"team_done", {"mine-done", "other-done", "nobody-done"}},
      {"team_unassigned", {"nobody-open"}},
      {"team_later", {"mine-open", "other-open", "nobody-open", "mine-open-2"}},
  };
  for (const auto& [view, kept] : cases) {
    // keep_team_view trims the list in place, so every view starts from a fresh copy of the eight.
    auto rows = eight;
    team::keep_team_view(rows, view);
    EXPECT_EQ(ids(rows), kept) << view;
  }
}

// ---------------------------------------------------------------- over stored rows

class StoredTeam : public ::testing::Test {
 protected:
  // The order is needed: bo can join only with an invite to a team that exists, and ann refreshes
  // afterwards so that her store knows him as a member. Without that her lists couldn't show his
  // address. The inbox and its folder exist in ann's store only.
  StoredTeam() {
    team = testing::create_team(ann);
    bo.done("team_join", {{"code", testing::invite_code(ann, team)}});
    ann.done("team_refresh");
    bo_id = fake.user_id("bo@example.org");
    ann_id = fake.user_id("ann@example.org");
    inbox = ann.shared_inbox("support@example.org", team);
    folder = testing::add_folder(ann.store(), inbox, "INBOX", "inbox");
  }
  void TearDown() override { testing::expect_clean_wire(fake); }

  // The uid is part of the Message-ID, so several messages of one conversation stay distinct. The
  // conversation's name doubles as its subject.
  void message(const std::string& thread, std::int64_t date, std::uint32_t uid) {
    testing::MessageRow m;
    m.folder_id = folder;
    m.uid = uid;
    m.rfc_id = "<" + thread + "." + std::to_string(uid) + "@example.test>";
    m.thread_id = thread;
    m.subject = thread;
    m.from_addr = "carl@example.test";
    m.date = date;
    testing::add_message(ann.store(), m);
  }
  // Team rows and server paths go by a key derived from the team key, the account and the local
  // thread id, not by "t1" itself. It comes from the same function the engine uses, so the stored
  // rows are found again. It works only while ann holds the team key.
  std::string key_of(const std::string& thread) {
    return team::thread_key_for(ok(team::require_team_key(ann.s(), team)), ok(store::account(ann.store(), inbox)), thread);
  }
  // Fills in the key itself, so callers name just the fields they care about. A second call for
  // the same conversation replaces its row, which the claim cases below rely on.
  void row(const std::string& thread, store::TeamThreadRow r) {
    r.thread_key = key_of(thread);
    ASSERT_TRUE(store::save_team_thread(ann.store(), team, r));
  }
  Json list(const std::string& tab, std::int64_t limit = 1000, std::int64_t offset = 0) {
    return ann.done("list_threads", {{"folder_id", folder}, {"tab", tab}, {"limit", limit}, {"offset", offset}});
  }

  // Declared before the two people because both are built on it, and so destroyed after them.
  FakeAccountServer fake;
  Person ann{fake, "ann@example.org"};
  Person bo{fake, "bo@example.org"};
  std::int64_t team = 0, inbox = 0, folder = 0, ann_id = 0, bo_id = 0;
};

TEST_F(StoredTeam, ATeamViewOfSixHundredConversationsConsidersOnlyTheNewest500) {
  // Dates rise with the number, so t599 is the newest and t0 the oldest. Uids start at 1 because
  // IMAP has no uid 0.
  for (std::uint32_t i = 0; i < 600; ++i) message("t" + std::to_string(i), testing::kT0 + i, i + 1);
  // The newest conversation is done: the view cuts at 500 before it filters.
  row("t599", {.status = "done", .status_at = testing::kT0 + 10'000});
  const Json open = list("team_open");
  // The newest 500 are t599 down to t100. Taking out t599, which is done, leaves 499, from t598 to
  // t100. Filtering before cutting would give 500 and end at t99.
  ASSERT_EQ(open.size(), 499u);
  EXPECT_EQ(open.front().at("thread_id"), "t598");
  EXPECT_EQ(open.back().at("thread_id"), "t100");
  EXPECT_EQ(list("team_done").size(), 1u);
  // Offset and limit apply to the kept rows.
  const Json page = list("team_open", 20, 490);
  // Position 0 of the kept rows is t598, so position 490 is t108. Only 499 - 490 = 9 rows follow
  // from there, down to t100, although the limit allows 20.
  ASSERT_EQ(page.size(), 9u);
  EXPECT_EQ(page.front().at("thread_id"), "t108");
  // Conversations of a shared inbox that have no stored row still count as unassigned, unlike a
  // row with no team state at all. Here the limit cuts them to 5.
  EXPECT_EQ(list("team_unassigned", 5).size(), 5u);
}

TEST_F(StoredTeam, ListsAndThePanelShowTheTeamState) {
  message("t1", testing::kT0, 1);
  message("t2", testing::kT0 + 5, 2);
  const std::int64_t gone = 999;  // a member no longer stored here
  const std::int64_t now = ann.s().unix_now();
  row("t1", {.assignee = bo_id, .status = "open", .sent_count = 2, .last_sent_by = gone, .sending_by = gone,
             .sending_until = now + 60});
  ASSERT_TRUE(store::save_team_comment(ann.store(), team, std::string(32, 'a'), key_of("t1"), gone, "Call them back",
                                       testing::kT0 + 1, 1));
  ASSERT_TRUE(store::save_team_comment(ann.store(), team, std::string(32, 'b'), key_of("t1"), ann_id, "Done that",
                                       testing::kT0 + 2, 2));
  // Each entry tests one rule. Bo both views and replies to t1 and is shown only as replying; ann
  // doesn't see herself; a person who isn't a stored member is left out; and a kind other than
  // "replying", such as "looking" on t2, is shown as viewing.
  ann.s().team_presence.offer(team, 1,
                              {{key_of("t1"), "viewing", bo_id},
                               {key_of("t1"), "replying", bo_id},
                               {key_of("t1"), "viewing", ann_id},
                               {key_of("t1"), "viewing", gone},
                               {key_of("t2"), "looking", bo_id}});

  const Json rows = ann.done("list_threads", {{"folder_id", folder}});
  ASSERT_EQ(rows.size(), 2u);
  // t2 comes first because it is 5 seconds newer. It has no stored row, yet it still carries a
  // complete team object with empty values, so a reader of the list needs no special case for it.
  EXPECT_EQ(rows[0].at("team"), (Json{{"assignee", nullptr}, {"assignee_email", nullptr}, {"mine", false}, {"done", false},
                                      {"comments", 0}, {"viewing", {"bo@example.org"}}, {"replying", Json::array()}}));
  EXPECT_EQ(rows[1].at("team"), (Json{{"assignee", bo_id}, {"assignee_email", "bo@example.org"}, {"mine", false},
                                      {"done", false}, {"comments", 2}, {"viewing", Json::array()},
                                      {"replying", {"bo@example.org"}}}));

  const Json panel = ann.done("team_thread", {{"account_id", inbox}, {"thread_id", "t1"}});
  EXPECT_EQ(panel.at("team_id"), team);
  EXPECT_EQ(panel.at("team_name"), "Support");
  EXPECT_EQ(panel.at("assignee"), bo_id);
  EXPECT_EQ(panel.at("status"), "open");
  EXPECT_EQ(panel.at("done"), false);
  EXPECT_EQ(panel.at("sent_count"), 2);
  // An id that no longer matches a stored member is shown as a fixed phrase, never as the number
  // 999. The same holds for whoever is sending and for the author of a comment.
  EXPECT_EQ(panel.at("last_sent_by"), "A former teammate");
  EXPECT_EQ(panel.at("sending_by"), "A former teammate");
  EXPECT_EQ(panel.at("comments"),
            (Json{{{"id", std::string(32, 'a')}, {"author", "A former teammate"}, {"mine", false},
                   {"text", "Call them back"}, {"created_at", testing::kT0 + 1}},
                  {{"id", std::string(32, 'b')}, {"author", "ann@example.org"}, {"mine", true}, {"text", "Done that"},
                   {"created_at", testing::kT0 + 2}}}));
  EXPECT_EQ(panel.at("viewing"), Json::array());
  EXPECT_EQ(panel.at("replying"), Json{"bo@example.org"});
  EXPECT_EQ(panel.at("me"), ann_id);
  EXPECT_EQ(panel.at("can_manage"), true);
  EXPECT_EQ(panel.at("members").size(), 2u);
  // Pins the whole set of fields: the 14 are the ones read above, so a field added to the panel
  // fails here until it is checked too.
  EXPECT_EQ(panel.size(), 14u);

  // Who is sending shows only while the claim lasts, and never the person's own.
  struct Claim {
    std::optional<std::int64_t> by;
    std::int64_t until;
    Json shown;
  };
  // The times are relative to one `now` read at the start of the test. A claim until now + 60 is
  // live, one until now - 1 has run out, and ann's own stays hidden though it is just as live as
  // bo's.
  for (const Claim& c : std::vector<Claim>{{bo_id, now + 60, "bo@example.org"},
                                           {bo_id, now - 1, nullptr},
                                           {ann_id, now + 60, nullptr},
                                           {std::nullopt, 0, nullptr}}) {
    row("t1", {.status = "open", .sending_by = c.by, .sending_until = c.until});
    EXPECT_EQ(ann.done("team_thread", {{"account_id", inbox}, {"thread_id", "t1"}}).at("sending_by"), c.shown)
        << c.until - now;
  }
  // Without a row: open, nobody sent.
  const Json bare = ann.done("team_thread", {{"account_id", inbox}, {"thread_id", "t2"}});
  EXPECT_EQ(bare.at("status"), "open");
  EXPECT_EQ(bare.at("sent_count"), 0);
  EXPECT_EQ(bare.at("last_sent_by"), nullptr);
  EXPECT_EQ(bare.at("assignee"), nullptr);
}

// The stages build on each other and can't be reordered: first a personal inbox, then the shared
// one with everything in place, then without its team_info row, and last without the key. Every
// stage takes something away that the earlier ones needed.
TEST_F(StoredTeam, PanelAndPresenceOutsideAStoredTeam) {
  const std::int64_t personal = testing::add_account(ann.store(), "me@example.org");
  EXPECT_EQ(ann.done("team_thread", {{"account_id", personal}, {"thread_id", "t1"}}), nullptr);

  // Presence of a personal inbox: no request at all.
  fake.clear_log();
  EXPECT_EQ(ann.done("team_presence", {{"account_id", personal}, {"thread_id", "t1"}, {"kind", "viewing"}}),
            (Json{{"ok", false}}));
  EXPECT_TRUE(fake.requests().empty());
  // A shared inbox: the kind goes as given, and an unreachable server still answers ok.
  EXPECT_EQ(ann.done("team_presence", {{"account_id", inbox}, {"thread_id", "t1"}, {"kind", "replying"}}),
            (Json{{"ok", true}}));
  // One signal is one request. Its path carries the derived key and its body the kind alone, so
  // neither the local thread id nor the inbox's address appears in them.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/team/threads/" + key_of("t1") + "/presence");
  EXPECT_EQ(fake.requests()[0].body, R"({"kind":"replying"})");
  fake.script("POST", "/team/threads/" + key_of("t1") + "/presence", {CloudReply::dropped()});
  EXPECT_EQ(ann.done("team_presence", {{"account_id", inbox}, {"thread_id", "t1"}, {"kind", "none"}}),
            (Json{{"ok", true}}));

  // A team whose key is held but not stored here: no panel.
  testing::sql(ann.store(), "DELETE FROM team_info WHERE team_id = ?1", team);
  EXPECT_EQ(ann.done("team_thread", {{"account_id", inbox}, {"thread_id", "t1"}}), nullptr);
  // No key: the panel says so, presence is refused quietly.
  ASSERT_TRUE(team::remove_team_key(ann.s(), team));
  fake.clear_log();
  expect_cloud(ann.call("team_thread", {{"account_id", inbox}, {"thread_id", "t1"}}), "no_team",
               "You're not in a team on this device.");
  EXPECT_EQ(ann.done("team_presence", {{"account_id", inbox}, {"thread_id", "t1"}, {"kind", "viewing"}}),
            (Json{{"ok", false}}));
  EXPECT_TRUE(fake.requests().empty());
  // Presence answers a quiet false without a key, but assigning is something the person asked for
  // and has to fail with a message.
  expect_cloud(ann.call("team_assign", {{"account_id", inbox}, {"thread_id", "t1"}, {"assignee", ann_id}}), "no_team",
               "You're not in a team on this device.");
  // Ann holds no team key at this point either, yet the message is about the inbox: whether it is
  // shared at all is settled before any key is asked for.
  auto personal_assign = ann.call("team_assign", {{"account_id", personal}, {"thread_id", "t1"}});
  ASSERT_FALSE(personal_assign);
  EXPECT_EQ(personal_assign.error().message(), "This inbox isn't shared with your team.");
  // Lists go on without team state.
  message("t1", testing::kT0, 1);
  const Json rows = ann.done("list_threads", {{"folder_id", folder}});
  ASSERT_EQ(rows.size(), 1u);
  // Passes both when the row has no team field and when the field is null; either means no team
  // state.
  EXPECT_FALSE(rows[0].contains("team") && !rows[0].at("team").is_null());
}

// ---------------------------------------------------------------- with Dovecot and SMTP

class SharedReplies : public testing::SmtpSuite<SharedReplies> {
 public:
  static constexpr int kUsers = 4;

 protected:
  void TearDown() override { testing::expect_clean_wire(fake); }

  // A shared inbox in Dovecot with `subjects` as its conversations, shared by ann and synced on
  // both computers, sending through the SMTP peer.
  void share_inbox(const std::vector<std::string>& subjects) {
    // Puts the mail into Dovecot, creates the team, lets bo join, shares ann's inbox and waits for
    // it to reach bo. The outgoing server is set last on both computers. Afterwards both inbox ids
    // are valid and both stores hold the same conversations.
    user = next_user();
    address = user + "@example.test";
    // Received long ago (the file times are the arrival dates); later mail arrives now.
    std::vector<std::pair<std::string, std::int64_t>> mail;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      const std::int64_t at = kReceived + static_cast<std::int64_t>(i);
      mail.emplace_back(message(subjects[i], "<m" + std::to_string(i) + "@example.test>", at, ""), at);
    }
    server_->add_maildir_messages(user, "INBOX", mail);
    team = testing::create_team(ann);
    bo.done("team_join", {{"code", testing::invite_code(ann, team)}});
    ann_id = fake.user_id("ann@example.org");
    bo_id = fake.user_id("bo@example.org");
    auto a = store::insert_account(ann.store(), address, "Support", "127.0.0.1", server_->imap_port(), Security::Plain, user);
    ASSERT_TRUE(a);
    // Only ann is given the mailbox password here. Bo's computer has to get everything it needs to
    // sync through the team.
    ASSERT_TRUE(ann.secrets->set(secrets::account_secret(a->id), kPassword));
    ann_inbox = a->id;
    ann.done("team_share_inbox", {{"account_id", ann_inbox}});
    bo.done("team_refresh");
    // Account ids belong to one store, so bo's copy is found by its address. If it never arrived,
    // the id stays 0 and the check below stops the set-up.
    for (const Account& acc : ok(store::list_accounts(bo.store())))
      if (acc.email == address) bo_inbox = acc.id;
    ASSERT_NE(bo_inbox, 0);
    sync(ann, ann_inbox);
    sync(bo, bo_inbox);
    ann.done("team_poll");
    bo.done("team_poll");
    // After the polls: the owner's poll applies the team vault, which names no outgoing server.
    for (auto [p, id] : {std::pair{&ann, ann_inbox}, std::pair{&bo, bo_inbox}})
      ASSERT_TRUE(store::set_smtp(p->store(), id, "127.0.0.1", peer_->port("plain"), SmtpSecurity::Plain));
  }
  // The first email's time also stands written out in the request body that the "done" test
  // expects, so the two have to change together.
  static constexpr std::int64_t kReceived = 1'700'000'000;
  std::string message(const std::string& subject, const std::string& id, std::int64_t date,
                      const std::string& in_reply_to) const {
    // With an empty in_reply_to both threading headers are left out and the email starts a
    // conversation of its own. Otherwise In-Reply-To and References name the earlier email, which
    // is what joins the two.
    return "From: Carl <carl@example.test>\r\nTo: " + address + "\r\nSubject: " + subject +
                             "\r\nDate: " + testing::rfc_date(date) + "\r\nMessage-ID: " + id + "\r\n" +
                             (in_reply_to.empty() ? "" : "In-Reply-To: " + in_reply_to + "\r\nReferences: " + in_reply_to + "\r\n") +
                             "\r\nHello.\r\n";
  }
  static void sync(Person& p, std::int64_t id) {
    // A sync can succeed as a call and still list errors for single steps, so both are checked.
    auto r = p.call("sync_account", {{"account_id", id}});
    ASSERT_TRUE(r && r->at("errors").empty()) << (r ? r->dump() : r.error().message());
  }
  static std::int64_t inbox_folder(Person& p, std::int64_t id) {
    for (const Json& f : p.done("list_folders", {{"account_id", id}}))
      if (f.at("role") == "inbox") return f.at("id").get<std::int64_t>();
    return 0;
  }
  // The inbox's conversations by subject: their rows as the thread list shows them.
  static std::map<std::string, Json> rows(Person& p, std::int64_t id, const std::string& tab = "") {
    // Keyed by subject, so the subjects given to share_inbox have to differ, or one conversation
    // would hide another. An empty tab is left out of the request altogether.
    Json args{{"folder_id", inbox_folder(p, id)}};
    if (!tab.empty()) args["tab"] = tab;
    std::map<std::string, Json> out;
    for (Json& r : p.done("list_threads", args)) out[r.at("subject").get<std::string>()] = r;
    return out;
  }
  std::string thread(Person& p, std::int64_t id, const std::string& subject) {
    return rows(p, id).at(subject).at("thread_id").get<std::string>();
  }
  std::string key_of(const std::string& thread_id) {
    return team::thread_key_for(ok(team::require_team_key(ann.s(), team)), ok(store::account(ann.store(), ann_inbox)),
                                thread_id);
  }
  Result<Json> assign(Person& p, std::int64_t inbox, const std::string& t, std::optional<std::int64_t> expected,
                      std::optional<std::int64_t> to) {
    return p.call("team_assign", {{"account_id", inbox},
                                  {"thread_id", t},
                                  {"expected", expected ? Json(*expected) : Json(nullptr)},
                                  {"assignee", to ? Json(*to) : Json(nullptr)}});
  }
  std::int64_t reply_draft(Person& p, std::int64_t inbox, const std::string& t) {
    // Message ids are local to a store, so the email to answer is looked up in the person's own.
    // The oldest one of the conversation is taken.
    const auto id = testing::sql_value<std::int64_t>(p.store(), "SELECT id FROM messages WHERE thread_id = ?1 ORDER BY date LIMIT 1", t);
    return p.done("draft_new", {{"account_id", inbox}, {"mode", "reply"}, {"message_id", id}}).at("id").get<std::int64_t>();
  }
  // Matches the end of the path because the middle holds a derived key. "/sent" doesn't catch
  // "/sending". The length is compared first, since a shorter path would make the subtraction wrap
  // around. Requests of both people are included, back to the last clear_log.
  std::vector<std::string> bodies_to(const std::string& suffix) const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests())
      if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(r.body);
    return out;
  }

  FakeAccountServer fake;
  Person ann{fake, "ann@example.org"};
  Person bo{fake, "bo@example.org"};
  std::string user, address;
  std::int64_t team = 0, ann_id = 0, bo_id = 0, ann_inbox = 0, bo_inbox = 0;
};

TEST_F(SharedReplies, AssigningTellsTheAssigneeAndNamesWhoTookItMeanwhile) {
  share_inbox({"Printer on fire", "Refund"});
  const std::string printer = thread(ann, ann_inbox, "Printer on fire");
  const std::string refund = thread(ann, ann_inbox, "Refund");
  std::vector<Alert> alerts;
  bo.engine->with_alert_sender([&](const Alert& a) { alerts.push_back(a); });

  fake.clear_log();
  ASSERT_TRUE(assign(ann, ann_inbox, printer, std::nullopt, bo_id));
  EXPECT_EQ(bodies_to("/assign"), std::vector<std::string>{R"({"assignee":)" + std::to_string(bo_id) + R"(,"expected":null})"});
  // The assigner's own list is current at once: one fetch followed the request.
  EXPECT_EQ(rows(ann, ann_inbox).at("Printer on fire").at("team").at("assignee_email"), "bo@example.org");
  bo.done("team_poll");
  // `mine` is relative to the reader: the assignment ann made shows as his own in bo's list.
  const Json bos = rows(bo, bo_inbox).at("Printer on fire").at("team");
  EXPECT_EQ(bos.at("mine"), true);
  EXPECT_EQ(bos.at("assignee"), bo_id);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Assigned to you");
  EXPECT_EQ(rows(bo, bo_inbox, "team_mine").size(), 1u);

  struct Step {
    const char* what;
    Person* by;
    std::int64_t inbox;
    std::optional<std::int64_t> expected, to;
    std::optional<std::string> refusal;
  };
  // Each step starts from what the one before left. Bo takes the refund; ann still expects nobody,
  // so she is refused and told it is bo's. Bo lets go; ann now expects bo but nobody holds it, so
  // she is refused without a name.
  const std::vector<Step> steps{
      {"bo takes the refund", &bo, bo_inbox, std::nullopt, bo_id, std::nullopt},
      {"ann, who saw nobody, takes it too", &ann, ann_inbox, std::nullopt, ann_id, "bo@example.org already has this one."},
      {"bo lets it go", &bo, bo_inbox, bo_id, std::nullopt, std::nullopt},
      {"ann, who saw bo, hands it on", &ann, ann_inbox, bo_id, ann_id, kChanged},
  };
  for (const Step& s : steps) {
    auto r = assign(*s.by, s.inbox, refund, s.expected, s.to);
    if (s.refusal) {
      expect_cloud(r, "team_stale", *s.refusal);
    } else {
      EXPECT_TRUE(r) << s.what << ": " << r.error().message();
    }
  }
  // The refused ones changed nothing: the refund is nobody's.
  EXPECT_EQ(rows(ann, ann_inbox, "team_unassigned").count("Refund"), 1u);
}

TEST_F(SharedReplies, DoneUntilANewerEmailReopensIt) {
  share_inbox({"Invoice"});
  const std::string invoice = thread(ann, ann_inbox, "Invoice");
  fake.clear_log();
  ASSERT_TRUE(ann.call("team_set_status", {{"account_id", ann_inbox}, {"thread_id", invoice}, {"status", "done"}}));
  // No row yet: the status seen is "open"; through is the newest email's time.
  EXPECT_EQ(bodies_to("/status"), std::vector<std::string>{R"({"expected":"open","status":"done","through":1700000000})"});
  // Ann's own list moves the conversation from open to done without a poll in between.
  EXPECT_EQ(rows(ann, ann_inbox).at("Invoice").at("team").at("done"), true);
  EXPECT_EQ(rows(ann, ann_inbox, "team_open").count("Invoice"), 0u);
  EXPECT_EQ(rows(ann, ann_inbox, "team_done").count("Invoice"), 1u);
  const Json args{{"account_id", ann_inbox}, {"thread_id", invoice}};
  EXPECT_EQ(ann.done("team_thread", args).at("done"), true);

  server_->add_message(user, "INBOX", message("Re: Invoice", "<later@example.test>", kReceived + 500, "<m0@example.test>"));
  sync(ann, ann_inbox);
  // The Date header says kReceived + 500, but the email arrives now, so the test reads the time
  // the store goes by and doesn't assume it.
  const std::int64_t later = ok(store::thread_last_incoming(ann.store(), ann_inbox, invoice));
  ASSERT_GT(later, kReceived);
  EXPECT_EQ(rows(ann, ann_inbox).at("Invoice").at("team").at("done"), false);
  EXPECT_EQ(rows(ann, ann_inbox, "team_open").count("Invoice"), 1u);
  const Json panel = ann.done("team_thread", args);
  // `done` is worked out, not stored: the status stays "done" up to the time sent as `through`,
  // here 1700000000, and an incoming email later than that makes the conversation open again
  // without any change to the row.
  EXPECT_EQ(panel.at("done"), false);
  EXPECT_EQ(panel.at("status"), "done");

  // Closing it again names the stored status and the newer email.
  fake.clear_log();
  ASSERT_TRUE(ann.call("team_set_status", {{"account_id", ann_inbox}, {"thread_id", invoice}, {"status", "done"}}));
  // Although the conversation shows as open, the request expects "done", because that is the
  // status the server compares with. Only `through` moves forward.
  EXPECT_EQ(bodies_to("/status"), std::vector<std::string>{R"({"expected":"done","status":"done","through":)" +
                                                           std::to_string(later) + "}"});
}

TEST_F(SharedReplies, TheClaimStopsASecondAnswerUnlessForced) {
  share_inbox({"Broken login"});
  const std::string t = thread(ann, ann_inbox, "Broken login");
  const std::int64_t anns = reply_draft(ann, ann_inbox, t);

  // The thread id came from ann's store and finds the email in bo's too: both computers derive the
  // same id from the same mail. Both drafts are started before any reply has gone out.
  const std::int64_t bos = reply_draft(bo, bo_inbox, t);
  const std::string key = key_of(t);
  // A reply draft remembers the conversation's key and how many replies had been sent when it was
  // started, here 0. That number is what later shows that a teammate answered in the meantime.
  EXPECT_EQ(ok(store::draft_team_base(ann.store(), anns)), (std::pair{key, std::int64_t{0}}));

  struct Step {
    const char* what;
    // Held as a function because the whole table is built before the first step runs.
    std::function<Result<Json>()> act;
    std::optional<std::pair<std::string, std::string>> refusal;
    // Both numbers are totals after the step, not what the step added.
    std::size_t delivered;
    std::int64_t sent_count;
  };
  const auto send = [](Person& p, std::int64_t draft, bool force) {
    return [&p, draft, force] { return p.call("send_draft", {{"id", draft}, {"force", force}}); };
  };
  const std::vector<Step> steps{
      {"bo's computer claims it",
       [&] {
         // Claims the conversation straight at the server and sends no email, so the claim is
         // still open when ann tries next. That gives the test a teammate in the middle of sending
         // without any timing.
         const Json body{{"force", false}, {"seen_count", 0}};
         return identity::cloud_send_for_team<Json>(bo.s(), "POST", "/team/threads/" + key + "/sending", team, &body);
       },
       std::nullopt, 0, 0},
      {"ann while bo is sending", send(ann, anns, false),
       std::pair{std::string("teammate_sending"), std::string("bo@example.org is sending a reply to this right now.")}, 0,
       0},
      {"bo sends under his own claim", send(bo, bos, false), std::nullopt, 1, 1},
      {"ann after bo replied", send(ann, anns, false),
       std::pair{std::string("teammate_replied"), std::string("bo@example.org replied while you were writing.")}, 1, 1},
      {"ann sends anyway", send(ann, anns, true), std::nullopt, 2, 2},
  };
  for (const Step& s : steps) {
    auto r = s.act();
    if (s.refusal) {
      ASSERT_FALSE(r) << s.what;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Send) << s.what;
      EXPECT_EQ(r.error().code(), s.refusal->first) << s.what;
      EXPECT_EQ(r.error().message(), s.refusal->second) << s.what;
    } else {
      EXPECT_TRUE(r) << s.what << ": " << r.error().message();
    }
    // Checked after refusals too: an unchanged count shows that the refused reply never reached
    // the SMTP server. In turn, bo's reply raises it to 1 and ann's forced one to 2, though her
    // draft still starts from 0.
    EXPECT_EQ(peer_->delivered().size(), s.delivered) << s.what;
    EXPECT_EQ(fake.team(team)->threads.at(key).sent_count, s.sent_count) << s.what;
  }
  // Two entries for five steps: only the replies that went out are reported as sent, while a
  // refused attempt reports nothing.
  EXPECT_EQ(bodies_to("/sent"), (std::vector<std::string>{R"({"sent":true})", R"({"sent":true})"}));
  // The sender's own list shows the reply at once.
  EXPECT_EQ(ok(store::team_thread(ann.store(), key))->sent_count, 2);

  // A send that fails after its claim gives the claim back.
  const std::int64_t again = reply_draft(ann, ann_inbox, t);
  // The server is broken only after the draft exists, so the send gets as far as its claim and
  // fails at delivery.
  ASSERT_TRUE(store::set_smtp(ann.store(), ann_inbox, "127.0.0.1", 1, SmtpSecurity::Plain));
  fake.clear_log();
  EXPECT_FALSE(ann.call("send_draft", {{"id", again}, {"force", false}}));
  EXPECT_EQ(bodies_to("/sent"), std::vector<std::string>{R"({"sent":false})"});
  // With the claim given back, a teammate can answer at once and needn't wait for it to run out.
  EXPECT_EQ(fake.team(team)->threads.at(key).sending_by, std::nullopt);
  EXPECT_EQ(peer_->delivered().size(), 2u);
}

}  // namespace
}  // namespace velmio
