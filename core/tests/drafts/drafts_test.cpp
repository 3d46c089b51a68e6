// The draft commands through Engine::call on a store of their own: saving, attachments and
// their files, discarding, the clean-up of sent drafts and the team steps of a new draft.
// Replies and forwards of real mail are in drafts_mail_test.cpp.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "drafts/drafts.h"
#include "engine/engine.h"
#include "openpgp/keys.h"
#include "services/held.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/team.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing::ok;
using testing::sql;
using testing::sql_value;

// Uses lstat, so a symlink would be measured itself and not its target. The mask drops the file
// type and keeps the permission bits with setuid, setgid and sticky: 0100600 becomes 0600. If
// lstat fails the test is marked failed and the zeroed struct yields 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Accepts exactly 24 lower-case hex digits, so an id that passes holds no slash or dot and can
// serve as a plain file name. An empty id fails on its length.
bool is_attachment_id(const std::string& id) {
  return id.size() == 24 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// GoogleTest builds a new fixture object for each test, so the store, the data folder and the ids
// start afresh each time. `data_` is declared before `engine_`, so the engine is destroyed first,
// while its folder object still exists.
class DraftCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    Host host;
    host.data_dir = data_.path();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), std::move(host));
    account_ = testing::add_account(store_(), "me@example.com");
    other_ = testing::add_account(store_(), "other@example.com");
    // The account is read, changed and saved back whole, so its other fields survive. The alias
    // has capitals so that a test can tell the stored spelling from the one a request used.
    Account a = ok(store::account(store_(), account_));
    a.prefs.aliases = {{"Sales", "Sales@Example.com"}, {"", "help@example.com"}};
    ASSERT_TRUE(store::save_account(store_(), a));
  }
  const Store& store_() { return engine_->store(); }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }
  // GoogleTest evaluates the streamed text only when the check fails, so `r.error()` is not
  // touched on success. A failed call marks the test and hands back an empty Json.
  Json ok_call(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }
  // Returns the whole error as JSON text, so the tests compare more than the message. An
  // unexpected success fails the test, shows the answer and returns an empty string.
  std::string error_of(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error().to_json_text();
  }
  static std::string invalid(std::string_view text) { return CoreError::invalid(std::string(text)).to_json_text(); }
  std::int64_t new_draft() { return ok_call("draft_new", {{"account_id", account_}, {"mode", "new"}}).at("id"); }
  // The command takes file bytes as base64 text, so they are encoded here. The answer is the whole
  // draft after the addition, not just the new attachment.
  Json attach(std::int64_t id, std::string_view name, std::string_view mime, std::string_view bytes) {
    return ok_call("draft_add_attachment", {{"id", id}, {"name", name}, {"mime", mime}, {"data", base64::encode(bytes)}});
  }
  fs::path folder(std::int64_t id) { return draft_dir(data_.path(), id); }

  testing::TempDir data_{"velmio-drafts"};
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0, other_ = 0;
};

TEST_F(DraftCommands, NewDraftModes) {
  // Message 42 does not exist in this store. With mode "new" the id is ignored: no error, and the
  // parent stays null.
  const Json draft = ok_call("draft_new", {{"account_id", account_}, {"mode", "new"}, {"message_id", 42}});
  // Pins the number of fields in a draft answer. Adding or removing one means changing this count
  // and the one at the end of the team test.
  EXPECT_EQ(draft.size(), 23u) << draft.dump();
  EXPECT_TRUE(draft.at("parent_message_id").is_null());
  EXPECT_EQ(draft.at("mode"), "new");
  EXPECT_EQ(draft.at("html"), "");
  EXPECT_EQ(draft, ok_call("draft_get", {{"id", draft.at("id")}}));

  // Modes are matched with their case, so "Reply" is a malformed request rather than a reply to a
  // missing message.
  EXPECT_EQ(error_of("draft_new", {{"account_id", account_}, {"mode", "Reply"}, {"message_id", 42}}),
            CoreError::bad_request().to_json_text());
  for (const char* mode : {"reply", "reply_all", "forward"}) {
    EXPECT_EQ(error_of("draft_new", {{"account_id", account_}, {"mode", mode}}), invalid("Choose a message first."))
        << mode;
  }
  EXPECT_EQ(error_of("draft_new", {{"account_id", 999}, {"mode", "new"}}), CoreError::not_found("account").to_json_text());
}

