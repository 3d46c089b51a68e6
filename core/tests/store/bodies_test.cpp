// Message bodies: the save with everything derived from it in one transaction, the body's way
// out, the download queue's boundaries, twin copies and reading damaged columns.
#include <gtest/gtest.h>

#include <set>

#include "classify/derived.h"
#include "support/store_fixture.h"
#include "store/bodies.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::sql;
using testing::sql_value;

// One mail with two things to find: the JSON-LD block yields a flight fact, and the anchor yields
// an unsubscribe link whose host lies under example.com, the domain of the sender the tests pass
// in.
constexpr const char* kFlightHtml =
    R"(<html><head><script type="application/ld+json">
{"@context":"http://schema.org","@type":"FlightReservation","reservationNumber":"X1",
 "reservationFor":{"@type":"Flight","departureTime":"2026-03-01T08:30:00Z",
 "departureAirport":{"iataCode":"ZRH"},"arrivalAirport":{"iataCode":"LIS"}}}
</script></head><body><p>Your flight</p><a href="https://news.example.com/u?id=1">Unsubscribe</a></body></html>)";

// The account must stay declared before the folder, since the folder's initializer uses its id;
// both come after the store, which the base class has already built.
struct BodiesTest : testing::StoreTest {
  std::int64_t account = add_account(store);
  std::int64_t folder = add_folder(store, account, "INBOX", "inbox");

  std::string text_of(std::string_view sql_text, std::int64_t id) { return sql_value<std::string>(store, sql_text, id); }
  std::int64_t count_of(std::string_view sql_text, std::int64_t id) {
    return sql_value<std::int64_t>(store, sql_text, id);
  }
};

TEST_F(BodiesTest, SavingABodyStoresEverythingDerivedFromIt) {
  // The auth value "pass" matters: without it a link in the body is not kept as a way out. The
  // header snippet is there to be replaced by the save.
  const std::int64_t id = add_message(store, {.folder_id = folder, .auth = "pass", .snippet = "from headers"});
  Body body;
  // The preview checked below drops the quoted line, the tags and the address, and joins the rest
  // with single spaces: "Hello there see ok".
  body.text = "> quoted\nHello <b>there</b>\n\nsee https://x.example.com/a ok";
  body.html = kFlightHtml;
  body.attachments = {{"a.pdf", "application/pdf", 10, 2, false}};
  // Everything derived is worked out before the save and handed in with the body, so save_body
  // only has to write it. The address is the sender the unsubscribe link's host is checked
  // against.
  ASSERT_TRUE(store::save_body(store, id, body, derived::of_body(body, "ann@example.com")));

  EXPECT_EQ(ok(store::body(store, id)), body);
  EXPECT_EQ(text_of("SELECT snippet FROM messages WHERE id = ?1", id), "Hello there see ok");
  EXPECT_EQ(count_of("SELECT has_body FROM messages WHERE id = ?1", id), 1);
  EXPECT_EQ(count_of("SELECT has_files FROM messages WHERE id = ?1", id), 1);
  // The index row carries the message id as its rowid, and the body: prefix limits the match to
  // that column, so a hit in another column would not count.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM search_index WHERE search_index MATCH 'body:there' AND rowid = ?1", id), 1);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM meaning_todo WHERE message_id = ?1", id), 1);
  // 08:30 UTC is 30,600 seconds after midnight on 2026-03-01: 1,772,323,200 + 30,600 =
  // 1,772,353,800. The place is the arrival airport, not the departure.
  EXPECT_EQ(text_of("SELECT kind || '|' || starts_at || '|' || place FROM facts WHERE message_id = ?1", id),
            "flight|1772353800|LIS");
  EXPECT_EQ(text_of("SELECT unsubscribe FROM messages WHERE id = ?1", id), "https://news.example.com/u?id=1");
  EXPECT_EQ(count_of("SELECT unsubscribe_one_click FROM messages WHERE id = ?1", id), 0);

  // Saved again: replaced whole, old facts gone, no text means an empty preview.
  Body plain;
  // The HTML has words but there is no plain text, so the preview becomes empty; it neither keeps
  // the old one nor takes the HTML's words.
  plain.html = "<p>no facts here</p>";
  // The last field marks the attachment as inline, and an inline picture alone sets has_files back
  // to 0.
  plain.attachments = {{"logo.png", "image/png", 5, 3, true}};
  ASSERT_TRUE(store::save_body(store, id, plain, derived::of_body(plain)));
  EXPECT_EQ(ok(store::body(store, id)), plain);
  EXPECT_EQ(text_of("SELECT snippet FROM messages WHERE id = ?1", id), "");
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM facts WHERE message_id = ?1", id), 0);
  EXPECT_EQ(count_of("SELECT has_files FROM messages WHERE id = ?1", id), 0);
}

