// What AI apps may read and see, over a real store: the folder test as a table, the inboxes they
// may open, switches stored with a value outside on/off, the view of readable folders, the newest
// conversations with hidden ones not using up the limit, and the checks of a named conversation
// or message.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ai/errors.h"
#include "mcp/seen.h"
#include "mcp/switches.h"
#include "mcp/tools.h"
#include "store/accounts.h"
#include "mcp/desk.h"
#include "support/golden.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
using testing::kDay;
using testing::kT0;
using testing::sql;

// The tests compare these texts whole, so a change of wording in a refusal fails here. kSkipped
// covers more than skipped folders: a conversation found only in the trash, and one in a team
// inbox while mcp_drafts_shared is off, are refused with it too.
const std::string kSkipped = "AI isn't allowed to read this. You can change that in Settings › AI.";
// Which of the two "off" texts is expected follows from team_shared: a team inbox is judged by
// shared_ai_allowed and gets this one, the user's own is judged by ai_allowed and gets kOwnOff.
const std::string kTeamOff =
    "AI is off for this inbox, which your team shares. You can turn it on in Settings › AI › What AI may read.";
const std::string kOwnOff = "AI is off for this inbox. You can turn it on in Settings › AI › What AI may read.";
const std::string kSuspicious = "This conversation looks suspicious, so it isn't sent to AI.";

// Builds the expected error with the kBlocked code, so a refusal of another kind that carries the
// same words does not pass.
void expect_blocked(const CoreError& e, std::string_view message) {
  EXPECT_EQ(e, ai::ai_error(ai::kBlocked, message));
}

// A failed result is recorded as a test failure and then read as an empty list. Without the
// ADD_FAILURE, a caller that expects no threads, as the trash check below does, would pass on an
// error.
std::vector<std::string> threads_of(const Result<Json>& list) {
  std::vector<std::string> out;
  if (!list) {
    ADD_FAILURE() << list.error().message();
    return out;
  }
  for (const Json& item : *list) out.push_back(item["thread_id"]);
  return out;
}