TEST_F(DraftCommands, NewDraftStartsWithTheSignature) {
  Account a = ok(store::account(store_(), account_));
  // The signature has three lines, the middle one blank, and each becomes a paragraph. Two empty
  // paragraphs come before them, which gives five in all.
  a.signature = "Me\n\nExample";
  ASSERT_TRUE(store::save_account(store_(), a));
  EXPECT_EQ(ok_call("draft_new", {{"account_id", account_}, {"mode", "new"}}).at("html"),
            "<p></p><p></p><p>Me</p><p></p><p>Example</p>");
}

TEST_F(DraftCommands, SaveStoresTheEditorsFields) {
  const std::int64_t id = new_draft();
  Json saved = ok_call("draft_save", {{"id", id},
                                      {"account_id", account_},
                                      {"from_address", "sales@EXAMPLE.com"},
                                      {"to", {{{"name", "Ann"}, {"address", "ann@example.org"}}}},
                                      {"subject", "Plans"},
                                      {"html", "<p>Hi</p>"},
                                      {"text", "Hi"},
                                      {"encrypt", true},
                                      {"allow_plain", true}});
  EXPECT_EQ(saved.at("from_address"), "Sales@Example.com") << "the alias's own spelling";
  // Parsed text states the expected shape outright, an array with one object, and so also checks
  // how the nested braces of the request were read.
  EXPECT_EQ(saved.at("to"), Json::parse(R"([{"name":"Ann","address":"ann@example.org"}])"));
  EXPECT_EQ(saved.at("subject"), "Plans");
  EXPECT_EQ(saved.at("encrypt"), true);
  EXPECT_EQ(saved.at("sign"), false);
  EXPECT_EQ(saved.at("plain_ok"), true);
  EXPECT_EQ(saved.at("mode"), "new");

  // encrypt and sign change only when given; allow_plain false never clears plain_ok.
  saved = ok_call("draft_save", {{"id", id}, {"account_id", account_}, {"from_address", "me@example.com"},
                                 {"sign", true}, {"encrypt", nullptr}, {"allow_plain", false}});
  EXPECT_EQ(saved.at("from_address"), "") << "the main address is stored empty";
  // A null `encrypt` counts as not given, so the true from the first save stays. The explicit
  // false further down does switch it off.
  EXPECT_EQ(saved.at("encrypt"), true);
  EXPECT_EQ(saved.at("sign"), true);
  EXPECT_EQ(saved.at("plain_ok"), true);
  EXPECT_EQ(saved.at("to"), Json::array()) << "lists not given are emptied";
  saved = ok_call("draft_save", {{"id", id}, {"account_id", account_}, {"encrypt", false}});
  EXPECT_EQ(saved.at("encrypt"), false);
  EXPECT_EQ(saved.at("sign"), true);
  // An address that is neither the account's own nor an alias is not refused. It is stored empty,
  // the same as the main address.
  EXPECT_EQ(ok_call("draft_save", {{"id", id}, {"account_id", account_}, {"from_address", "stranger@x.org"}})
                .at("from_address"),
            "");

  EXPECT_EQ(error_of("draft_save", {{"id", id + 50}, {"account_id", account_}}), CoreError::not_found("draft").to_json_text());
  EXPECT_EQ(error_of("draft_save", {{"id", id}, {"account_id", 999}}), CoreError::not_found("account").to_json_text());
}

