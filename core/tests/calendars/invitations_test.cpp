// Invitations in mail through Engine::call against real peers: the invitation mails delivered to
// a throw-away Dovecot and synced, the answers mailed to the aiosmtpd peer (their REPLY read back
// by libical), and the write-through to a real Radicale.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "parse/parse.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/calendar.h"
#include "support/gpg_home.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "support/radicale_peer.h"
#include "support/smtp_peer.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using testing::ok;
using testing::sql;
using testing::sql_value;

// Must match the DTSTART that ics() writes, 20270301T100000Z, because the tests compare the
// engine's answers with this number. The event lasts an hour, so its end is kStart + 3600, and the
// weekly occurrence of 8 March is kStart + 7 * 86'400.
constexpr std::int64_t kStart = 1'803'895'200;  // 2027-03-01 10:00 UTC
constexpr const char* kAnn = "ann@example.org";

// An iCalendar text of one VEVENT: `more` holds its ORGANIZER, ATTENDEE, SEQUENCE and the like.
std::string ics(const std::string& method, const std::string& uid, const std::string& more) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
  // An empty method leaves the METHOD line out. The connected-calendar test uses that for the
  // event it stores on the CalDAV server directly, since METHOD belongs to mailed calendar objects
  // and not to stored ones.
  if (!method.empty()) out += "METHOD:" + method + "\r\n";
  // `more` goes in directly before END:VEVENT, so each line in it has to bring its own CRLF.
  // Without the last one, END:VEVENT would be glued to the property before it.
  return out + "BEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270301T100000Z\r\nDTEND:20270301T110000Z\r\nSUMMARY:Planning\r\n" +
         more + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// How the calendar text rides in the mail.
enum class Layout {
  Attached,     // an attachment "INVITE.ICS" typed application/octet-stream
  Alternative,  // a text/calendar alternative, no attachments
  PdfBeside,    // the text/calendar alternative beside a PDF attachment
  Forwarded,    // the alternative inside a forwarded message, beside a PDF
};

// Returns a MIME entity that starts with its own Content-Type header, so it can follow head()
// directly or become a part of another multipart. The boundaries a, m and f differ because the
// layouts nest: Forwarded holds PdfBeside, which holds the alternative, and a shared boundary
// would end the outer part early.
std::string content(Layout layout, const std::string& calendar) {
  const std::string alternative =
      "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nYou're "
      "invited.\r\n--a\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n" +
      calendar + "\r\n--a--\r\n";
  switch (layout) {
    case Layout::Attached:
      return "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nSee "
             "attached.\r\n--m\r\nContent-Type: application/octet-stream; name=\"INVITE.ICS\"\r\n"
             "Content-Disposition: attachment; filename=\"INVITE.ICS\"\r\n\r\n" +
             calendar + "\r\n--m--\r\n";
    case Layout::Alternative: return alternative;
    case Layout::PdfBeside:
      return "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n" + alternative +
             "\r\n--m\r\nContent-Type: application/pdf; name=\"agenda.pdf\"\r\nContent-Disposition: attachment; "
             "filename=\"agenda.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--m--\r\n";
    case Layout::Forwarded:
      // The inner message has its own headers, and the recursive call adds its Content-Type and
      // the blank line that ends them. The calendar is therefore two levels below the
      // message/rfc822 part.
      return "Content-Type: multipart/mixed; boundary=f\r\n\r\n--f\r\nContent-Type: text/plain\r\n\r\nFYI.\r\n--f\r\n"
             "Content-Type: message/rfc822\r\n\r\nFrom: ann@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n" +
             content(Layout::PdfBeside, calendar) + "\r\n--f--\r\n";
  }
  return {};
}

