// Drafts: the row round trip, list order, sent drafts, what an update keeps, attachments and
// deleting a draft with its server copy's leftover, and the operations of the server copies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/store_fixture.h"
#include "store/drafts.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::ok;
using testing::sql;
using testing::sql_value;

// The store belongs to the base class, which is constructed before this struct's own members, so
// the account can be added in a member initialiser. gtest builds a new fixture for each test.
struct DraftsTest : testing::StoreTest {
  std::int64_t account = add_account(store);

  // A draft with most fields set to something other than their default, so that a column lost on
  // the way in or out shows as a difference. The id and the time of the last change are left for
  // the store to fill in.
  Draft sample() {
    Draft d;
    d.account_id = account;
    d.mode = "reply";
    d.parent_message_id = 77;
    d.from_address = "me@example.com";
    d.to = {{"Ann", "ann@example.com"}};
    d.cc = {{"", "cc@example.com"}};
    d.bcc = {{"", "bcc@example.com"}};
    d.subject = "Re: Plans";
    d.html = "<p>Yes</p>";
    d.text = "Yes";
    d.quoted_html = "<blockquote>Plans?</blockquote>";
    d.quoted_text = "> Plans?";
    d.attachments = {{"f1", "a.pdf", "application/pdf", 12}};
    d.encrypt = true;
    d.sign = true;
    d.from_encrypted = true;
    return d;
  }
  // The ids in exactly the order store::drafts gives them, which lets the order tests compare
  // plain vectors.
  std::vector<std::int64_t> listed() {
    std::vector<std::int64_t> ids;
    for (const Draft& d : ok(store::drafts(store))) ids.push_back(d.id);
    return ids;
  }
};