TEST(ReadTest, RoleSwitchesTeamInboxAiSwitchAndSkippedPaths) {
  // Role and path are separate inputs because they decide different things: the role picks which
  // switch applies to drafts, trash and junk, while the skip list is matched against the path.
  struct Case {
    const char* name;
    const char* role;
    const char* path;
    bool team;
    bool ai_on;
    bool drafts_shared;
    bool spam_trash;
    bool reads;
  };
  // Rows are close pairs, so a wrong rule shows up by name. A team inbox with its AI switch on
  // still reads false until drafts_shared is on, and with drafts_shared on it reads false again
  // once the shared switch is off. A skipped path stays shut whatever the other switches say.
  const Case cases[] = {
      {"inbox", "inbox", "INBOX", false, true, false, false, true},
      {"sent and archive read as folders", "sent", "Sent", false, true, false, false, true},
      {"a folder of the user's", "folder", "Projects", false, true, false, false, true},
      {"inbox with the inbox's AI switch off", "inbox", "INBOX", false, false, true, true, false},
      {"a skipped folder", "folder", "Private", false, true, true, true, false},
      {"skipped paths match exactly", "folder", "private", false, true, false, false, true},
      {"drafts", "drafts", "Drafts", false, true, false, true, false},
      {"drafts shared", "drafts", "Drafts", false, true, true, false, true},
      {"drafts shared, AI switch off", "drafts", "Drafts", false, false, true, false, false},
      {"trash", "trash", "Trash", false, true, true, false, false},
      {"trash with spam and trash", "trash", "Trash", false, true, false, true, true},
      {"junk with spam and trash", "junk", "Junk", false, true, false, true, true},
      {"junk with spam and trash, skipped", "junk", "Skipped junk", false, true, false, true, false},
      {"team inbox", "inbox", "INBOX", true, true, false, true, false},
      {"team inbox with drafts shared", "inbox", "INBOX", true, true, true, false, true},
      {"team inbox, shared switch off", "inbox", "INBOX", true, false, true, true, false},
      {"team trash with both", "trash", "Trash", true, true, true, true, true},
      {"team drafts with both", "drafts", "Drafts", true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account account;
    account.prefs.team_shared = c.team;
    // The other switch is set the other way, so only the right one can decide.
    account.prefs.ai_allowed = c.team ? !c.ai_on : c.ai_on;
    // With ai_on true, a team row gets ai_allowed false and shared_ai_allowed true, and a row of
    // the user's own gets the reverse. Code that looked at the wrong preference would therefore
    // fail on nearly any row.
    account.prefs.shared_ai_allowed = c.team ? c.ai_on : !c.ai_on;
    // The same list serves all rows: "Private" is shut while "private" is read, and "Skipped junk"
    // stays shut even with spam_trash on.
    account.prefs.ai_skip_folders = {"Private", "Skipped junk"};
    // Both switches are bools, so swapping them in the braces would still compile. The rows with
    // just one of them on, such as trash with only drafts_shared, would catch it.
    EXPECT_EQ(mcp::may_read({c.drafts_shared, c.spam_trash}, account, c.role, c.path), c.reads);
  }
}

class View : public testing::Desk {};

// Runs in two halves over one store: first with values that count as neither on nor off, then with
// the same switches really on. The accounts are loaded once, and the switches are looked up in the
// store at each call, so the same Account objects serve both halves.
TEST_F(View, TheSwitchesAsStoredAndTheInboxesAppsMayOpen) {
  // Builds the list afresh from the stored switches at each call, so calling it again after set()
  // shows what the change did.
  const auto tools = [this] { return mcp::tools([this](std::string_view key) { return mcp::mcp_switch(store(), key); }); };
  const Json defaults = tools();
  EXPECT_EQ(defaults.size(), 4u);
  // "yes" is not "on", so each of these must count as off: the tool list stays at its four
  // defaults, and drafts, junk and the team inbox stay shut.
  for (const char* key : {"mcp_drafts", "mcp_send", "mcp_organize", "mcp_drafts_shared", "mcp_spam_trash"}) {
    set(key, "yes");
  }
  EXPECT_EQ(tools(), defaults);
  EXPECT_EQ(mcp::mcp_needs(store(), "mcp_drafts").error(),
            CoreError::invalid("This isn't allowed. The person can change that in Settings › MCP."));
  const Account own = testing::ok(store::account(store(), me));
  const Account shared = testing::ok(store::account(store(), team));
  EXPECT_FALSE(mcp::mcp_may_read(store(), own, "drafts", "Drafts"));
  EXPECT_FALSE(mcp::mcp_may_read(store(), own, "junk", "Junk"));
  EXPECT_TRUE(mcp::mcp_may_open_inbox(store(), own));
  EXPECT_FALSE(mcp::mcp_may_open_inbox(store(), shared));
  // The team inbox is left out of the list instead of being listed as closed, so an app does not
  // learn its address here.
  EXPECT_EQ(mcp::inbox_items(store(), std::vector<Account>{own, shared}),
            Json::parse(R"([{"account_id":)" + std::to_string(me) + R"(,"email":"me@example.com"}])"));

  set("mcp_drafts", "on");
  set("mcp_drafts_shared", "on");
  set("mcp_spam_trash", "on");
  EXPECT_TRUE(mcp::mcp_needs(store(), "mcp_drafts"));
  // Index 4 is the first place after the four default tools, where the first tool unlocked by
  // mcp_drafts appears.
  EXPECT_EQ(tools()[4]["name"], "save_draft");
  EXPECT_TRUE(mcp::mcp_may_read(store(), own, "drafts", "Drafts"));
  EXPECT_TRUE(mcp::mcp_may_read(store(), own, "junk", "Junk"));
  EXPECT_TRUE(mcp::mcp_may_open_inbox(store(), shared));
  // Only these copies are changed, not the stored accounts. The refusals below show that the check
  // goes by the preferences of the account passed in.
  Account own_off = own;
  own_off.prefs.ai_allowed = false;
  Account shared_off = shared;
  shared_off.prefs.shared_ai_allowed = false;
  EXPECT_FALSE(mcp::mcp_may_open_inbox(store(), own_off));
  EXPECT_FALSE(mcp::mcp_may_open_inbox(store(), shared_off));
}

TEST_F(View, ReadableFoldersOfEveryAccountAndWhatShows) {
  auto view = testing::ok(mcp::mcp_view(store()));
  // By default the drafts, junk, trash, skipped and team folders are all absent, though they exist
  // in the store.
  EXPECT_EQ(view.folders, (std::set<std::int64_t>{inbox, sent, archive, projects}));
  EXPECT_FALSE(view.suspicious);

  ThreadSummary row;
  row.folder_id = inbox;
  EXPECT_TRUE(view.shows(row));
  row.risk = -1;  // any risk but 0 counts
  EXPECT_FALSE(view.shows(row));
  // Put back to 0 so that only the trash folder can be the reason for the next refusal.
  row.risk = 0;
  row.folder_id = trash;
  EXPECT_FALSE(view.shows(row));

  set("mcp_drafts_shared", "on");
  set("mcp_spam_trash", "on");
  set("mcp_suspicious", "on");
  // The view holds its folders and its suspicious flag as plain data, so it has to be taken again
  // after the switches change. Only the skipped folder is still missing from the set.
  view = testing::ok(mcp::mcp_view(store()));
  EXPECT_EQ(view.folders, (std::set<std::int64_t>{inbox, sent, drafts, archive, junk, trash, projects, team_inbox}));
  // The row still lies in the trash, so it shows only if both the wider folder set and the
  // suspicious switch took effect.
  row.risk = 2;
  EXPECT_TRUE(view.shows(row));

  prefs(me, {{"ai_allowed", false}});
  prefs(team, {{"team_shared", true}, {"shared_ai_allowed", false}});
  view = testing::ok(mcp::mcp_view(store()));
  EXPECT_TRUE(view.folders.empty());
  row.folder_id = 0;
  EXPECT_FALSE(view.shows(row));  // no folder readable: nothing shows, not even folder 0
}

TEST_F(View, NewestSkipsHiddenConversationsWithoutUsingUpTheLimit) {
  // Conversation i is dated i days after kT0, so c29 is the newest. The message ids are kept so
  // that single ones can be marked afterwards.
  std::map<int, std::int64_t> newest_of;
  for (int i = 0; i < 30; ++i) newest_of[i] = mail(inbox, "c" + std::to_string(i), i, "Subject " + std::to_string(i));
  for (int hidden : {29, 25, 21}) suspicious(newest_of[hidden]);
  encrypted(newest_of[28]);
  // A second inbox the user keeps from AI, with newer mail than any: never listed, never counted.
  const auto other = testing::add_account(store(), "other@example.com");
  prefs(other, {{"ai_skip_folders", {"INBOX"}}});
  const auto other_inbox = testing::add_folder(store(), other, "INBOX", "inbox");
  for (int i = 0; i < 5; ++i) mail(other_inbox, "o" + std::to_string(i), 100 + i);

  const auto got = mcp::mcp_newest(store(), "inbox", 10);
  // Counting down from c29, the suspicious c29, c25 and c21 are passed over and the search goes on
  // to c17: thirteen conversations looked at for ten listed. Cutting to ten before hiding would
  // have given only eight.
  EXPECT_EQ(threads_of(got),
            (std::vector<std::string>{"c28", "c27", "c26", "c24", "c23", "c22", "c20", "c19", "c18", "c17"}));
  ASSERT_TRUE(got);
  // An encrypted conversation keeps its place in the list but loses its preview, unlike a
  // suspicious one, which vanishes.
  EXPECT_EQ((*got)[0]["preview"], "");
  EXPECT_EQ((*got)[0]["encrypted"], true);
  EXPECT_EQ((*got)[1], Json::parse(R"({"account_id":)" + std::to_string(me) + R"(,"date":)" +
                                   std::to_string(kT0 + 27 * kDay) +
                                   R"(,"people":["Ann"],"preview":"about Subject 27","subject":"Subject 27",)"
                                   R"("thread_id":"c27","unread":true})"));

  set("mcp_suspicious", "on");
  EXPECT_EQ(threads_of(mcp::mcp_newest(store(), "inbox", 2)), (std::vector<std::string>{"c29", "c28"}));
  // A limit of zero is a valid request with an empty answer, not an error.
  EXPECT_EQ(testing::ok(mcp::mcp_newest(store(), "inbox", 0)), Json::array());
  EXPECT_EQ(threads_of(mcp::mcp_newest(store(), "trash", 5)), std::vector<std::string>{});
  EXPECT_EQ(mcp::mcp_newest(store(), "inbox", 40)->size(), 30u);  // the folders ran out
}

TEST_F(View, ShownReReadsEachConversationWithinTheViewAndCanLeaveOutEncryptedOnes) {
  mail(skipped, "gone", 5);  // listed from the inbox once, but now only in a skipped folder
  const auto sealed = mail(inbox, "sealed", 4);
  encrypted(sealed);
  mail(inbox, "a", 3, "A");
  mail(trash, "a", 6, "A, binned");  // not readable: the re-read leaves it out
  mail(inbox, "b", 2, "B");
  mail(inbox, "c", 1, "C");
  const auto view = testing::ok(mcp::mcp_view(store()));
  // All rows claim the inbox, as an earlier listing might have reported. "gone" now lies only in a
  // skipped folder, so the function has to check the store instead of trusting the row.
  std::vector<ThreadSummary> rows;
  for (const char* thread : {"gone", "sealed", "a", "b", "c"}) {
    ThreadSummary row;
    row.account_id = me;
    row.thread_id = thread;
    row.folder_id = inbox;
    rows.push_back(row);
  }
  // With room for two, "gone" has nothing readable, "sealed" is left out for its encryption, and
  // "a" and "b" fill the places. Neither dropped row uses up the limit, and "c" is not reached.
  const auto shown = testing::ok(mcp::mcp_shown(store(), view, rows, 2, /*leave_out_encrypted=*/true));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["thread_id"], "a");
  EXPECT_EQ(shown[0]["subject"], "A");
  // Day 3 is the inbox copy. Day 6 would mean that the unreadable copy in the trash had leaked
  // into the summary.
  EXPECT_EQ(shown[0]["date"], kT0 + 3 * kDay);
  EXPECT_EQ(shown[1]["thread_id"], "b");
  // With encrypted ones kept, "sealed" takes the only place, still ahead of "a" in the order of
  // the rows given.
  const auto kept = testing::ok(mcp::mcp_shown(store(), view, rows, 1, false));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["thread_id"], "sealed");
  // A default view has no readable folders, so even rows that exist give an empty list.
  EXPECT_EQ(testing::ok(mcp::mcp_shown(store(), mcp::McpView{}, rows, 5, false)).size(), 0u);
}

