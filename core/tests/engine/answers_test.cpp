// The wire form of the commands' own answer records, pinned as a file: each answer is written the
// way the command row writes it (engine/row.h), so a change to a record's keys, to which fields are
// left out, or to a number's kind shows here as a diff of tests/data/answers/commands.json.
// Real calls through the engine are checked by the engine and feature tests; this file pins the
// shapes with the odd cases (absent optionals, fields left out, empty maps) side by side.
//
// Run with VELMIO_UPDATE_GOLDEN=1 to rewrite the file after a deliberate change of the form.
#include <string>

#include <gtest/gtest.h>

#include "support/golden.h"

#include "accounts/commands.h"
#include "actions/commands.h"
#include "appsettings/commands.h"
#include "engine/own_commands.h"
#include "engine/row.h"
#include "files/commands.h"
#include "identity/commands.h"

namespace velmio {
namespace {

using golden::expect_file;

// The answer as the row writes it.
template <class T>
Json row_answer(T value) {
  auto written = engine::cmd::detail::answer(Result<T>(std::move(value)));
  EXPECT_TRUE(written);
  return written ? *written : Json();
}

files::Preview preview(std::string kind) {
  files::Preview p;
  p.kind = std::move(kind);
  p.name = "notes.txt";
  return p;
}

TEST(CommandAnswers, RecordsAreWrittenAsBefore) {
  // Keyed by command; a list holds the cases of one command.
  Json all = Json::object();
  all["app_lock_state"] = row_answer(LockState{true});
  AuthStatus signed_out;
  signed_out.state = "signed_out";
  all["auth_status"] = Json::array({row_answer(signed_out),
                                    row_answer(AuthStatus{9007199254740993, "Laptop", "me@example.com", "linking"})});
  all["tab_counts"] = Json::array({
      row_answer(std::map<std::string, std::int64_t>{{"general", 2}, {"needs_you", 0}, {"rest", 9000000000}}),
      row_answer(std::map<std::string, std::int64_t>{}),
  });
  all["bulk_threads"] = Json::array({row_answer(actions::BulkDone{3, std::nullopt}),
                                     row_answer(actions::BulkDone{1, std::string("Could not reach the server.")})});
  all["set_thread_seen"] = row_answer(actions::Changed{2});
  all["move_thread"] = row_answer(actions::Moved{4});
  all["delete_forever"] = row_answer(actions::Deleted{0});
  all["clear_saved_mail"] = row_answer(Cleared{});
  all["mail_health"] = row_answer(MailHealth{
      123456, {store::InboxHealth{1, "ann@example.com", 10, std::nullopt, std::string("Offline"),
                                  {store::FolderHealth{7, "Inbox", "inbox", 9, 5, std::nullopt, std::nullopt, 1}}}}});
  all["privacy_stats"] = row_answer(PrivacyStats{3, {store::TrackerCount{"Example Ads", 12}}});
  files::Preview text = preview("text");
  text.text = "hello";
  text.cut_short = false;
  files::Preview image = preview("image");
  image.mime = "image/png";
  image.data = "iVBORw0KGgo=";
  all["attachment_preview"] = Json::array({row_answer(preview("none")), row_answer(text), row_answer(image)});
  all["save_attachment"] = row_answer(files::Saved{"/home/ann/Downloads/notes (1).txt", "notes (1).txt", true});
  all["message_source"] = row_answer(MessageSource{std::string("<a@example.com>"), std::string("pass"),
                                                   std::nullopt, std::string("fail"), "Subject: hi\r\n\r\nbody", false});
  all["use_saved_file"] = row_answer(FileUsed{});
  all["set_sender_images"] = row_answer(ImagesAllowed{false});
  all["app_settings"] = row_answer(std::map<std::string, std::string>{{"theme", "dark"}, {"conversations", "on"}});
  all["image_senders"] = row_answer(std::vector<std::string>{});
  all["sign_in_providers"] = row_answer(std::map<std::string, bool>{{"microsoft", true}});
  expect_file("answers/commands.json", golden::pretty(all));
}

}  // namespace
}  // namespace velmio