TEST_F(DraftCommands, SaveRecordRefusesMisfits) {
  const std::int64_t id = new_draft();
  const std::string bad = CoreError::bad_request().to_json_text();
  // A null is accepted for `encrypt` but not for `subject`, which must be text when it is present.
  EXPECT_EQ(error_of("draft_save", {{"id", id}, {"account_id", account_}, {"subject", nullptr}}), bad);
  // One element of the wrong type spoils the whole list: the valid recipient before the 5 does not
  // save the request.
  EXPECT_EQ(error_of("draft_save", Json::parse(R"({"id": )" + std::to_string(id) +
                                               R"(, "account_id": 1, "to": [{"name": "A", "address": "a@x.org"}, 5]})")),
            bad);
  // The missing `data` is what counts here. `mime` may be left out, as the attachments in
  // server_drafts_test.cpp show.
  EXPECT_EQ(error_of("draft_add_attachment", {{"id", id}, {"name", "a.txt"}}), bad);
  // Arguments may also come as an array, matched by position: the draft id first, then the account
  // id.
  EXPECT_EQ(ok_call("draft_save", Json::array({id, account_})).at("id"), id);
}

TEST_F(DraftCommands, MovingADraftQueuesItsServerCopyOnTheOldAccount) {
  const std::int64_t id = new_draft();
  // No mail server takes part in this test, so the link to an uploaded copy is written straight
  // into the row.
  sql(store_(), "UPDATE drafts SET server_rfc_id = 'copy@x' WHERE id = ?1", id);
  ok_call("draft_save", {{"id", id}, {"account_id", account_}});
  EXPECT_EQ(sql_value<std::int64_t>(store_(), "SELECT COUNT(*) FROM draft_leftovers"), 0) << "same account";

  EXPECT_EQ(ok_call("draft_save", {{"id", id}, {"account_id", other_}}).at("account_id"), other_);
  // The leftover must name the old account, because the copy to be deleted lies in that account's
  // mailbox.
  EXPECT_EQ(sql_value<std::int64_t>(store_(), "SELECT account_id FROM draft_leftovers WHERE rfc_id = 'copy@x'"), account_);
  // The link is cleared with the move. Otherwise the new account would take a message in another
  // mailbox for its own copy.
  EXPECT_EQ(ok(store::draft_server_rfc(store_(), id)), std::nullopt);
}

TEST_F(DraftCommands, AttachmentFiles) {
  const std::int64_t id = new_draft();
  // The name carries parent folders and the right-to-left override character U+202E. Both must be
  // gone from the stored name, leaving "passwd.txt".
  Json d = attach(id, "../../etc/\xe2\x80\xaepasswd.txt", "", "hello");
  ASSERT_EQ(d.at("attachments").size(), 1u);
  const Json a = d.at("attachments")[0];
  EXPECT_EQ(a.at("name"), "passwd.txt");
  EXPECT_EQ(a.at("mime"), "application/octet-stream");
  // The size counts decoded bytes: 5 for "hello", although its base64 text is 8 characters long.
  EXPECT_EQ(a.at("size"), 5);
  const std::string first = a.at("id");
  EXPECT_TRUE(is_attachment_id(first)) << first;
  // Folder and file are open to their owner alone. The file is named after the attachment id, so
  // the name the user gave never becomes part of the path.
  EXPECT_EQ(mode_of(folder(id)), 0700u);
  EXPECT_EQ(mode_of(folder(id) / first), 0600u);
  EXPECT_EQ(fs::file_size(folder(id) / first), 5u);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder(id)), {}).size(), 1u) << "nothing written elsewhere";

  d = attach(id, "b.png", "image/png", "png!");
  ASSERT_EQ(d.at("attachments").size(), 2u);
  const std::string second = d.at("attachments")[1].at("id");
  EXPECT_NE(first, second);

  // An unknown id answers the draft unchanged; a known one loses its file.
  EXPECT_EQ(ok_call("draft_remove_attachment", {{"id", id}, {"attachment_id", "nope"}}), d);
  d = ok_call("draft_remove_attachment", {{"id", id}, {"attachment_id", first}});
  ASSERT_EQ(d.at("attachments").size(), 1u);
  EXPECT_EQ(d.at("attachments")[0].at("id"), second);
  EXPECT_FALSE(fs::exists(folder(id) / first));
  EXPECT_TRUE(fs::exists(folder(id) / second));

  // "aGk" is "hi" with its "=" cut off, so only the padding is wrong. The unknown-draft check
  // below sends the complete "aGk=" so that nothing but the id can fail.
  EXPECT_EQ(error_of("draft_add_attachment", {{"id", id}, {"name", "x"}, {"mime", ""}, {"data", "aGk"}}),
            invalid("That file couldn't be read.")) << "padding is required";
  // Here length and padding are right and the character "*" is outside the base64 alphabet.
  EXPECT_EQ(error_of("draft_add_attachment", {{"id", id}, {"name", "x"}, {"mime", ""}, {"data", "a*=="}}),
            invalid("That file couldn't be read."));
  EXPECT_EQ(error_of("draft_add_attachment", {{"id", id + 9}, {"name", "x"}, {"mime", ""}, {"data", "aGk="}}),
            CoreError::not_found("draft").to_json_text());
}