class Named : public testing::Desk {
 protected:
  // Takes the account id as JSON, not as an integer, so that tests can pass a string or a number
  // too large for the id type.
  Result<mcp::ConversationRef> named(const Json& account_id, const std::string& thread) {
    return mcp::mcp_conversation(store(), Json{{"account_id", account_id}, {"thread_id", thread}});
  }
};

TEST_F(Named, ConversationRefusalsAndTheIdsAsGiven) {
  const auto first = mail(inbox, "t1", 1);
  mail(trash, "t1", 2);
  mail(trash, "binned", 1);
  suspicious(mail(inbox, "risky", 1));
  mail(team_inbox, "shared", 1);

  // "t1" also has a copy in the trash, but one readable copy is enough to open the conversation.
  EXPECT_EQ(testing::ok(named(me, "t1")), (mcp::ConversationRef{me, "t1"}));
  const std::string by_message = "msg:" + std::to_string(first);
  // The reference keeps the "msg:" form it was given and is not turned into "t1".
  EXPECT_EQ(testing::ok(named(me, by_message)), (mcp::ConversationRef{me, by_message}));
  expect_blocked(named(me, "binned").error(), kSkipped);
  expect_blocked(named(me, "risky").error(), kSuspicious);
  expect_blocked(named(team, "shared").error(), kSkipped);  // team inboxes stay shut without drafts shared
  EXPECT_EQ(named(999, "t1").error(), CoreError::not_found("account"));
  EXPECT_EQ(named(999, "t1").error().message(), "Not found: account");
  // Not a whole number: account 0, which no store has.
  EXPECT_EQ(named("5", "t1").error(), CoreError::not_found("account"));
  // This is 2^63, one more than the largest signed 64-bit id. It must end as an unknown account
  // and not wrap round to a negative one.
  EXPECT_EQ(named(Json(9'223'372'036'854'775'808u), "t1").error(), CoreError::not_found("account"));
  EXPECT_EQ(mcp::mcp_conversation(store(), Json()).error(), CoreError::not_found("account"));

  set("mcp_spam_trash", "on");
  set("mcp_suspicious", "on");
  set("mcp_drafts_shared", "on");
  EXPECT_TRUE(named(me, "binned"));
  EXPECT_TRUE(named(me, "risky"));
  EXPECT_TRUE(named(team, "shared"));

  prefs(me, {{"ai_allowed", false}});
  expect_blocked(named(me, "t1").error(), kOwnOff);
  // ai_allowed is on here, so only the shared switch can cause the refusal.
  prefs(team, {{"team_shared", true}, {"ai_allowed", true}, {"shared_ai_allowed", false}});
  expect_blocked(named(team, "shared").error(), kTeamOff);
}