TEST_F(DraftsTest, InsertReadsBackAndIgnoresWhatTheRowDoesNotTake) {
  Draft d = sample();
  // An id chosen by the caller is ignored and the row gets its own. The three fields that follow
  // are likewise set here and expected back at their defaults.
  d.id = 999;
  d.made_by_ai = true;
  d.plain_ok = true;
  d.send_at = 5;
  const std::int64_t id = ok(store::insert_draft(store, d));
  Draft back = ok(store::draft(store, id));
  EXPECT_EQ(back.id, id);
  EXPECT_FALSE(back.made_by_ai);
  EXPECT_FALSE(back.plain_ok);
  EXPECT_FALSE(back.send_at);
  EXPECT_GT(back.updated_at, 0);
  // The expected draft is the sample plus the two values the store chose. Comparing the JSON of
  // both checks the serialised fields in one step, so a field added to the JSON is covered without
  // another line here.
  Draft want = sample();
  want.id = id;
  want.updated_at = back.updated_at;
  EXPECT_EQ(to_json(back), to_json(want));

  // One draft has been inserted, so the next id cannot exist. The error's text is the kind of
  // thing that was missing, not a sentence.
  auto missing = store::draft(store, id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(missing.error().text(), "draft");
}

TEST_F(DraftsTest, UpdateWritesTheEditableFieldsAndKeepsTheRest) {
  const std::int64_t id = ok(store::insert_draft(store, sample()));
  // These values are planted with SQL because insert_draft does not take them from a Draft.
  // Setting updated_at to 1 makes it easy to see later that the update wrote a new time.
  sql(store,
      "UPDATE drafts SET send_at = 500, send_problem = 'Refused', remind_days = 3, made_by_ai = 1, updated_at = 1 "
      "WHERE id = ?1",
      id);
  Draft d = ok(store::draft(store, id));
  d.subject = "Changed";
  // An emptied list is a real edit. It has to be stored as empty and not be taken for a field left
  // alone.
  d.to = {};
  d.plain_ok = true;
  d.mode = "forward";         // not editable
  d.quoted_text = "changed";  // not editable
  d.send_at = std::nullopt;   // send-later fields belong to send later
  ASSERT_TRUE(store::update_draft(store, d));
  Draft back = ok(store::draft(store, id));
  EXPECT_EQ(back.subject, "Changed");
  EXPECT_TRUE(back.to.empty());
  EXPECT_TRUE(back.plain_ok);
  EXPECT_EQ(back.mode, "reply");
  EXPECT_EQ(back.quoted_text, "> Plans?");
  // The draft handed to the update had no send time, yet the stored 500 survives. Saving from an
  // editor that holds an older copy therefore cannot cancel a scheduled send.
  EXPECT_EQ(back.send_at, 500);
  EXPECT_EQ(back.send_problem, "Refused");
  EXPECT_EQ(back.remind_days, 3);
  EXPECT_TRUE(back.made_by_ai);
  EXPECT_GT(back.updated_at, 1);
  d.id = id + 50;
  EXPECT_TRUE(store::update_draft(store, d));  // unknown id: nothing changes
}

TEST_F(DraftsTest, ListOrderAndSentDrafts) {
  const std::int64_t a = ok(store::insert_draft(store, sample()));
  const std::int64_t b = ok(store::insert_draft(store, sample()));
  const std::int64_t c = ok(store::insert_draft(store, sample()));
  // Equal times force the tie-break and the next statement makes c older. With a < b < c the list
  // is b and a, both at 100 with the higher id first, then c at 50.
  sql(store, "UPDATE drafts SET updated_at = 100");
  sql(store, "UPDATE drafts SET updated_at = 50 WHERE id = ?1", c);
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{b, a, c}));  // same second: the higher id first

  // Attachments change without moving the draft; allowing plain text only flips plain_ok.
  const std::vector<DraftAttachment> files{{"f2", "b.txt", "text/plain", 3}};
  ASSERT_TRUE(store::update_attachments(store, c, files));
  ASSERT_TRUE(store::allow_plain_draft(store, c));
  // Had either call touched updated_at, c would have moved from the end of the list to the front.
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{b, a, c}));
  EXPECT_EQ(ok(store::draft(store, c)).attachments, files);
  EXPECT_TRUE(ok(store::draft(store, c)).plain_ok);

  // A send time is planted so that marking the draft as sent can be seen to clear it.
  sql(store, "UPDATE drafts SET send_at = 900 WHERE id = ?1", a);
  ASSERT_TRUE(store::mark_draft_sent(store, a));
  // The sent draft leaves the list, but its row is still there: the lines below read it, find it
  // among the sent ones and count it for its account.
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{b, c}));
  EXPECT_TRUE(ok(store::draft_was_sent(store, a)));
  EXPECT_FALSE(ok(store::draft(store, a)).send_at);
  EXPECT_FALSE(ok(store::draft_was_sent(store, b)));
  // An unknown id answers false here and is not an error.
  EXPECT_FALSE(ok(store::draft_was_sent(store, 12345)));
  EXPECT_EQ(ok(store::sent_drafts_left(store)), (std::vector<std::int64_t>{a}));
  auto all = ok(store::draft_ids_for_account(store, account));
  // The test makes no claim about the order of these ids, so it sorts them before comparing. The
  // sent draft a is among them.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::int64_t>{a, b, c}));
}