// The subject also becomes the Message-ID, and the fixture finds messages by subject, so each mail
// a test delivers needs a subject of its own. The block ends without a blank line because the
// caller's text continues with Content-Type.
std::string head(const std::string& subject, const std::string& from) {
  return "From: " + from + "\r\nTo: someone@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
         "@example.org>\r\nDate: " + testing::rfc_date(1'765'000'000) + "\r\nMIME-Version: 1.0\r\n";
}

// By default the sender is the same address that from_ann() names as ORGANIZER. Passing another
// `from` makes sender and organiser disagree, which is how the tests build mail from a stranger.
std::string mail(const std::string& subject, const std::string& calendar, Layout layout = Layout::Attached,
                 const std::string& from = kAnn) {
  return head(subject, from) + content(layout, calendar);
}

// The REPLY of one accepted message, read by libical.
struct ReadReply {
  std::string method;
  std::string uid;
  // Stays -1 when the text has no VEVENT, so a missing event can't be mistaken for sequence 0.
  int sequence = -1;
  std::vector<std::pair<std::string, icalparameter_partstat>> attendees;
  std::optional<std::int64_t> recurrence_id;
};

// Text that libical can't parse gives the default ReadReply, whose empty fields then fail the
// caller's expectations. Strings are copied into `out` before the component tree is freed, because
// libical's pointers refer into that tree.
ReadReply read_reply(const std::string& text) {
  ReadReply out;
  icalcomponent* root = icalcomponent_new_from_string(text.c_str());
  if (root == nullptr) return out;
  out.method = icalproperty_method_to_string(icalcomponent_get_method(root));
  icalcomponent* ev = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
  if (ev != nullptr) {
    out.uid = icalcomponent_get_uid(ev);
    out.sequence = icalcomponent_get_sequence(ev);
    for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_ATTENDEE_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(ev, ICAL_ATTENDEE_PROPERTY)) {
      icalparameter* partstat = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
      // The attendee keeps its "mailto:" prefix, so expectations have to include it. A missing
      // PARTSTAT is recorded as ICAL_PARTSTAT_NONE, which keeps it apart from an explicit answer.
      out.attendees.emplace_back(icalproperty_get_attendee(p),
                                 partstat ? icalparameter_get_partstat(partstat) : ICAL_PARTSTAT_NONE);
    }
    // The property is looked for first so that an absent RECURRENCE-ID leaves the optional empty.
    // Converting without the check would turn a null time into a number.
    if (icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY) != nullptr)
      out.recurrence_id = icaltime_as_timet_with_zone(icalcomponent_get_recurrenceid(ev), icaltimezone_get_utc_timezone());
  }
  // Frees `ev` and its properties along with the root, so neither is released separately.
  icalcomponent_free(root);
  return out;
}

// Each test takes a fresh user, then calls start() before anything that touches the engine, since
// engine_ is null until then. deliver() puts mail into that user's mailbox and syncs it; after
// that the helpers address messages by subject, and replies() shows what was mailed out.
class InvitationTest : public testing::SmtpSuite<InvitationTest> {
 public:
  static constexpr int kUsers = 20;
  static constexpr const char* kUserPrefix = "invitee";

 protected:
  void SetUp() override {
    user_ = next_user();
    me_ = user_ + "@example.test";
    // A second address of the same user. Most invitations are sent to it and not to me_, so the
    // tests notice if an answer goes out under the account's main address.
    alias_ = user_ + ".team@example.test";
  }

  Seams seams() {
    Seams s;
    Seams::SmtpRoute route;
    // The peer presents a certificate from its own throw-away CA, so that CA has to be added for a
    // TLS connection to it to verify.
    route.options.tls.extra_ca_pem = peer_->ca.cert_pem();
    // Accepts every server, because the SMTP peer listens on the loopback address.
    route.server_rule = [](const Account&, std::string_view) { return Result<void>(); };
    s.smtp = route;
    // The account may name its organisation's IMAP host (for the calendar's host rule): its mailbox
    // is this suite's Dovecot whatever the name.
    s.connect = [](const Account& account, const Seams::Secret&) -> Result<ImapConnection> {
      // The account arrives const, so a copy is redirected. The stored account keeps the host name
      // that the calendar's host rule looks at.
      Account here = account;
      here.imap_host = "127.0.0.1";
      return testing::connect_as(here, kPassword, false);
    };
    return s;
  }