TEST_F(Named, MessageChecks) {
  // One text serves for a skipped folder, the trash, a suspicious message and a broken row, so the
  // caller is not told which it was. An id that does not exist gets "not found" instead.
  const CoreError refused = CoreError::invalid("That email isn't allowed.");
  const auto fine = mail(inbox, "t1", 1);
  const auto kept_back = mail(skipped, "t2", 1);
  const auto binned = mail(trash, "t3", 1);
  const auto risky = mail(inbox, "t4", 1);
  suspicious(risky);
  // A message whose folder is not among its account's folders: a broken row the check must survive.
  skip_invariants();
  const auto astray = mail(team_inbox, "t5", 1);
  // The message is added to the team's folder and then handed to the user's account, which leaves
  // account and folder disagreeing.
  sql(store(), "UPDATE messages SET account_id = ?1 WHERE id = ?2", me, astray);

  EXPECT_EQ(testing::ok(mcp::mcp_check_message(store(), fine)).id, fine);
  for (const auto id : {kept_back, binned, risky, astray}) {
    EXPECT_EQ(mcp::mcp_check_message(store(), id).error(), refused) << id;
  }
  EXPECT_EQ(mcp::mcp_check_message(store(), 9'999).error(), CoreError::not_found("message"));
  set("mcp_spam_trash", "on");
  set("mcp_suspicious", "on");
  EXPECT_TRUE(mcp::mcp_check_message(store(), binned));
  EXPECT_TRUE(mcp::mcp_check_message(store(), risky));
  // Neither switch opens a skipped folder.
  EXPECT_EQ(mcp::mcp_check_message(store(), kept_back).error(), refused);
}

TEST_F(Named, TheToolsReadJunkCopiesWhenAllowedAndEncryptedMailWithheld) {
  const auto first = mail(inbox, "t1", 1);
  // The saved body lets this message be read without a fetch. Its two attachments differ in the
  // last field; the one set to true, logo.png, is missing from the list expected below.
  ASSERT_TRUE(store::save_body(store(), first, Body{"Hello there", std::nullopt,
                                                     {AttachmentInfo{"a.pdf", "application/pdf", 10, 2, false},
                                                      AttachmentInfo{"logo.png", "image/png", 5, 3, true}},
                                                     std::nullopt},
                               BodyDerived{}));
  const auto sealed = mail(inbox, "t1", 3);
  encrypted(sealed);
  const auto in_junk = mail(junk, "t1", 2);
  sql(store(), "UPDATE messages SET rfc_id = '<copy@x>' WHERE id = ?1", first);
  const auto junk_copy = mail(junk, "t1", 1);
  sql(store(), "UPDATE messages SET rfc_id = '<copy@x>' WHERE id = ?1", junk_copy);

  int fetched = 0;
  // Only in_junk can be fetched, and any other id answers offline. The counter shows whether a
  // body was asked for without need.
  const assist::FetchBody fetch = [&](std::int64_t id) -> Result<Body> {
    ++fetched;
    if (id != in_junk) return fail(CoreError::offline());
    return Body{"from junk", std::nullopt, {}, std::nullopt};
  };
  const auto no_junk = testing::ok(mcp::readable_thread_for_tools(store(), fetch, me, "t1", false));
  EXPECT_EQ(no_junk.size(), 2u);
  // The first message has a saved body and the encrypted one is withheld, so neither may cause a
  // fetch.
  EXPECT_EQ(fetched, 0);

  set("mcp_spam_trash", "on");
  const auto with_junk = testing::ok(mcp::readable_thread_for_tools(store(), fetch, me, "t1", true));
  EXPECT_EQ(fetched, 1);
  // Four messages are now in readable folders, but first and junk_copy share an rfc_id and count
  // once. The three left come by date: days 1, 2 and 3.
  ASSERT_EQ(with_junk.size(), 3u);  // the junk copy of the first message is there already
  EXPECT_EQ(with_junk[0]["message_id"], first);
  EXPECT_EQ(with_junk[0]["attachments"],
            Json::parse(R"([{"part":2,"name":"a.pdf","type":"application/pdf","size":10}])"));
  EXPECT_EQ(with_junk[1]["message_id"], in_junk);
  EXPECT_EQ(with_junk[1]["text"], "from junk");
  EXPECT_EQ(with_junk[2]["message_id"], sealed);
  EXPECT_EQ(with_junk[2]["text"], "");
  EXPECT_EQ(with_junk[2]["encrypted"], true);
  EXPECT_EQ(with_junk[2]["attachments"], Json::array());
}

}  // namespace
}  // namespace velmio