// A claim for sending: of two claimers one gets the draft; a sent one is never claimed; the
// hand-over is noted only on a claimed draft; a claimed draft is not due; each way out of a claim
// leaves none.
TEST_F(DraftsTest, ClaimsForSending) {
  const std::int64_t id = ok(store::insert_draft(store, sample()));
  // Scheduled for 100 and asked about at 200, so the draft is due until somebody claims it.
  ASSERT_TRUE(store::set_send_at(store, id, 100, std::nullopt));
  EXPECT_EQ(ok(store::drafts_due(store, 200)), std::vector<std::int64_t>{id});
  EXPECT_FALSE(ok(store::note_handing_over(store, id, "m@x"))) << "no claim, nothing noted";

  EXPECT_EQ(ok(store::claim_draft_send(store, id, "first", 150)), store::ClaimOutcome::Taken);
  // Losing the race is an ordinary outcome and not a failure, and the first claimer's name and
  // time stay as they were, as the next reads show.
  EXPECT_EQ(ok(store::claim_draft_send(store, id, "second", 151)), store::ClaimOutcome::ClaimedElsewhere);
  EXPECT_EQ(ok(store::drafts_due(store, 200)), std::vector<std::int64_t>{}) << "a claimed draft is being sent";
  // The last field is the message id noted at the hand-over. It is empty up to that point, which
  // separates a claim that had not reached the hand-over from one that had.
  EXPECT_EQ(ok(store::draft_claim(store, id)), (store::DraftClaim{id, account, "first", 150, std::nullopt}));
  EXPECT_TRUE(ok(store::note_handing_over(store, id, "m@x")));
  EXPECT_EQ(ok(store::draft_claims(store)), (std::vector<store::DraftClaim>{{id, account, "first", 150, "m@x"}}));

  // Dropped: the draft is as it was, still scheduled.
  ASSERT_TRUE(store::release_draft_claim(store, id));
  // The outer ok checks that the read itself worked; the optional inside it is empty because the
  // claim is gone.
  EXPECT_FALSE(ok(store::draft_claim(store, id)));
  EXPECT_EQ(ok(store::drafts_due(store, 200)), std::vector<std::int64_t>{id});

  // Given back after a send that may have gone: off the schedule, with its problem.
  EXPECT_EQ(ok(store::claim_draft_send(store, id, "third", 160)), store::ClaimOutcome::Taken);
  // The send time is cleared together with the claim. If it stayed, the draft would be due again
  // at once and a message that may already have gone could be sent twice.
  ASSERT_TRUE(store::return_unsent_draft(store, id, "maybe"));
  EXPECT_FALSE(ok(store::draft_claim(store, id)));
  EXPECT_EQ(ok(store::draft(store, id)).send_problem, std::optional<std::string>("maybe"));
  EXPECT_EQ(ok(store::draft(store, id)).send_at, std::nullopt);

  // Sent: the claim goes with the schedule, and no one claims it again.
  EXPECT_EQ(ok(store::claim_draft_send(store, id, "fourth", 170)), store::ClaimOutcome::Taken);
  ASSERT_TRUE(store::mark_draft_sent(store, id));
  EXPECT_TRUE(ok(store::draft_claims(store)).empty());
  // A sent draft has an outcome of its own, so a late claimer can tell it from one that somebody
  // else is still sending.
  EXPECT_EQ(ok(store::claim_draft_send(store, id, "fifth", 180)), store::ClaimOutcome::AlreadySent);

  // An unknown draft is an error here, unlike draft_was_sent, which answers false.
  auto unknown = store::claim_draft_send(store, id + 100, "x", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), CoreError::not_found("draft"));
}

TEST_F(DraftsTest, DamagedListsReadEmpty) {
  const std::int64_t id = ok(store::insert_draft(store, sample()));
  // Two kinds of damage: 'x' is not JSON at all, while the attachments are valid JSON with a
  // number as the id, where an attachment's id is text, and with the other fields absent.
  sql(store, "UPDATE drafts SET to_json = 'x', attachments_json = '[{\"id\":1}]' WHERE id = ?1", id);
  Draft d = ok(store::draft(store, id));
  EXPECT_TRUE(d.to.empty());
  EXPECT_TRUE(d.attachments.empty());
  // The damage stays within its own column: the cc list of the same row still reads in full, and
  // the draft opens.
  EXPECT_EQ(d.cc.size(), 1u);
}

TEST_F(DraftsTest, DeletingKeepsOneLeftoverPerServerCopy) {
  const std::int64_t never_uploaded = ok(store::insert_draft(store, sample()));
  const std::int64_t a = ok(store::insert_draft(store, sample()));
  const std::int64_t b = ok(store::insert_draft(store, sample()));
  // Two drafts are made to share one server copy, so that deleting both would give two leftovers
  // if they were not kept unique.
  sql(store, "UPDATE drafts SET server_rfc_id = 'd1@x' WHERE id IN (?1, ?2)", a, b);
  ASSERT_TRUE(store::delete_draft(store, never_uploaded));
  // This draft had no server copy, so there is nothing to clean up on the server and no leftover
  // is written.
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM draft_leftovers"), 0);
  ASSERT_TRUE(store::delete_draft(store, a));
  ASSERT_TRUE(store::delete_draft(store, b));
  // Deleting a missing draft succeeds, which makes it harmless to repeat a delete.
  ASSERT_TRUE(store::delete_draft(store, b));  // already gone
  // The leftover keeps the account and the message id, which is enough to find the server copy
  // once the draft's own row is gone.
  EXPECT_EQ(sql_value<std::string>(store, "SELECT rfc_id FROM draft_leftovers WHERE account_id = ?1", account), "d1@x");
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM draft_leftovers"), 1);
  EXPECT_TRUE(ok(store::drafts(store)).empty());
}

