// The wire form of what the front end receives, pinned as files: a thread-list page, a thread's
// messages, the folder and account lists, a draft, sync results, contacts and errors, plus the
// stored texts of the records kept in columns. A change to any record's JSON shows here as a diff
// of tests/data/answers/ (or tests/data/stored/) that a reviewer can read.
//
// Run with VELMIO_UPDATE_GOLDEN=1 to rewrite the files after a deliberate change of the form.
#include <string>

#include <gtest/gtest.h>

#include "support/golden.h"

#include "base/error_json.h"
#include "base/secret_text.h"
#include "model/model.h"

namespace velmio {
namespace {

using golden::expect_file;
using golden::pretty;


// Text that needs escaping, that is not ASCII, and that is not valid UTF-8.
const std::string kOddText = "Re: \"caf\xc3\xa9\" \\ tab\t nul\x01 bad\xff end";

AccountPrefs full_prefs() {
  AccountPrefs p;
  p.label = "Work";
  p.color = 200;
  p.in_all_inbox = false;
  p.signatures = {{"s1", "Short", "<b>Ann</b>"}, {"s2", kOddText, ""}};
  p.signature_new = "s1";
  p.aliases = {{"Ann B", "ann.b@example.com"}, {"", "info@example.com"}};
  p.reply_from = "alias";
  p.alerts = "none";
  p.folder_roles = {{"b", "trash"}, {"B", "junk"}, {"Archive/2024", "archive"}};
  p.default_for_new = true;
  p.team_shared = true;
  p.team_id = -3;
  p.ai_allowed = false;
  p.shared_ai_allowed = true;
  p.ai_skip_folders = {"Private", "HR"};
  p.about = "A team mailbox.";
  return p;
}

std::vector<Account> accounts() {
  Account plain;
  plain.id = 1;
  plain.sync_id = "a1b2";
  plain.email = "ann@example.com";
  plain.display_name = "Ann";
  plain.imap_host = "imap.example.com";
  plain.imap_port = 993;
  plain.username = "ann";
  plain.smtp_host = "smtp.example.com";
  plain.smtp_port = 587;
  plain.smtp_security = SmtpSecurity::Starttls;
  plain.settings_updated_at = 1700000000;
  Account team = plain;
  team.id = 2;
  team.email = "team@example.com";
  team.security = Security::Plain;
  team.imap_port = 143;
  team.smtp_security = SmtpSecurity::Plain;
  team.signature = kOddText;
  team.prefs = full_prefs();
  team.auth = "oauth";
  return {plain, team};
}

std::vector<Folder> folders() {
  return {{1, 1, "INBOX", "Inbox", "inbox", 120, 3, 1700000100},
          {2, 1, "Projekte/Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e", "folder", 0, 0, std::nullopt},
          {-1, 1, "", "", "", -5, 9223372036854775807, 0}};
}

std::vector<ThreadSummary> thread_page() {
  ThreadSummary quiet;
  quiet.thread_id = "t-1";
  quiet.account_id = 1;
  quiet.account_email = "ann@example.com";
  quiet.lead_address = "bob@example.com";
  quiet.folder_id = 1;
  quiet.subject = "Hello";
  quiet.participants = {"Bob"};
  quiet.snippet = "Just saying hello.";
  quiet.last_date = 1700000200;
  quiet.message_count = 1;

  ThreadSummary busy;
  busy.thread_id = "t-2";
  busy.account_id = 2;
  busy.account_email = "team@example.com";
  busy.lead_address = "carol@example.com";
  busy.folder_id = 7;
  busy.subject = kOddText;
  busy.participants = {"Carol", "Dan", "me"};
  busy.snippet = "";
  busy.last_date = -1;
  busy.message_count = 4;
  busy.unread_count = 2;
  busy.flagged = true;
  busy.has_attachments = true;
  busy.risk = 2;
  busy.label = "Invoices";
  busy.team = ThreadTeam{17, "dan@example.com", true, false, 3, {"Dan"}, {"Erin", "Finn"}};
  busy.needs_you = true;
  busy.why = "Asks you a question";
  busy.ai_line = "Carol wants the figures by Friday.";
  busy.due_at = 1700086400;
  busy.pinned = true;
  busy.muted = true;
  busy.snooze_until = 1700090000;
  busy.returned_at = 1700000300;
  busy.follow_due = true;
  busy.follow_at = 1700000400;
  busy.best_match = true;
  busy.tags = {{3, std::nullopt}, {4, 12.5}, {5, -0.25}};
  busy.code = "123456";

  ThreadSummary team_without_assignee = quiet;
  team_without_assignee.thread_id = "t-3";
  team_without_assignee.team = ThreadTeam{};
  return {quiet, busy, team_without_assignee};
}

std::vector<MessageDetail> thread_messages() {
  MessageDetail first;
  first.id = 10;
  first.account_id = 2;
  first.thread_id = "t-2";
  first.rfc_id = "<abc@example.com>";
  first.subject = "Figures";
  first.from = {"Carol", "carol@example.com"};
  first.reply_to = {{"", "noreply@example.com"}};
  first.to = {{"Team", "team@example.com"}, {kOddText, "x@example.com"}};
  first.cc = {{"Dan", "dan@example.com"}};
  first.date = 1700000200;
  first.seen = true;
  first.folder_id = 7;
  Body body;
  body.text = "See attached.";
  body.html = "<p>See attached.</p>";
  body.attachments = {{"figures.xlsx", "application/vnd.ms-excel", 18446744073709551615ull, 2, false},
                      {"logo.png", "image/png", 512, std::nullopt, true}};
  PgpInfo pgp;
  pgp.encrypted = true;
  pgp.signed_ = true;
  pgp.verified = true;
  pgp.signer = "carol@example.com";
  pgp.signer_unconfirmed = true;
  pgp.partial = true;
  body.pgp = pgp;
  first.body = body;
  first.risk = 1;
  first.warnings = {"links to an unusual site"};
  first.can_unsubscribe = true;
  first.due_at = 1700086400;

  MessageDetail second;
  second.id = 11;
  second.account_id = 2;
  second.thread_id = "t-2";
  second.subject = "Re: Figures";
  second.from = {"", "dan@example.com"};
  second.date = 1700000300;
  second.folder_id = 7;

  MessageDetail third = second;
  third.id = 12;
  Body plain;
  PgpInfo problem;
  problem.signed_ = true;
  problem.problem = "The signature does not match.";
  problem.key_changed = true;
  plain.pgp = problem;
  third.body = plain;
  return {first, second, third};
}

Draft draft() {
  Draft d;
  d.id = 5;
  d.account_id = 1;
  d.mode = "reply";
  d.parent_message_id = 10;
  d.from_address = "ann@example.com";
  d.to = {{"Carol", "carol@example.com"}};
  d.bcc = {{"", "archive@example.com"}};
  d.subject = "Re: Figures";
  d.html = "<p>Thanks</p>";
  d.text = "Thanks";
  d.quoted_html = "<blockquote>See attached.</blockquote>";
  d.quoted_text = "> See attached.";
  d.attachments = {{"f1", "notes.txt", "text/plain", 3}};
  d.updated_at = 1700000500;
  d.send_at = 1700003600;
  d.send_problem = "The server refused the message.";
  d.remind_days = 3;
  d.made_by_ai = true;
  d.encrypt = true;
  d.sign = true;
  d.from_encrypted = true;
  d.plain_ok = true;
  return d;
}

SyncStats sync_stats() {
  SyncStats s;
  s.folders = 4;
  s.new_messages = 12;
  s.removed_messages = 1;
  s.bodies_fetched = 10;
  s.filtered = 2;
  s.errors = {"Junk: the folder is gone"};
  s.older_saved = 300;
  s.more_to_download = true;
  s.flags_changed = 7;
  // Handed to the new-mail pipeline only: never part of the JSON form.
  s.new_mail = {NewMail{"t-9", "k", {"Bob", "bob@example.com"}, "Hi", "", std::nullopt, 1, true, false}};
  return s;
}

TEST(Answers, FrontEndFormsArePinned) {
  expect_file("answers/accounts.json", pretty(to_json(accounts())));
  expect_file("answers/folders.json", pretty(to_json(folders())));
  expect_file("answers/thread_page.json", pretty(to_json(thread_page())));
  expect_file("answers/thread.json", pretty(to_json(thread_messages())));
  expect_file("answers/draft.json", pretty(to_json(draft())));
  expect_file("answers/drafts_empty.json", pretty(to_json(std::vector<Draft>{})));
  expect_file("answers/sync_stats.json", pretty(to_json(std::vector<SyncStats>{sync_stats(), SyncStats{}})));
  expect_file("answers/contacts.json",
              pretty(to_json(std::vector<Contact>{{"Ann", "ann@example.com"}, {"", "bob@example.com"}})));
}

TEST(Answers, CompactFormIsWhatTheHostSends) {
  // The golden files are indented; this pins that the compact text carries the same bytes
  // between the white space, for a value that holds every kind of scalar.
  const Json j = to_json(thread_page()[1]);
  const std::string compact = dump_json(j);
  EXPECT_EQ(Json::parse(compact), Json::parse(pretty(j)));
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_NE(compact.find(R"("subject":"Re: \"café\" \\ tab\t nul\u0001 bad)"), std::string::npos) << compact;
}

TEST(Answers, ErrorsArePinned) {
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (const CoreError& e :
       {CoreError::bad_request(), CoreError::auth(), CoreError::network("The server did not answer."),
        CoreError::not_found("account"), CoreError::db(DbError{5, 517, "database is locked"}),
        CoreError::offline(), CoreError::send("550", "Mailbox unavailable."),
        CoreError::ai("quota", kOddText), CoreError::needs_sign_in("ann@example.com")}) {
    errors.push_back(to_json(e));
    EXPECT_EQ(e.to_json_text(), dump_json(to_json(e))) << e.debug();
  }
  expect_file("answers/errors.json", pretty(errors));
}

TEST(Answers, StoredTextsArePinned) {
  std::string lines;
  lines += stored_text(full_prefs()) + "\n";
  lines += stored_text(AccountPrefs{}) + "\n";
  lines += stored_text(thread_messages()[0].body->attachments) + "\n";
  lines += stored_text(*thread_messages()[0].body->pgp) + "\n";
  lines += stored_text(*thread_messages()[2].body->pgp) + "\n";
  lines += stored_text(draft().attachments) + "\n";
  lines += stored_text(accounts()[1].prefs.signatures) + "\n";
  expect_file("stored/records.txt", lines);
}

// A record with a secret and one holding a record the schema has no name for.
struct Unnamed {
  std::string text;
};
struct Login {
  std::string user;
  SecretText password;
  std::optional<SecretText> code;
  std::vector<Unnamed> notes;
};
const std::array<rd::Field<Unnamed>, 1>& record_fields(Unnamed*) {
  static const std::array fields{rd::field<&Unnamed::text>("text", rd::Presence::Required)};
  return fields;
}
const std::array<rd::Field<Login>, 4>& record_fields(Login*) {
  static const std::array fields{
      rd::field<&Login::user>("user", rd::Presence::Required),
      rd::field<&Login::password>("password", rd::Presence::Required),
      rd::field<&Login::code>("code", rd::Presence::OptionalDefaulted),
      rd::field<&Login::notes>("notes", rd::Presence::Defaulted),
  };
  return fields;
}
std::string_view record_name(Login*) { return "Login"; }

TEST(Schema, DescribesKindPresenceAndWriting) {
  const rd::Schema schema = model_schema();
  EXPECT_TRUE(schema.problems().empty());
  const OrderedJson j = schema.json();
  struct Case {
    std::string_view record, field, description;
  };
  const Case cases[] = {
      {"Folder", "id", R"({"kind":"integer","presence":"required","written":"always"})"},
      {"Folder", "last_synced_at",
       R"({"kind":"optional","of":{"kind":"integer"},"presence":"optional","written":"always"})"},
      {"ThreadSummary", "team",
       R"({"kind":"optional","of":{"kind":"record","name":"ThreadTeam"},"presence":"optional_defaulted","written":"when_set"})"},
      {"ThreadSummary", "tags",
       R"({"kind":"array","of":{"kind":"record","name":"ThreadTag"},"presence":"required","written":"always"})"},
      {"ThreadTag", "amount",
       R"({"kind":"optional","of":{"kind":"number"},"presence":"optional_defaulted","written":"when_set"})"},
      {"PgpInfo", "partial", R"({"kind":"boolean","presence":"defaulted","written":"when_set"})"},
      {"Account", "smtp_security",
       R"({"kind":"enum","words":["tls","starttls","plain"],"presence":"required","written":"always"})"},
      {"AccountPrefs", "folder_roles",
       R"({"kind":"map","of":{"kind":"string"},"presence":"defaulted","written":"always"})"},
      {"AccountPrefs", "color",
       R"({"kind":"optional","of":{"kind":"integer"},"presence":"optional_defaulted","written":"always"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) + "." + std::string(c.field));
    ASSERT_TRUE(j.contains(c.record) && j[c.record]["fields"].contains(c.field));
    EXPECT_EQ(j[c.record]["fields"][std::string(c.field)].dump(), c.description);
  }
  // Every record a described field names is described too, and fields keep the table's order.
  for (const auto& [name, record] : j.items()) {
    for (const auto& [key, field] : record["fields"].items()) {
      const OrderedJson* k = &field;
      while (k->contains("of")) k = &(*k)["of"];
      if ((*k)["kind"] == "record") {
        EXPECT_TRUE(j.contains((*k)["name"])) << name << "." << key;
      }
    }
  }
  std::vector<std::string> keys;
  for (const auto& [key, field] : j["Folder"]["fields"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "account_id", "path", "name", "role", "total", "unread",
                                            "last_synced_at"}));
}

TEST(Schema, SecretsAreDescribedButNeverWrittenAndUnnamedRecordsAreProblems) {
  rd::Schema schema;
  EXPECT_EQ(schema.add<Login>(), "Login");
  EXPECT_EQ(schema.problems(), (std::vector<std::string>{"Login.notes"}));
  const OrderedJson fields = schema.json()["Login"]["fields"];
  EXPECT_EQ(fields["password"].dump(), R"({"kind":"string","presence":"required","written":"never"})");
  EXPECT_EQ(fields["code"]["written"], "never");
  EXPECT_EQ(fields["notes"]["kind"], "unknown");

  Login login{"ann", SecretText("hunter2"), SecretText("123456"), {{"n"}}};
  const std::string text = dump_json(rd::write<Json>(login));
  EXPECT_EQ(text, R"({"notes":[{"text":"n"}],"user":"ann"})");
  EXPECT_EQ(dump_json(rd::write<OrderedJson>(login)), R"({"user":"ann","notes":[{"text":"n"}]})");
}

}  // namespace
}  // namespace velmio