  // A new engine with the user's account (one alias), the SMTP peer as its outgoing server.
  void start() {
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened) << opened.error().message();
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    // The store moves into the engine here; from now on tests reach it through store(), which asks
    // the engine. The seams are handed over at construction so that add_account already uses them.
    engine_ = std::make_unique<Engine>(std::move(*opened), secrets_, Host{}, sync::Limits{}, seams());
    auto added = engine_->call("add_account", Json{{"email", me_}, {"display_name", "Sam Invitee"},
                                                   {"imap_host", "127.0.0.1"}, {"imap_port", server_->imap_port()},
                                                   {"security", "plain"}, {"username", user_}, {"password", kPassword}});
    ASSERT_TRUE(added) << added.error().message();
    account_ = added->at("id");
    // Written straight to the store once add_account has returned the id, because that call is
    // given only the IMAP side.
    ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", peer_->port("plain"), SmtpSecurity::Plain));
    Account a = account();
    a.prefs.aliases.push_back(Addr{"Team", alias_});
    ASSERT_TRUE(store::save_account(store(), a));
  }
  // Delivers the mails (folder, message) and syncs; every message starts without a spam verdict.
  void deliver(const std::vector<std::pair<std::string, std::string>>& mails) {
    for (const auto& [folder, message] : mails) server_->add_message(user_, folder, message);
    ASSERT_TRUE(mailsync::sync_account(engine_->services(), engine_->sync_state(), account_, true));
    // Drops whatever scoring the sync did, so a "suspicious" refusal in these tests comes from the
    // Junk folder or from a verdict the test inserts itself. Such an insert therefore has to come
    // after deliver().
    sql(store(), "DELETE FROM verdicts");
  }

  const Store& store() { return engine_->store(); }
  Account account() { return ok(store::account(store(), account_)); }
  std::int64_t message(const std::string& subject) {
    return sql_value<std::int64_t>(store(), "SELECT id FROM messages WHERE subject = ?1", subject);
  }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }
  // A null result is a valid answer meaning the message has no invitation for this user. A failed
  // call returns the string "failed" instead, so that a test expecting null can't pass on an
  // error.
  Json invite(const std::string& subject) {
    auto r = call("invite_for_message", Json{{"message_id", message(subject)}});
    EXPECT_TRUE(r) << subject << ": " << (r ? "" : r.error().message());
    return r ? *r : Json("failed");
  }
  Json respond(const std::string& subject, const std::string& status) {
    auto r = call("invite_respond", Json{{"message_id", message(subject)}, {"status", status}});
    EXPECT_TRUE(r) << subject << ": " << (r ? "" : r.error().message());
    return r ? *r : Json();
  }
  // Returns the error text the user would see. A call that succeeds gives "(answered)", which
  // matches no expected refusal. An empty status leaves the key out of the request altogether, so
  // it tests a missing status and not a blank one.
  std::string refusal(std::string_view name, const std::string& subject, const std::string& status = "") {
    Json args{{"message_id", message(subject)}};
    if (!status.empty()) args["status"] = status;
    auto r = call(name, args);
    return r ? "(answered)" : r.error().text();
  }
  Json cancel(const std::string& subject) {
    auto r = call("invite_cancelled", Json{{"message_id", message(subject)}});
    EXPECT_TRUE(r) << subject << ": " << (r ? "" : r.error().message());
    return r ? *r : Json();
  }
  // Counts rows stored under exactly this uid. A changed occurrence has its own key, such as
  // weekly#1804500000, and isn't counted with its series.
  std::int64_t events(const std::string& uid) {
    return sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM events WHERE uid = ?1", uid);
  }
  std::string stored_status(const std::string& uid) {
    return sql_value<std::string>(store(), "SELECT my_status FROM events WHERE uid = ?1", uid);
  }
  // The calendar text of every message the SMTP peer accepted since the last call.
  std::vector<std::string> replies() {
    // Reading clears the peer, so each call covers only the mail since the previous one. A message
    // without a calendar part yields an empty string and isn't dropped, so the size is still the
    // number of mails sent.
    std::vector<std::string> out;
    for (const auto& m : peer_->delivered()) out.push_back(parse::calendar_part(m["data"].get<std::string>()).value_or(""));
    peer_->clear();
    return out;
  }

  std::string user_;
  std::string me_;
  std::string alias_;
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0;
};

// The invitation lines of Ann's invitation to the user's alias.
std::string from_ann(const std::string& alias, const std::string& more = "", int sequence = 2) {
  // Ann is listed as an attendee too, so a reply that copied the whole list would show two
  // attendees where the tests expect one. The default sequence of 2 differs from the iCalendar
  // default of 0, so a reply that fails to carry it over is noticed.
  return "ORGANIZER;CN=Ann Lee:mailto:ann@example.org\r\nATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"
         "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:" + alias + "\r\nSEQUENCE:" + std::to_string(sequence) + "\r\n" + more;
}

// ---------------------------------------------------------------- reading