TEST_F(DraftsTest, AFailedDeleteLeavesNoLeftoverForADraftThatStillExists) {
  const std::int64_t id = ok(store::insert_draft(store, sample()));
  sql(store, "UPDATE drafts SET server_rfc_id = 'd1@x' WHERE id = ?1", id);
  // The trigger makes the DELETE fail after the draft could be read. ABORT undoes the failing
  // statement alone, so a leftover written earlier in the same call disappears only if both steps
  // share a transaction that is rolled back. Being a TEMP trigger on a table of the main database,
  // it names the schema.
  sql(store, "CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.drafts BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_FALSE(store::delete_draft(store, id));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM draft_leftovers"), 0);
  // The draft can still be read, and with no leftover its server copy is not listed for removal.
  EXPECT_TRUE(store::draft(store, id));
}

TEST_F(DraftsTest, ServerCopyLinkReadKeptAsLeftoverAndForgotten) {
  const std::int64_t id = ok(store::insert_draft(store, sample()));
  EXPECT_EQ(ok(store::draft_server_rfc(store, id)), std::nullopt);
  // An unknown draft and a draft without a server copy give the same empty answer, so callers
  // cannot tell them apart through this call.
  EXPECT_EQ(ok(store::draft_server_rfc(store, id + 100)), std::nullopt) << "unknown draft";
  sql(store, "UPDATE drafts SET server_rfc_id = 'd1@x' WHERE id = ?1", id);
  EXPECT_EQ(ok(store::draft_server_rfc(store, id)), std::optional<std::string>("d1@x"));

  ASSERT_TRUE(store::add_draft_leftover(store, account, "d1@x"));
  // The second call finds the same account and id already noted and succeeds without adding a row.
  ASSERT_TRUE(store::add_draft_leftover(store, account, "d1@x"));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM draft_leftovers WHERE rfc_id = 'd1@x'"), 1);
  // Forgetting clears the link on the draft's row and leaves the leftover noted above in place.
  ASSERT_TRUE(store::forget_server_copy(store, id));
  EXPECT_EQ(ok(store::draft_server_rfc(store, id)), std::nullopt);
  ASSERT_TRUE(store::delete_draft(store, id));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM draft_leftovers"), 1) << "no second leftover";
}