TEST_F(BodiesTest, AFailedSaveLeavesTheOldBodyAndEverythingElse) {
  const std::int64_t id = add_message(store, {.folder_id = folder, .auth = "pass", .snippet = "old"});
  Body old;
  old.text = "old text";
  // This save succeeds before the trigger exists, so there is a complete earlier state for the
  // refused save to fall back to.
  ASSERT_TRUE(store::save_body(store, id, old, derived::of_body(old)));
  // The last write of the save (the way out) fails.
  sql(store, "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF unsubscribe ON main.messages "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Body next;
  next.text = "new text";
  // The link and the matching sender below give the save a way out to write, so it reaches the
  // UPDATE that the trigger refuses, after its other writes.
  next.html = kFlightHtml;
  auto saved = store::save_body(store, id, next, derived::of_body(next, "ann@example.com"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(ok(store::body(store, id)), old);
  // "old text" comes from the first save's body, so the preview went back to the last committed
  // state and not to the "old" the row was created with.
  EXPECT_EQ(text_of("SELECT snippet FROM messages WHERE id = ?1", id), "old text");
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM facts WHERE message_id = ?1", id), 0);
  // The search index has to roll back with the tables; otherwise a search for "new" would find a
  // message that still shows the old text.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM search_index WHERE search_index MATCH 'body:new' AND rowid = ?1", id), 0);
}

TEST_F(BodiesTest, AWayOutComesFromTheBodyOnlyForAuthenticatedMailWithoutOne) {
  // In each case, auth and unsubscribe are what the message row holds before the save, html is the
  // body that arrives, and want is the link the row must hold afterwards.
  struct Case {
    const char* name;
    std::string auth;
    std::optional<std::string> unsubscribe;
    std::string html;
    std::optional<std::string> want;
  };
  const std::string kSender = "ann@example.com";  // the fixture's sender
  const std::string link = R"(<a href="https://l.example.com/out">UNSUBSCRIBE here</a>)";
  const Case cases[] = {
      {"authenticated, none yet", "pass", std::nullopt, link, "https://l.example.com/out"},
      {"failed authentication", "fail", std::nullopt, link, std::nullopt},
      {"no authentication", "none", std::nullopt, link, std::nullopt},
      {"header link stays", "pass", "mailto:leave@example.com", link, "mailto:leave@example.com"},
      {"the word only outside an anchor", "pass", std::nullopt, "<p>unsubscribe</p><a href='https://x.example.com'>Shop</a>",
       std::nullopt},
      {"a script link is no way out", "pass", std::nullopt, "<a href='javascript:go()'>Unsubscribe</a>", std::nullopt},
  };
  std::uint32_t uid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id =
        add_message(store, {.folder_id = folder, .uid = ++uid, .auth = c.auth, .unsubscribe = c.unsubscribe});
    // Only the row with a header link gets the one-click flag, so the last check of the loop also
    // shows that saving a body leaves an existing flag alone.
    sql(store, "UPDATE messages SET unsubscribe_one_click = ?2 WHERE id = ?1", id, c.unsubscribe.has_value());
    // The sync reads a body's HTML for a link only where the save could keep one, with the
    // sender the link's host must belong to.
    const std::uint32_t asked[] = {uid, uid + 1000};
    const store::WayOutSenders senders = ok(store::uids_wanting_way_out(store, folder, asked));
    // Only an authenticated row without a link is returned, paired with its sender; the html plays
    // no part, since this question comes before the body is read.
    EXPECT_EQ(senders, (c.auth == "pass" && !c.unsubscribe ? store::WayOutSenders{{uid, kSender}} : store::WayOutSenders{}));
    Body b;
    b.html = c.html;
    // The sender comes from the lookup's answer, so a uid that was left out has none to check a
    // link against and its row keeps what it had.
    ASSERT_TRUE(store::save_body(store, id, b, derived::of_body(b, store::way_out_sender(senders, uid))));
    // The connection handle and the statement live for one turn of the loop, so both are released
    // before the next message is added and saved.
    auto conn = store.db();
    auto st = conn->prepare("SELECT unsubscribe, unsubscribe_one_click FROM messages WHERE id = ?1");
    st->bind(1, id);
    auto [got, one_click] = ok(st->one([](db::Row& r) { return std::pair{r.opt_text(0), r.flag(1)}; }));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(one_click, c.unsubscribe.has_value());  // a body link is never one-click
  }
}

TEST_F(BodiesTest, DownloadQueueBoundaries) {
  constexpr std::int64_t kEarliest = 1'000'000;
  constexpr std::uint32_t kLimit = 50'000;
  // The base row lies exactly on both limits, the earliest date and the largest size, and is still
  // wanted. Each row below then changes one thing, so a wrong answer points at a single rule.
  const MessageRow base{.folder_id = folder, .date = kEarliest, .size = kLimit};
  // Works on a copy of base, so one row's change never carries over to the next.
  auto with = [&](std::uint32_t uid, auto change) {
    MessageRow r = base;
    r.uid = uid;
    change(r);
    add_message(store, r);
  };
  // Two failed tries still leave a message in the queue; the third, as on the next row, takes it
  // out.
  with(1, [](MessageRow& r) { r.body_tries = 2; });
  with(2, [](MessageRow& r) { r.body_tries = 3; });
  with(3, [](MessageRow& r) { r.date = kEarliest - 1; });
  with(4, [](MessageRow& r) { r.size = kLimit + 1; });
  with(5, [](MessageRow& r) { r.date = kEarliest + 10; });  // newest
  with(6, [](MessageRow&) {});
  // Even an empty body counts as fetched, so uid 6 leaves the queue although its date and size
  // would qualify.
  ASSERT_TRUE(store::save_body_by_uid(store, folder, 6, Body{}, BodyDerived{}));
  ASSERT_TRUE(store::save_body_by_uid(store, folder, 99, Body{}, BodyDerived{}));  // not stored: nothing happens

  using Want = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Newest first: uid 5 is ten seconds younger than uid 1. The others drop out by tries (2), date
  // (3), size (4) and a stored body (6).
  EXPECT_EQ(ok(store::bodies_wanted(store, folder, kEarliest, kLimit, 10)), (Want{{5, kLimit}, {1, kLimit}}));
  // The limit cuts after sorting, so the newest message is the one that remains.
  EXPECT_EQ(ok(store::bodies_wanted(store, folder, kEarliest, kLimit, 1)), (Want{{5, kLimit}}));

  // The server search's variant ignores date and tries but keeps the size limit and order.
  const std::vector<std::uint32_t> asked{3, 4, 6, 2, 3, 77};
  // The answer follows the order asked and repeats a repeated uid. Uid 4 is too large, 6 already
  // has a body and 77 is not stored; 3 and 2 pass despite their date and tries.
  EXPECT_EQ(ok(store::uids_wanting_body(store, folder, asked, kLimit)), (std::vector<std::uint32_t>{3, 2, 3}));

  // Uid 1 already has two tries, so being noted here brings it to the limit and out of the queue.
  // Uid 42 is not stored and must not make the call fail.
  const std::vector<std::uint32_t> tried{1, 1, 42};
  ASSERT_TRUE(store::note_body_tries(store, folder, tried));
  EXPECT_EQ(ok(store::bodies_wanted(store, folder, kEarliest, kLimit, 10)), (Want{{5, kLimit}}));
}

TEST_F(BodiesTest, TwinCopiesShareABodyOnlyWithinOneAccountAndOneKey) {
  const std::int64_t archive = add_folder(store, account, "Archive", "archive");
  const std::int64_t other_account = add_account(store, "other@example.com");
  const std::int64_t other_inbox = add_folder(store, other_account, "INBOX", "inbox");
  // The message whose body is to be shared. The copies below repeat its fields and change one part
  // of the key or the account, to find where sharing stops.
  const MessageRow mail{.folder_id = archive, .rfc_id = "m1@x", .snippet = "twin snippet"};
  const std::int64_t source = add_message(store, mail);
  Body b;
  b.text = "the body";
  b.attachments = {{"a.pdf", "application/pdf", 1, std::nullopt, false}};
  ASSERT_TRUE(store::save_body(store, source, b, derived::of_body(b)));
  // The save replaced the preview with one made from the text, so it is set again by hand; finding
  // this wording on the twin shows the preview was copied and not derived anew.
  sql(store, "UPDATE messages SET snippet = 'twin snippet' WHERE id = ?1", source);

  MessageRow copy = mail;
  copy.folder_id = folder;
  copy.snippet = "";
  const std::int64_t twin = add_message(store, copy);
  // The same message id with a different subject is not a twin: the id alone is not enough to hand
  // over a body.
  copy.uid = 2, copy.subject = "Changed subject";
  const std::int64_t other_key = add_message(store, copy);
  MessageRow elsewhere = mail;
  // Identical in every key field but in another account, so its body must not cross over.
  elsewhere.folder_id = other_inbox;
  const std::int64_t other_acct = add_message(store, elsewhere);
  copy = mail;
  // Without a message id there is nothing to match on, so this copy gets no body, though its other
  // fields equal the source's.
  copy.folder_id = folder, copy.uid = 3, copy.rfc_id = std::nullopt;
  add_message(store, copy);

  // Of the three messages in this folder only the true twin gets a body; the changed subject and
  // the missing id stay without.
  EXPECT_EQ(ok(store::copy_twin_bodies(store, folder, 10)), 1);
  EXPECT_EQ(ok(store::body(store, twin)), b);
  EXPECT_EQ(text_of("SELECT snippet FROM messages WHERE id = ?1", twin), "twin snippet");
  EXPECT_EQ(count_of("SELECT has_files FROM messages WHERE id = ?1", twin), 1);
  EXPECT_FALSE(ok(store::body(store, other_key)));
  EXPECT_EQ(ok(store::copy_twin_bodies(store, other_inbox, 10)), 0);
  EXPECT_FALSE(ok(store::body(store, other_acct)));
  // A repeated run finds nothing to do: the twin has its body now, and the other two still match
  // no source.
  EXPECT_EQ(ok(store::copy_twin_bodies(store, folder, 10)), 0);
}

TEST_F(BodiesTest, DamagedColumnsReadAsEmptyAndEncryptionIsRead) {
  const std::int64_t id = add_message(store, {.folder_id = folder});
  // A message without a body reads as not encrypted and as having no body; neither is an error.
  EXPECT_FALSE(ok(store::is_encrypted(store, id)));
  EXPECT_FALSE(ok(store::body(store, id)));
  ASSERT_TRUE(store::save_body(store, id, Body{}, BodyDerived{}));
  EXPECT_FALSE(ok(store::is_encrypted(store, id)));  // pgp_json NULL
  // Both columns now hold text that is not valid JSON. The body must still open, with no
  // attachments and no PGP details, so that one bad column doesn't make the mail unreadable.
  sql(store, "UPDATE bodies SET attachments_json = '{broken', pgp_json = 'nope' WHERE message_id = ?1", id);
  auto damaged = ok(store::body(store, id));
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(damaged->attachments.empty());
  EXPECT_FALSE(damaged->pgp);

  Body sealed;
  PgpInfo pgp;
  pgp.encrypted = true;
  sealed.pgp = pgp;
  ASSERT_TRUE(store::save_body(store, id, sealed, derived::of_body(sealed)));
  EXPECT_TRUE(ok(store::is_encrypted(store, id)));
  EXPECT_EQ(ok(store::body(store, id)), sealed);
}

TEST_F(BodiesTest, TheMessagesRowTellsWhetherItsBodyListsAFile) {
  PgpInfo sealed;
  sealed.encrypted = true;
  struct Case {
    const char* what;
    Body body;
    // Three answers: true or false where the stored body settles it, and no value where it can't,
    // as with a missing body or mail still locked.
    std::optional<bool> files;
  };
  // The two encrypted cases differ only in the text. Once opened, the empty attachment list can be
  // believed; while locked, it says nothing about what is sealed inside. The calendar part counts
  // as a file because it is not marked inline.
  const std::vector<Case> cases{
      {"plain", Body{"hello", std::nullopt, {}, std::nullopt}, false},
      {"an inline picture only", Body{std::nullopt, "<img src=x>", {{"a.png", "image/png", 5, 0, true}}, std::nullopt}, false},
      {"a calendar part", Body{"come", std::nullopt, {{"attachment", "text/calendar", 90, 0, false}}, std::nullopt}, true},
      {"opened encrypted mail", Body{"secret", std::nullopt, {}, sealed}, false},
      {"encrypted mail kept locked", Body{std::nullopt, std::nullopt, {}, sealed}, std::nullopt},
      {"a body of 8 MB", Body{std::string(8 << 20, 'x'), std::string(2 << 20, 'y'), {}, std::nullopt}, false},
  };
  std::uint32_t uid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t id = add_message(store, {.folder_id = folder, .uid = ++uid});
    EXPECT_EQ(ok(store::stored_body_lists_files(store, id)), std::nullopt);  // no body yet
    // The derived part is left empty on purpose, so the answer has to come from the body itself.
    ASSERT_TRUE(store::save_body(store, id, c.body, BodyDerived{}));
    EXPECT_EQ(ok(store::stored_body_lists_files(store, id)), c.files);
  }
  // An id that doesn't exist gives the same answer as a message without a body.
  EXPECT_EQ(ok(store::stored_body_lists_files(store, 9999)), std::nullopt);
}

}  // namespace
}  // namespace velmio