TEST_F(InvitationTest, TheInvitationIsReadWhereverTheMessageCarriesIt) {
  start();
  testing::GpgHome gpg;
  const std::string key = gpg.make("<" + me_ + ">", "future-default", "default");
  ASSERT_TRUE(call("pgp_import_secret", Json{{"account_id", account_}, {"armored", gpg.secret_armor(key)}}));
  // What gets encrypted is a complete MIME entity with its own Content-Type, as PGP/MIME requires.
  // The invitation can only be found after decrypting with the key imported above and parsing the
  // result again.
  const std::string secret = gpg.ok({"--armor", "--trust-model", "always", "--recipient", key, "--encrypt"},
                                    content(Layout::Attached, ics("REQUEST", "sealed", from_ann(alias_))));
  const std::string sealed = head("sealed", kAnn) +
                             "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=e\r\n\r\n"
                             "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--e\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" + secret + "\r\n--e--\r\n";
  std::string lower_method = ics("REQUEST", "a2", from_ann(alias_));
  // "METHOD:REQUEST" is 14 characters long. iCalendar names and this value ignore case, and the
  // card is still expected to say REQUEST in capitals.
  lower_method.replace(lower_method.find("METHOD:REQUEST"), 14, "method:request");
  deliver({
      {"INBOX", mail("attached", ics("REQUEST", "a1", from_ann(alias_)))},
      {"INBOX", mail("alternative", lower_method, Layout::Alternative)},
      {"INBOX", mail("pdf", ics("REQUEST", "a3", from_ann(alias_)), Layout::PdfBeside)},
      {"INBOX", mail("forwarded", ics("REQUEST", "a7", from_ann(alias_)), Layout::Forwarded)},
      {"INBOX", mail("nobody", ics("REQUEST", "a4", "ATTENDEE:mailto:" + me_ + "\r\n"))},
      {"INBOX", mail("stranger", ics("REQUEST", "a5", from_ann(alias_)), Layout::Attached, "mallory@example.net")},
      {"INBOX", sealed},
      {"Junk", mail("junk", ics("REQUEST", "a6", from_ann(alias_)))},
  });

  const Json attached = invite("attached");
  // The whole object is compared, so a field added to the card or lost from it fails here.
  // my_status is null although the mail says PARTSTAT=NEEDS-ACTION: it reflects the user's stored
  // answer, and there is none yet.
  EXPECT_EQ(attached, (Json{{"method", "REQUEST"}, {"uid", "a1"}, {"title", "Planning"}, {"location", ""},
                            {"starts", kStart}, {"ends", kStart + 3600}, {"all_day", false},
                            {"organizer", "Ann Lee"}, {"organizer_address", kAnn}, {"other_sender", false},
                            {"cancelled", false}, {"my_status", nullptr}, {"can_answer", true}}));
  const Json alternative = invite("alternative");
  EXPECT_EQ(alternative.value("uid", ""), "a2");
  EXPECT_EQ(alternative.value("method", ""), "REQUEST");
  // A text/calendar part is listed among the attachments, so a PDF beside it hides nothing; an
  // invitation inside a forwarded message is not this user's.
  EXPECT_EQ(invite("pdf").value("uid", ""), "a3");
  EXPECT_TRUE(invite("forwarded").is_null());

  const Json nobody = invite("nobody");
  EXPECT_TRUE(nobody.at("organizer").is_null());
  EXPECT_EQ(nobody.at("organizer_address"), "");
  // Without an organiser there is nobody for the sender to differ from, so the flag stays false.
  EXPECT_EQ(nobody.at("other_sender"), false);

  EXPECT_EQ(invite("stranger").at("other_sender"), true);
  EXPECT_EQ(invite("sealed").value("uid", ""), "sealed");
  const Json junk = invite("junk");
  // Junk mail still gets its card, but can't be answered. The refusal below shows that the engine
  // enforces this itself and doesn't rely on the caller reading can_answer, and the count shows
  // that nothing was stored.
  EXPECT_EQ(junk.at("can_answer"), false);
  EXPECT_EQ(refusal("invite_respond", "junk", "accept"), "This email looks suspicious, so it can't be answered from here.");
  EXPECT_EQ(events("a6"), 0);

  // An unknown message is an error, unlike a known message without an invitation, which answers
  // null.
  EXPECT_EQ(call("invite_for_message", Json{{"message_id", 9999}}).error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(refusal("invite_respond", "forwarded", "accept"), "That invitation is no longer there.");
  EXPECT_EQ(refusal("invite_cancelled", "forwarded"), "That invitation is no longer there.");
}

// The reader asks after every body it shows: only mail that lists a calendar goes back to the
// server, and a body never stored is downloaded once, not once more to look for a calendar.
TEST_F(InvitationTest, OnlyMailWithACalendarIsReadAgainFromTheServer) {
  start();
  const std::string pdf = "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\n"
                          "Agenda.\r\n--m\r\nContent-Type: application/pdf; name=\"agenda.pdf\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--m--\r\n";
  deliver({
      {"INBOX", head("plain", kAnn) + "Content-Type: text/plain\r\n\r\nLunch?\r\n"},
      {"INBOX", head("page", kAnn) + "Content-Type: text/html\r\n\r\n<p>News</p>\r\n"},
      {"INBOX", head("agenda", kAnn) + pdf},
      {"INBOX", mail("alternative", ics("REQUEST", "s1", from_ann(alias_)), Layout::Alternative)},
      {"INBOX", mail("forwarded", ics("REQUEST", "s2", from_ann(alias_)), Layout::Forwarded)},
      {"INBOX", head("unstored", kAnn) + "Content-Type: text/plain\r\n\r\nNot kept yet.\r\n"},
      {"INBOX", mail("unstored invite", ics("REQUEST", "s3", from_ann(alias_)))},
  });
  // The pattern matches both "unstored" and "unstored invite", leaving those two messages listed
  // but without a saved body.
  sql(store(), "DELETE FROM bodies WHERE message_id IN (SELECT id FROM messages WHERE subject LIKE 'unstored%')");

  int sessions = 0;
  Seams counted = seams();
  // `real` copies the original connect before the assignment replaces it; calling counted.connect
  // from inside would recurse. `sessions` is captured by reference, so the count can be reset for
  // each case.
  counted.connect = [&, real = counted.connect](const Account& a, const Seams::Secret& secret) {
    ++sessions;
    return real(a, secret);
  };
  engine_->with_seams_for_testing(counted);

  struct Case {
    std::string subject;
    std::string uid;  // empty: no card
    int sessions;
  };
  // The order matters, because cases share one store. "unstored" costs one session the first time
  // and none the second, since its body was saved. "unstored invite" costs two: one to download
  // the body, which reveals a calendar, and one to read that calendar. "alternative" already has
  // its body and needs only the second.
  const std::vector<Case> cases{
      {"plain", "", 0},          {"page", "", 0},     {"agenda", "", 0},
      {"alternative", "s1", 1},  {"forwarded", "", 0},
      {"unstored", "", 1},       {"unstored", "", 0},  // the body downloaded once is kept
      {"unstored invite", "s3", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    sessions = 0;
    const Json card = invite(c.subject);
    // A card without a uid becomes "?", so it can't pass for the empty string that stands for no
    // card.
    EXPECT_EQ(card.is_null() ? "" : card.value("uid", "?"), c.uid);
    EXPECT_EQ(sessions, c.sessions);
  }
}

// ---------------------------------------------------------------- answering

TEST_F(InvitationTest, YesPutsItOnTheCalendarAndMailsAReplyMaybeOverwritesIt) {
  start();
  deliver({{"INBOX", mail("plan", ics("REQUEST", "plan-1", from_ann(alias_)))}});

  EXPECT_EQ(respond("plan", "accept"), (Json{{"status", "ACCEPTED"}, {"warnings", Json::array()}}));
  EXPECT_EQ(stored_status("plan-1"), "ACCEPTED");
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT from_account_id FROM events WHERE uid = 'plan-1'"), account_);
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT c.kind FROM events e JOIN calendars c ON c.id = e.calendar_id"),
            "local");
  EXPECT_EQ(invite("plan").at("my_status"), "ACCEPTED");

  // delivered() leaves the messages in place, so the envelope and headers can be checked here
  // before replies() reads the same mail and clears it.
  const auto got = peer_->delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["rcpt_tos"], nlohmann::json::array({kAnn}));
  const std::string data = got[0]["data"];
  EXPECT_EQ(parse::parse_headers(data).subject, "Accepted: Planning");
  EXPECT_NE(data.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
  EXPECT_NE(data.find("Content-Type: text/calendar; charset=utf-8; method=REPLY"), std::string::npos) << data;
  const ReadReply reply = read_reply(replies().at(0));
  EXPECT_EQ(reply.method, "REPLY");
  EXPECT_EQ(reply.uid, "plan-1");
  EXPECT_EQ(reply.sequence, 2);
  ASSERT_EQ(reply.attendees.size(), 1u);
  // Only the user's own line is sent back, under the alias that was invited and not the account's
  // main address, so the organiser can match the answer to an attendee.
  EXPECT_EQ(reply.attendees[0], std::pair("mailto:" + alias_, ICAL_PARTSTAT_ACCEPTED));

  EXPECT_EQ(respond("plan", "maybe").at("status"), "TENTATIVE");
  // The second answer updates the stored row and adds no other. The decline below keeps the row
  // too, with its status changed, because the event was already on the calendar.
  EXPECT_EQ(events("plan-1"), 1);
  EXPECT_EQ(stored_status("plan-1"), "TENTATIVE");
  EXPECT_EQ(read_reply(replies().at(0)).attendees.at(0).second, ICAL_PARTSTAT_TENTATIVE);

  EXPECT_EQ(respond("plan", "decline").at("status"), "DECLINED");
  EXPECT_EQ(stored_status("plan-1"), "DECLINED");
}

TEST_F(InvitationTest, DecliningOwnOrganisersAndRefusals) {
  start();
  deliver({
      {"INBOX", mail("decline", ics("REQUEST", "d1", from_ann(alias_)))},
      {"INBOX", mail("mine", ics("REQUEST", "m1", "ORGANIZER:mailto:" + alias_ + "\r\nATTENDEE:mailto:" + me_ + "\r\n"))},
      {"INBOX", mail("v3", ics("REQUEST", "seq", from_ann(alias_, "", 3)))},
      {"INBOX", mail("v1", ics("REQUEST", "seq", from_ann(alias_, "", 1)))},
      {"INBOX", mail("refused", ics("REQUEST", "r1", "ORGANIZER:mailto:refuse550@example.org\r\n"),
                     Layout::Attached, "refuse550@example.org")},
  });

  // Declining what was never stored stores nothing and still answers.
  EXPECT_EQ(respond("decline", "decline").at("status"), "DECLINED");
  EXPECT_EQ(events("d1"), 0);
  EXPECT_EQ(read_reply(replies().at(0)).attendees.at(0).second, ICAL_PARTSTAT_DECLINED);

  // The user's own alias organised it: stored, nobody mailed.
  EXPECT_EQ(respond("mine", "accept").at("warnings"), Json::array());
  EXPECT_EQ(events("m1"), 1);
  EXPECT_TRUE(replies().empty());

  // Status words are case-sensitive: "accept" is known, "Accept" is not. The next call sends no
  // status at all and is refused the same way.
  EXPECT_EQ(refusal("invite_respond", "decline", "Accept"), "Bad request.");
  EXPECT_EQ(refusal("invite_respond", "decline", ""), "Bad request.");

  respond("v3", "accept");
  // Both mails share the uid "seq". Sequence 3 is stored, so the mail with sequence 1 is out of
  // date and must not replace it or alter the answer.
  EXPECT_EQ(refusal("invite_respond", "v1", "accept"), "A newer version of this invitation is already on your calendar.");
  EXPECT_EQ(stored_status("seq"), "ACCEPTED");

  // The mail refused: the answer is kept and says why it went unsent.
  const Json refused = respond("refused", "accept");
  ASSERT_EQ(refused.at("warnings").size(), 1u);
  // Only the beginning is compared, because the rest is the reason for the failure.
  EXPECT_TRUE(refused.at("warnings")[0].get<std::string>().starts_with(
      "It's on your calendar, but your answer couldn't be sent: "))
      << refused;
  EXPECT_EQ(stored_status("r1"), "ACCEPTED");
}

TEST_F(InvitationTest, AChangedOccurrenceIsStoredUnderItsOwnKeyAndSkippedInTheSeries) {
  start();
  // The occurrence one week after the start, 2027-03-08 10:00 UTC or 1804500000, which is the time
  // the RECURRENCE-ID below names.
  const std::int64_t t = kStart + 7 * 86'400;
  deliver({
      {"INBOX", mail("series", ics("REQUEST", "weekly", from_ann(alias_, "RRULE:FREQ=WEEKLY\r\n")))},
      {"INBOX", mail("moved", ics("REQUEST", "weekly", from_ann(alias_, "RECURRENCE-ID:20270308T100000Z\r\n")))},
  });
  respond("series", "accept");
  // Throws away the mail for the series, so that replies().at(0) further down is the answer to the
  // moved occurrence.
  replies();
  EXPECT_EQ(respond("moved", "maybe").at("warnings"), Json::array());

  const std::string key = "weekly#" + std::to_string(t);
  EXPECT_EQ(stored_status(key), "TENTATIVE");
  EXPECT_EQ(sql_value<bool>(store(), "SELECT is_override FROM events WHERE uid = ?1", key), true);
  // The series gets the same time as an exclusion; otherwise that day would show both the regular
  // occurrence and the changed one.
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT exdates_json FROM events WHERE uid = 'weekly'"),
            "[" + std::to_string(t) + "]");
  const ReadReply reply = read_reply(replies().at(0));
  // The "weekly#..." key is for the store only. The organiser gets the original uid together with
  // the RECURRENCE-ID, the pair that identifies one occurrence in iCalendar.
  EXPECT_EQ(reply.uid, "weekly");
  EXPECT_EQ(reply.recurrence_id, t);
}