TEST_F(DraftCommands, AttachmentsAddUpToTwentyFiveMegabytes) {
  const std::int64_t id = new_draft();
  // The limit is inclusive and counts the sum: 26,214,399 bytes plus 1 reach it exactly and pass,
  // and the next single byte would make 26,214,401 and is refused.
  attach(id, "big.bin", "", std::string(drafts::kMaxDraftAttachmentBytes - 1, 'x'));
  const Json full = attach(id, "one.bin", "", "y");
  EXPECT_EQ(full.at("attachments").size(), 2u) << "exactly 26,214,400 bytes pass";
  EXPECT_EQ(error_of("draft_add_attachment", {{"id", id}, {"name", "z"}, {"mime", ""}, {"data", base64::encode("z")}}),
            CoreError::send("too_big", "Attachments can add up to 25 MB. Most mail providers refuse anything larger.")
                .to_json_text());
  // A refused attachment leaves no trace: the draft reads the same as before and the folder still
  // holds two files.
  EXPECT_EQ(ok_call("draft_get", {{"id", id}}), full);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder(id)), {}).size(), 2u);
}

TEST_F(DraftCommands, DiscardRemovesRowAndFolder) {
  const std::int64_t id = new_draft();
  attach(id, "a.txt", "text/plain", "a");
  sql(store_(), "UPDATE drafts SET server_rfc_id = 'copy@x' WHERE id = ?1", id);
  EXPECT_EQ(ok_call("draft_discard", {{"id", id}}), Json({{"discarded", true}}));
  EXPECT_FALSE(fs::exists(folder(id)));
  EXPECT_EQ(error_of("draft_get", {{"id", id}}), CoreError::not_found("draft").to_json_text());
  // The row is gone, but its server copy still has to be deleted, so discarding queues that id as
  // a leftover.
  EXPECT_EQ(sql_value<std::int64_t>(store_(), "SELECT COUNT(*) FROM draft_leftovers"), 1);
}

TEST_F(DraftCommands, ClearSentDraftsDeletesThemAndReleasesTheirIds) {
  // Two drafts, so the clean-up is checked both for what it removes and for what it must leave
  // alone.
  const std::int64_t sent = new_draft(), open = new_draft();
  attach(sent, "a.txt", "text/plain", "a");
  ASSERT_TRUE(store::mark_draft_sent(store_(), sent));
  ASSERT_TRUE(store::save_draft_team_base(store_(), 1, sent, "thread", 2));
  auto& sending = engine_->sending_drafts();
  // `take` reserves a draft for sending. It answers false while the id is already held, which
  // keeps one draft from being sent twice at once.
  EXPECT_TRUE(sending.take(sent));
  EXPECT_FALSE(sending.take(sent)) << "already being sent";
  EXPECT_TRUE(sending.take(open));

  drafts::clear_sent_drafts(engine_->services());
  // The sent mark goes together with the row, the folder, the team base and the reservation.
  EXPECT_FALSE(ok(store::draft_was_sent(store_(), sent)));
  EXPECT_EQ(error_of("draft_get", {{"id", sent}}), CoreError::not_found("draft").to_json_text());
  EXPECT_FALSE(fs::exists(folder(sent)));
  EXPECT_EQ(ok(store::draft_team_base(store_(), sent)), std::nullopt);
  EXPECT_FALSE(sending.contains(sent));
  EXPECT_TRUE(sending.contains(open)) << "an unsent draft keeps its place";
  // No value is compared: the call itself fails the test if the unsent draft was deleted too.
  ok_call("draft_get", {{"id", open}});

  // Releasing twice is allowed. The second call finds nothing held and changes nothing.
  drafts::release_send(engine_->services(), open);
  drafts::release_send(engine_->services(), open);
  EXPECT_FALSE(sending.contains(open));
}