TEST_F(DraftsTest, ToUploadListsChangedSettledUnsentDraftsAndTheNoteKeepsTheListedVersion) {
  const std::int64_t settled = ok(store::insert_draft(store, sample()));
  const std::int64_t fresh = ok(store::insert_draft(store, sample()));
  const std::int64_t handled = ok(store::insert_draft(store, sample()));
  const std::int64_t sent = ok(store::insert_draft(store, sample()));
  // One common time first, then one change per draft: fresh was edited at 1021, handled was saved
  // to the server at the time of its last edit, and sent has gone out. That leaves settled as the
  // one draft at 1000 still waiting.
  sql(store, "UPDATE drafts SET updated_at = 1000");
  sql(store, "UPDATE drafts SET updated_at = 1021 WHERE id = ?1", fresh);
  sql(store, "UPDATE drafts SET server_saved_at = 1000, server_rfc_id = 'old@x' WHERE id = ?1", handled);
  sql(store, "UPDATE drafts SET sent_at = 1000 WHERE id = ?1", sent);

  // With a cut-off of 1020, fresh at 1021 counts as still being edited. Moving the cut-off to 1021
  // lets it in as well, giving two.
  auto due = ok(store::drafts_to_upload(store, 1020));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].draft_id, settled);
  EXPECT_EQ(due[0].account_id, account);
  EXPECT_EQ(due[0].server_rfc_id, std::nullopt);
  EXPECT_EQ(due[0].updated_at, 1000);
  EXPECT_EQ(ok(store::drafts_to_upload(store, 1021)).size(), 2u) << "the cut-off itself is settled";

  // An edit after the listing leaves the draft due: the note takes the listed version.
  sql(store, "UPDATE drafts SET updated_at = 1030 WHERE id = ?1", settled);
  // The upload is noted for version 1000 while the row is already at 1030. Noting the current time
  // instead would mark the newer text as uploaded although the server does not have it.
  EXPECT_TRUE(ok(store::note_draft_uploaded(store, settled, std::string("new@x"), 1000)));
  EXPECT_EQ(ok(store::draft_server_rfc(store, settled)), std::optional<std::string>("new@x"));
  // The two are settled, whose edit at 1030 is newer than the noted 1000, and fresh, which has not
  // been uploaded yet.
  EXPECT_EQ(ok(store::drafts_to_upload(store, 2000)).size(), 2u);
  // No new copy keeps the link; an unknown draft changes nothing.
  EXPECT_TRUE(ok(store::note_draft_uploaded(store, settled, std::nullopt, 1030)));
  // Passing no id moves the uploaded version to 1030 and leaves the earlier link, so the copy on
  // the server can still be found.
  EXPECT_EQ(ok(store::draft_server_rfc(store, settled)), std::optional<std::string>("new@x"));
  EXPECT_FALSE(ok(store::note_draft_uploaded(store, settled + 100, std::string("x@x"), 1)));

  // These are settled and handled; the other two drafts were never given a server id.
  const auto copies = ok(store::all_server_copies(store));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(ok(store::draft_with_server_copy(store, account, "new@x")), settled);
  EXPECT_EQ(ok(store::draft_with_server_copy(store, account, "old@x")), handled);
  // The look-up is bound to the account: the same message id under another account finds nothing.
  EXPECT_EQ(ok(store::draft_with_server_copy(store, account + 1, "old@x")), std::nullopt);
  EXPECT_EQ(ok(store::draft_with_server_copy(store, account, "none@x")), std::nullopt);
}

TEST_F(DraftsTest, LeftoversListRemoveAndTheirLocalMessages) {
  const std::int64_t other = testing::add_account(store, "other@example.com");
  ASSERT_TRUE(store::add_draft_leftover(store, account, "a@x"));
  // The same message id in two accounts makes two leftovers, and removing one must leave the
  // other.
  ASSERT_TRUE(store::add_draft_leftover(store, other, "a@x"));
  EXPECT_EQ(ok(store::draft_leftovers(store)).size(), 2u);
  ASSERT_TRUE(store::remove_draft_leftover(store, account, "a@x"));
  ASSERT_TRUE(store::remove_draft_leftover(store, account, "a@x"));  // already gone
  EXPECT_EQ(ok(store::draft_leftovers(store)), (std::vector<store::DraftLeftover>{{other, "a@x"}}));

  const std::int64_t drafts = testing::add_folder(store, account, "Drafts", "drafts");
  const std::int64_t inbox = testing::add_folder(store, account, "INBOX", "inbox");
  // Three messages differ in folder or id: the copy to be deleted, a different draft in the same
  // folder, and the same id in the inbox.
  testing::add_message(store, {.folder_id = drafts, .uid = 1, .rfc_id = "a@x"});
  testing::add_message(store, {.folder_id = drafts, .uid = 2, .rfc_id = "b@x"});
  testing::add_message(store, {.folder_id = inbox, .uid = 1, .rfc_id = "a@x"});
  // The folder and the id both have to match. Of the three messages the first goes, leaving one
  // with this id in the inbox and one other in the drafts folder.
  ASSERT_TRUE(store::delete_messages_with_rfc(store, account, drafts, "a@x"));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM messages WHERE rfc_id = 'a@x'"), 1) << "inbox kept";
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM messages WHERE folder_id = ?1", drafts), 1);

  // insert_draft ignores made_by_ai, so this call is what sets the mark on a stored draft.
  const std::int64_t id = ok(store::insert_draft(store, sample()));
  ASSERT_TRUE(store::set_made_by_ai(store, id));
  EXPECT_TRUE(ok(store::draft(store, id)).made_by_ai);
}

}  // namespace
}  // namespace velmio