// ---------------------------------------------------------------- cancellations

TEST_F(InvitationTest, CancellationsRemoveOnlyWhatTheirOrganiserSetUp) {
  start();
  const std::string weekly = from_ann(alias_, "RRULE:FREQ=WEEKLY\r\n");
  deliver({
      {"INBOX", mail("series", ics("REQUEST", "weekly", weekly))},
      {"INBOX", mail("one-off", ics("CANCEL", "weekly", from_ann(alias_, "RECURRENCE-ID:20270308T100000Z\r\n")))},
      {"INBOX", mail("whole", ics("CANCEL", "weekly", from_ann(alias_)))},
      {"INBOX", mail("unknown", ics("CANCEL", "never-stored", from_ann(alias_)))},
      {"INBOX", mail("forged", ics("CANCEL", "weekly", from_ann(alias_)), Layout::Attached, "mallory@gmail.com")},
      {"INBOX", mail("risky", ics("CANCEL", "weekly", from_ann(alias_)))},
      {"Junk", mail("junk", ics("CANCEL", "weekly", from_ann(alias_)), Layout::Attached,
                    "calendar-notification@google.com")},
  });
  respond("series", "accept");
  EXPECT_EQ(invite("one-off").at("cancelled"), true);

  // Cancelling an event that was never stored succeeds, since the wanted outcome already holds.
  // The refusals that follow run while the series is still stored, so the count after them proves
  // that none of them removed it.
  EXPECT_EQ(cancel("unknown"), (Json{{"removed", true}}));
  EXPECT_EQ(refusal("invite_cancelled", "forged"),
            "This doesn't come from whoever set up that event, so it can't change it.");
  const std::string suspicious = "This email looks suspicious, so it can't be answered from here.";
  EXPECT_EQ(refusal("invite_cancelled", "junk"), suspicious);
  // Sender and organiser match in this mail, so the verdict inserted here is what gets it refused.
  sql(store(), "INSERT INTO verdicts (message_key, score, risk, reasons_json) SELECT message_key, 5, 1, '[]' "
               "FROM messages WHERE subject = 'risky'");
  EXPECT_EQ(refusal("invite_cancelled", "risky"), suspicious);
  EXPECT_EQ(events("weekly"), 1);

  // Cancelling one occurrence keeps the series and adds that time to its exclusions. The
  // cancellation without a RECURRENCE-ID below deletes the event itself.
  EXPECT_EQ(cancel("one-off"), (Json{{"removed", true}}));
  EXPECT_EQ(events("weekly"), 1);
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT exdates_json FROM events WHERE uid = 'weekly'"),
            "[" + std::to_string(kStart + 7 * 86'400) + "]");
  EXPECT_EQ(cancel("whole"), (Json{{"removed", true}}));
  EXPECT_EQ(events("weekly"), 0);
  EXPECT_TRUE(replies().size() == 1u);  // the acceptance only: a cancellation mails nobody
}

TEST_F(InvitationTest, AnInvitationWithoutOrganiserOnlyChangesWhatSuchAnInvitationStored) {
  start();
  const Json mine = ok(call("calendar_save", Json{{"event", {{"calendar_id", ok(store::own_calendar(store()))},
                                                              {"title", "Dentist"}, {"starts", kStart},
                                                              {"ends", kStart + 3600}}}}));
  // The event was saved without naming a uid, so the one it was given is read back. The two mails
  // below then claim exactly that uid, as a sender who had learned it could.
  const std::string own_uid = sql_value<std::string>(store(), "SELECT uid FROM events WHERE id = ?1", mine.at("id").get<std::int64_t>());
  deliver({
      {"INBOX", mail("loose", ics("REQUEST", "loose-1", "ATTENDEE:mailto:" + me_ + "\r\n"))},
      {"INBOX", mail("overwrite", ics("REQUEST", own_uid, "ATTENDEE:mailto:" + me_ + "\r\n"))},
      {"INBOX", mail("erase", ics("CANCEL", own_uid, ""))},
  });

  EXPECT_EQ(respond("loose", "accept").at("warnings"), Json::array());
  EXPECT_EQ(respond("loose", "maybe").at("status"), "TENTATIVE");  // its own earlier answer: allowed
  EXPECT_TRUE(replies().empty());

  const std::string not_theirs = "This doesn't come from whoever set up that event, so it can't change it.";
  EXPECT_EQ(refusal("invite_respond", "overwrite", "accept"), not_theirs);
  EXPECT_EQ(refusal("invite_cancelled", "erase"), not_theirs);
  // The invitation's title is "Planning", so finding "Dentist" shows that the user's own event was
  // neither overwritten nor deleted.
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT title FROM events WHERE uid = ?1", own_uid), "Dentist");
}

// ---------------------------------------------------------------- a connected calendar

TEST_F(InvitationTest, AnAnswerIsWrittenThroughToTheConnectedCalendar) {
  start();
  // Held by pointer so that the test can shut the server down halfway through with reset().
  auto radicale = std::make_unique<testing::Radicale>(std::vector<std::pair<std::string, std::string>>{{user_, kPassword}});
  ASSERT_TRUE(radicale->up()) << "Radicale did not start";
  engine_->sign_in().with_plain_http_for_testing(radicale->client_options());
  Account named = account();
  // Puts the account in the same domain as the calendar's address, example.test, which the
  // calendar's host rule looks at. Mail still syncs, because the connect seam swaps in the
  // loopback address.
  named.imap_host = "imap.example.test";
  ASSERT_TRUE(store::save_account(store(), named));
  const std::string home = "/" + user_ + "/work/";
  ASSERT_EQ(radicale->make_calendar(user_, kPassword, home, "VEVENT"), 201);
  const std::int64_t connected =
      ok(store::add_calendar(store(), account_, "caldav", "https://example.test" + home, "Work", 175));
  // Somebody's event already holds the name a second invitation would take.
  const std::string theirs = ics("", "taken@x", "");
  // The object name comes from the uid with "@" turned into "-", so the invitation taken@x would
  // be written to taken-x.ics, which now exists.
  ASSERT_EQ(radicale->send(user_, kPassword, "PUT", home + "taken-x.ics", theirs).status, 201);
  deliver({
      {"INBOX", mail("put", ics("REQUEST", "put@x", from_ann(alias_)))},
      {"INBOX", mail("taken", ics("REQUEST", "taken@x", from_ann(alias_)))},
      {"INBOX", mail("offline", ics("REQUEST", "offline@x", from_ann(alias_)))},
  });

  EXPECT_EQ(respond("put", "accept").at("warnings"), Json::array());
  const auto read_back = radicale->send(user_, kPassword, "GET", home + "put-x.ics");
  ASSERT_EQ(read_back.status, 200);
  EXPECT_NE(read_back.body.find("UID:put@x"), std::string::npos);
  EXPECT_NE(read_back.body.find("PARTSTAT=ACCEPTED"), std::string::npos) << read_back.body;
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT calendar_id FROM events WHERE uid = 'put@x'"), connected);
  // The stored href is the calendar's public https address, although the request itself went to
  // the local Radicale.
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT href FROM events WHERE uid = 'put@x'"),
            "https://example.test" + home + "put-x.ics");
  EXPECT_NE(sql_value<std::string>(store(), "SELECT raw FROM events WHERE uid = 'put@x'").find("UID:put@x"),
            std::string::npos);

  const std::string warning = "It's on your calendar here, but couldn't be added to your connected calendar.";
  EXPECT_EQ(respond("taken", "accept").at("warnings"), Json::array({warning}));
  // The event put there beforehand doesn't mention Ann, while the invitation does. Her address
  // being absent shows that the existing object wasn't overwritten.
  EXPECT_EQ(radicale->send(user_, kPassword, "GET", home + "taken-x.ics").body.find(kAnn), std::string::npos);
  // When the connected calendar can't take the event, it goes to the local one, so the user's
  // answer isn't lost.
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT c.kind FROM events e JOIN calendars c ON c.id = e.calendar_id "
                                            "WHERE e.uid = 'taken@x'"),
            "local");

  // With the server gone the write fails for a different reason, but the outcome has to be the
  // same: the same warning, and the answer kept here.
  radicale.reset();
  EXPECT_EQ(respond("offline", "accept").at("warnings"), Json::array({warning}));
  EXPECT_EQ(stored_status("offline@x"), "ACCEPTED");
}

}  // namespace
}  // namespace velmio