TEST_F(DraftCommands, RemovingAllDraftFiles) {
  const std::int64_t a = new_draft(), b = new_draft();
  attach(a, "a", "", "a");
  attach(b, "b", "", "b");
  // Removes the whole "drafts" folder under the data folder, so one call covers the files of both
  // drafts.
  remove_all_draft_files(data_.path());
  EXPECT_FALSE(fs::exists(data_.path() / "drafts"));
  remove_all_draft_files(data_.path());  // nothing there: no error
}

// The team steps of a new draft, with a recording stand-in for the team note.
TEST_F(DraftCommands, TeamStepsOfANewDraft) {
  testing::MessageRow row;
  row.folder_id = testing::add_folder(store_(), account_, "INBOX", "inbox");
  row.thread_id = "th-1";
  const std::int64_t parent = testing::add_message(store_(), row);

  struct Note {
    std::int64_t draft_id;
    std::int64_t account_id;
    std::string thread;
  };
  std::vector<Note> notes;
  Result<void> answer{};
  const drafts::NoteTeamDraft note = [&](std::int64_t draft_id, const Account& a, std::string_view thread) {
    notes.push_back({draft_id, a.id, std::string(thread)});
    return answer;
  };
  Draft reply;
  reply.id = new_draft();
  reply.parent_message_id = parent;
  // An old base is planted so that its removal can be seen. It goes even when the account is not
  // shared.
  ASSERT_TRUE(store::save_draft_team_base(store_(), 1, reply.id, "old", 1));

  // An ordinary inbox: the old base goes, no team note.
  ASSERT_TRUE(drafts::note_new_draft_team(store_(), reply, account_, note));
  EXPECT_EQ(ok(store::draft_team_base(store_(), reply.id)), std::nullopt);
  EXPECT_TRUE(notes.empty());

  Account shared = ok(store::account(store_(), account_));
  shared.prefs.team_shared = true;
  ASSERT_TRUE(store::save_account(store_(), shared));
  // The same draft without a parent: the inbox is shared now, but there is no thread to pass on.
  Draft fresh = reply;
  fresh.parent_message_id.reset();
  ASSERT_TRUE(drafts::note_new_draft_team(store_(), fresh, account_, note));
  EXPECT_TRUE(notes.empty()) << "a new message answers no thread";

  // A shared inbox and a parent message together lead to one note, with the thread id read from
  // the parent's row.
  ASSERT_TRUE(drafts::note_new_draft_team(store_(), reply, account_, note));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].draft_id, reply.id);
  EXPECT_EQ(notes[0].account_id, account_);
  EXPECT_EQ(notes[0].thread, "th-1");

  // An error from the team note is passed on to the caller, not swallowed.
  answer = fail(CoreError::invalid("team down"));
  auto r = drafts::note_new_draft_team(store_(), reply, account_, note);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "team down");

  // Through the command, in a shared inbox: the program's team note records nothing yet and the
  // draft is answered whole.
  const Json answered = ok_call("draft_new", {{"account_id", account_}, {"mode", "new"}});
  EXPECT_EQ(answered.size(), 23u);
}

}  // namespace
}  // namespace velmio
