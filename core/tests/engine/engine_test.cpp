// The command entry, the lock gate, the router and the app settings, through Engine::call on a
// real (in-memory) store.
#include "engine/engine.h"
#include "engine/seams.h"
#include "services/host.h"
#include "store/store.h"
#include "sync/limits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "classify/alerts.h"
#include "crypto/crypto.h"
#include "engine/commands.h"
#include "net/net.h"
#include "settings/settings.h"
#include "mailbox/commands.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/settings.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

// Every command name the engine answers when complete (the lock commands aside).
constexpr std::string_view kCommandNames[] = {
    "account_delete",
    "account_delete_start",
    "add_account",
    "agent_activity",
    "agent_activity_clear",
    "ai_ask",
    "ai_ask_sources",
    "ai_brief",
    "ai_chat",
    "ai_choose_model",
    "ai_explain",
    "ai_plan_sign_in",
    "ai_plan_use",
    "ai_plans",
    "ai_polish",
    "ai_remove_key",
    "ai_set_key",
    "ai_short_replies",
    "ai_spend",
    "ai_status",
    "ai_summarize",
    "ai_translate",
    "ai_write_reply",
    "alert_test",
    "app_settings",
    "approve_device",
    "attachment_preview",
    "auth_options",
    "auth_start",
    "auth_status",
    "auth_verify",
    "auth_with_mail_sign_in",
    "auto_reply_get",
    "auto_reply_set",
    "avatar",
    "brief",
    "bulk_threads",
    "calendar_connect",
    "calendar_delete",
    "calendar_events",
    "calendar_list",
    "calendar_save",
    "calendar_sync",
    "check_smtp",
    "clear_saved_mail",
    "contacts",
    "create_folder",
    "delete_folder",
    "delete_forever",
    "delete_my_template",
    "draft_add_attachment",
    "draft_discard",
    "draft_from_message",
    "draft_get",
    "draft_list",
    "draft_new",
    "draft_remind",
    "draft_remove_attachment",
    "draft_save",
    "due_tick",
    "erase_device",
    "fetch_body",
    "find_provider",
    "find_signin_code",
    "finish_setup",
    "get_thread",
    "google_cancel",
    "google_sign_in",
    "image_senders",
    "invite_cancelled",
    "invite_for_message",
    "invite_respond",
    "later_counts",
    "link_status",
    "link_with_recovery",
    "list_accounts",
    "list_all",
    "list_devices",
    "list_folders",
    "list_from",
    "list_later",
    "list_senders",
    "list_threads",
    "mail_health",
    "mail_sign_in",
    "mail_sign_in_cancel",
    "mail_wait",
    "mail_wait_stop",
    "mail_with",
    "mcp_connect",
    "mcp_disconnect",
    "mcp_send_decide",
    "mcp_send_next",
    "mcp_status",
    "message_source",
    "move_thread",
    "my_templates",
    "new_recovery_key",
    "newsletter_forget",
    "newsletters",
    "note_images_held",
    "note_trackers",
    "pending_devices",
    "people_export_file",
    "people_export_vcard",
    "people_import_vcard",
    "people_list",
    "person_delete",
    "person_get",
    "person_save",
    "pgp_can_encrypt",
    "pgp_generate",
    "pgp_import_secret",
    "pgp_key_accept_change",
    "pgp_key_delete",
    "pgp_key_import",
    "pgp_keys_list",
    "pgp_remove",
    "pgp_status",
    "privacy_stats",
    "reject_device",
    "remove_account",
    "remove_device",
    "reorder_accounts",
    "rule_apply_now",
    "rule_delete",
    "rule_preview",
    "rule_save",
    "rule_try_ai",
    "rule_understand",
    "rules_list",
    "save_attachment",
    "save_my_template",
    "save_original",
    "schedule_draft",
    "screener_decide",
    "screener_list",
    "search_mail",
    "search_meaning",
    "search_servers",
    "search_understand",
    "send_draft",
    "sender_priority",
    "sequence_delete",
    "sequence_runs",
    "sequence_save",
    "sequence_start",
    "sequence_stop",
    "sequences_list",
    "set_sender_images",
    "set_setting",
    "set_thread_flagged",
    "set_thread_seen",
    "sign_in_providers",
    "sign_out",
    "sort_sender",
    "spam_clear",
    "spam_lists",
    "spam_mark",
    "spam_report",
    "spam_unlist",
    "start_fresh",
    "style_get",
    "style_make",
    "style_save",
    "subscription_add",
    "subscription_edit",
    "subscription_remove",
    "subscriptions",
    "sync_account",
    "tab_counts",
    "tag_delete",
    "tag_save",
    "tagged_threads",
    "tags_list",
    "team_assign",
    "team_cancel_invite",
    "team_comment",
    "team_create",
    "team_delete",
    "team_delete_comment",
    "team_delete_template",
    "team_invite",
    "team_invites",
    "team_join",
    "team_leave",
    "team_poll",
    "team_presence",
    "team_refresh",
    "team_remove_member",
    "team_save_template",
    "team_set_role",
    "team_set_status",
    "team_share_inbox",
    "team_status",
    "team_templates",
    "team_thread",
    "team_unshare_inbox",
    "teams_refresh",
    "teams_status",
    "thread_follow_up",
    "thread_mute",
    "thread_pin",
    "thread_priority",
    "thread_shared",
    "thread_snooze",
    "thread_summary",
    "thread_tag",
    "unschedule_draft",
    "unsubscribe",
    "update_account_prefs",
    "update_account_settings",
    "update_connection",
    "use_saved_file",
    "vault_sync",
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>());
  }
  // Whatever a test stored, moved or undid, the store it leaves keeps its rules.
  void TearDown() override {
    if (engine_) testing::expect_invariants(engine_->store());
  }

  Result<Json> call(std::string_view name, std::string_view args = "{}") {
    return engine_->call(name, Json::parse(args));
  }
  std::string error_of(std::string_view name, std::string_view args = "{}") {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name;
    return r ? std::string() : r.error().to_json_text();
  }
  std::optional<std::string> stored(std::string_view key) { return *store::setting(engine_->store(), key); }

  std::unique_ptr<Engine> engine_;
};

TEST_F(EngineTest, AuthStatusTellsTheIdentityRowEvenWhileLocked) {
  EXPECT_EQ(call("auth_status")->dump(), R"({"state":"signed_out"})");
  engine_->set_locked(true);
  for (std::string_view state : {"needs_setup", "linking", "ready"}) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(store::save_identity(engine_->store(), "me@example.com", 9007199254740993, "Work laptop", state));
    EXPECT_EQ(call("auth_status")->dump(),
              R"({"device_id":9007199254740993,"device_name":"Work laptop","email":"me@example.com","state":")" +
                  std::string(state) + "\"}");
  }
  ASSERT_TRUE(store::clear_identity(engine_->store()));
  EXPECT_EQ(call("auth_status")->dump(), R"({"state":"signed_out"})");
}

// A test host that changes one stand-in copies seams() first (moving the clock, say): the copy
// once dropped the DNS servers, the signature checker and the one-click guard, so a run that moved
// the clock no longer trusted its one-click endpoint.
TEST_F(EngineTest, SeamsCopyHoldsEveryStandIn) {
  Seams given;
  given.dns_servers = "127.0.0.1:5353";
  given.signature_program = "/opt/test/velmio-dkim";
  given.one_click.tls.extra_ca_pem = "-----BEGIN CERTIFICATE-----";
  given.one_click.is_private = [](const net::IpAddress&) { return false; };
  given.server_search_budget = std::chrono::milliseconds(4000);
  engine_->with_seams_for_testing(std::move(given));

  Seams copy = engine_->seams();
  copy.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000)); };
  engine_->with_seams_for_testing(std::move(copy));

  const Seams now = engine_->seams();
  EXPECT_EQ(now.dns_servers, "127.0.0.1:5353");
  EXPECT_EQ(now.signature_program, "/opt/test/velmio-dkim");
  EXPECT_EQ(now.one_click.tls.extra_ca_pem, "-----BEGIN CERTIFICATE-----");
  ASSERT_TRUE(now.one_click.is_private);
  EXPECT_FALSE(now.one_click.is_private(net::IpAddress::v4_of(10, 0, 0, 1)));
  EXPECT_EQ(now.server_search_budget, std::chrono::milliseconds(4000));
  EXPECT_EQ(engine_->unix_now(), 1'000'000);
}

// The first row of the table without a handler (a command not built yet), or none.
std::optional<std::string_view> unbuilt_row() {
  for (const CommandRow& row : command_table()) {
    if (row.handler == nullptr) return row.name;
  }
  return std::nullopt;
}

TEST_F(EngineTest, UnknownNamesAreRepeatedByteForByte) {
  // A row not built yet answers exactly as a name the table does not hold.
  std::vector<std::string_view> names{"App_settings", " app_settings", "app_settings ", "", "no_such_thing",
                                      "APP_LOCK_STATE"};
  if (const auto unbuilt = unbuilt_row()) names.push_back(*unbuilt);
  for (std::string_view name : names) {
    SCOPED_TRACE(std::string("[").append(name).append("]"));
    auto r = call(name, R"({"bad": [)" "1]}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "invalid");
    EXPECT_EQ(r.error().message(), "Unknown command: " + std::string(name));
  }
  // Malformed arguments of an unknown name still give the unknown-command answer.
  EXPECT_EQ(engine_->call("nope", Json(42)).error().message(), "Unknown command: nope");
}

TEST_F(EngineTest, CommandTableHoldsEveryNameOnceInOrder) {
  const auto table = command_table();
  std::vector<std::string_view> names;
  for (const CommandRow& row : table) names.push_back(row.name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "binary search needs byte order";
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "each name once";

  std::vector<std::string_view> expected(std::begin(kCommandNames), std::end(kCommandNames));
  EXPECT_EQ(expected.size(), 215u);
  expected.push_back("app_lock_set");
  expected.push_back("app_lock_state");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // Readable while locked: what the lock screen shows, and the lock commands.
  std::vector<std::string_view> open;
  for (const CommandRow& row : table) {
    if (row.has(kReadableWhileLocked)) open.push_back(row.name);
  }
  EXPECT_EQ(open, (std::vector<std::string_view>{"app_lock_set", "app_lock_state", "app_settings", "auth_status",
                                                 "list_accounts"}));

  const std::string_view unbuilt = unbuilt_row().value_or("app_lock_state");
  for (std::string_view name : {std::string_view("app_lock_state"), std::string_view("list_threads"),
                                std::string_view("zzz"), std::string_view(""), unbuilt}) {
    const CommandRow* row = find_command(table, name);
    ASSERT_EQ(row != nullptr, name == "app_lock_state" || name == "list_threads" || name == unbuilt) << name;
    if (row) {
      EXPECT_EQ(row->name, name);
    }
  }
}

TEST_F(EngineTest, RecordMisfitsNeverReachTheHandler) {
  for (std::string_view args : {R"({"key":"theme"})", R"({"key":"theme","value":1})", "null", R"(["theme"])",
                                R"({"key":"theme","value":null})"}) {
    SCOPED_TRACE(std::string(args));
    EXPECT_EQ(error_of("set_setting", args), R"({"code":"invalid","message":"Bad request."})");
  }
  EXPECT_FALSE(stored("theme"));
  // A row without a record takes any arguments.
  for (std::string_view args : {"null", "42", R"({"x":[1,2]})", "[]"}) EXPECT_TRUE(call("app_settings", args));
}

TEST_F(EngineTest, LockGate) {
  const std::string locked = R"({"code":"locked","message":"Velmio is locked. Unlock it with your password."})";
  const std::string refusal = R"({"code":"invalid","message":"Only your password can unlock Velmio."})";

  EXPECT_EQ(*call("app_lock_state"), Json::parse(R"({"locked":false})"));
  EXPECT_EQ(error_of("app_lock_set", R"({"locked":false})"), refusal) << "refused while unlocked too";
  EXPECT_FALSE(engine_->is_locked());
  EXPECT_EQ(error_of("app_lock_set", R"({"locked":"true"})"), R"({"code":"invalid","message":"Bad request."})");
  EXPECT_EQ(*call("app_lock_set", "[true]"), Json::parse(R"({"locked":true})"));
  EXPECT_TRUE(engine_->is_locked());
  EXPECT_EQ(*call("app_lock_set", R"({"locked":true})"), Json::parse(R"({"locked":true})"));
  EXPECT_EQ(*call("app_lock_state", "null"), Json::parse(R"({"locked":true})"));
  EXPECT_EQ(error_of("app_lock_set", R"({"locked":false})"), refusal);
  EXPECT_TRUE(engine_->is_locked());

  // The exempt commands pass the gate; a device without an identity row is signed out, whatever
  // the arguments.
  EXPECT_TRUE(call("app_settings"));
  EXPECT_EQ(*call("auth_status"), Json::parse(R"({"state":"signed_out"})"));
  EXPECT_EQ(*call("auth_status", "7"), Json::parse(R"({"state":"signed_out"})"));
  EXPECT_EQ(*call("list_accounts", "7"), Json::array()) << "runs normally, even with malformed arguments";
  // Everything else is kept out, malformed arguments and unknown names included.
  EXPECT_EQ(error_of("set_setting", R"({"key":"theme","value":"dark"})"), locked);
  EXPECT_EQ(error_of("set_setting", "7"), locked);
  EXPECT_EQ(error_of("no_such_thing"), locked);
  EXPECT_EQ(error_of("App_lock_state"), locked) << "a lock command in capitals is an ordinary name";
  EXPECT_FALSE(stored("theme"));

  engine_->set_locked(false);
  EXPECT_EQ(error_of("App_lock_state"), R"({"code":"invalid","message":"Unknown command: App_lock_state"})");
}

// The lock is the data folder's: a second engine on the folder (another program, velmio-call) is
// kept out as the app's pages are, from its very next call, and lets in again once the app
// unlocks. An engine without a folder of its own keeps its lock to itself.
TEST(SharedLock, EveryEngineOnTheFolderSeesTheLock) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmio-lock-" + crypto::random_hex(6));
  std::filesystem::create_directories(dir);
  auto engine_on = [&](const std::filesystem::path& folder) {
    Host host;
    host.data_dir = folder;
    return std::make_unique<Engine>(testing::open_store(), std::make_shared<testing::MemorySecretStore>(),
                                    std::move(host));
  };
  auto app = engine_on(dir);
  auto beside = engine_on(dir);
  auto elsewhere = engine_on(dir / "other");
  const std::string locked = R"({"code":"locked","message":"Velmio is locked. Unlock it with your password."})";
  auto error_of = [](Engine& e, std::string_view name) {
    auto r = e.call_text(name, "{}");
    return r ? std::string("(answered)") : r.error().to_json_text();
  };

  EXPECT_TRUE(beside->call_text("search_mail", R"({"text":"x"})")) << "unlocked";
  app->set_locked(true);
  EXPECT_TRUE(std::filesystem::exists(dir / engine::kLockFile));
  EXPECT_TRUE(beside->is_locked());
  EXPECT_EQ(error_of(*beside, "search_mail"), locked);
  EXPECT_EQ(*beside->call_text("app_lock_state", "{}"), Json::parse(R"({"locked":true})"));
  EXPECT_TRUE(beside->call_text("list_accounts", "{}"));
  EXPECT_FALSE(elsewhere->is_locked()) << "another folder is another lock";

  // Only the app lowers it; the other program can't.
  EXPECT_FALSE(beside->call_text("app_lock_set", R"({"locked":false})"));
  EXPECT_TRUE(app->is_locked());
  app->set_locked(false);
  EXPECT_FALSE(std::filesystem::exists(dir / engine::kLockFile));
  EXPECT_FALSE(beside->is_locked());
  EXPECT_TRUE(beside->call_text("search_mail", R"({"text":"x"})"));

  // Raised by the other program: the app is locked too.
  EXPECT_TRUE(beside->call_text("app_lock_set", R"({"locked":true})"));
  EXPECT_TRUE(app->is_locked());
  app->set_locked(false);

  // A folder where the file can't be made: the engine that locked is still locked.
  auto unwritable = engine_on(dir / "missing" / "folder");
  unwritable->set_locked(true);
  EXPECT_TRUE(unwritable->is_locked());
  std::filesystem::remove_all(dir);
}

std::atomic<int> g_inside{0};
std::atomic<int> g_most{0};

TEST_F(EngineTest, CallsRunAtTheSameTime) {
  static constexpr CommandRow kTable[] = {{"wait", [](Engine&, Json&&) -> Result<Json> {
                                             const int now = ++g_inside;
                                             int seen = g_most.load();
                                             while (now > seen && !g_most.compare_exchange_weak(seen, now)) {
                                             }
                                             std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                             --g_inside;
                                             return Json(true);
                                           }}};
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store) << store.error().message();
  Engine engine(std::move(*store), std::make_shared<testing::MemorySecretStore>(), Host{}, sync::Limits{},
                Seams{.commands = kTable});
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&] {
      if (engine.call("wait", Json()).value_or(Json(false)) == Json(true)) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 32);
  // Overlap, not a time: with no lock in the entry all 32 are inside the handler together.
  EXPECT_GT(g_most.load(), 16);
}

TEST_F(EngineTest, AllSettingsDefaults) {
  auto settings = call("app_settings");
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->size(), 73u);
  EXPECT_EQ(settings->dump(),
            R"({"after_action":"next","after_code_copy":"trash","ai_auto":"off","ai_best_drafts":"off",)"
            R"("ai_chat":"on","ai_draft_ahead":"off","ai_on_device":"on","ai_replies":"on","ai_rules":"on",)"
            R"("ai_search":"on","ai_service":"anthropic","ai_sort":"off","ai_spam":"off","ai_summaries":"on",)"
            R"("ai_translate":"on","ai_via":"key","alert_details":"on","alert_menu_bar":"on","alert_preview":"off",)"
            R"("alert_sound":"on","alert_tone":"Chime","alert_which":"all","alerts":"on","app_lock":"off",)"
            R"("ask_ai_apple":"off","auto_update":"on","conversations":"on","delete_effect":"sound",)"
            R"("delete_key":"trash","density":"comfortable","dock_badge":"on","download_paused":"off",)"
            R"("drafts_on_server":"on","font":"system","font_size":"14","keep_mail":"year","keyboard_keys":"on",)"
            R"("layout":"side","list_pictures":"on","mark_read":"now","mcp_attachments":"off","mcp_delete":"off",)"
            R"("mcp_delete_forever":"off","mcp_drafts":"off","mcp_drafts_shared":"off","mcp_on":"off",)"
            R"("mcp_organize":"off","mcp_send":"off","mcp_send_unasked":"off","mcp_spam_trash":"off",)"
            R"("mcp_suspicious":"off","open_at_login":"off","open_first":"all","open_tab":"all",)"
            R"("preview_lines":"1","quiet_end":"7","quiet_hours":"off","quiet_start":"22","quote":"on",)"
            R"("reading_size":"normal","remote_images":"always","reply_default":"reply","screener":"off",)"
            R"("search_meaning":"on","sender_pictures":"on","show_in_dock":"on","show_in_menu_bar":"on",)"
            R"("smart_tabs":"on","spam_mode":"trial","spell_check":"on","theme":"system","undo_send":"10",)"
            R"("update_channel":"stable"})");
  int follows = 0;
  for (const SettingDef& d : settings::all()) follows += d.follows ? 1 : 0;
  EXPECT_EQ(follows, 33);
}

TEST_F(EngineTest, EffectiveValues) {
  const Store& store = engine_->store();
  ASSERT_TRUE(store::set_setting(store, "font_size", "15"));
  ASSERT_TRUE(store::set_setting(store, "undo_send", "10"));
  ASSERT_TRUE(store::set_setting(store, "inbox_order", "3,1"));
  EXPECT_EQ(*store::effective_setting(engine_->store(), "font_size"), "14");
  EXPECT_EQ(*store::effective_setting(engine_->store(), "undo_send"), "10");
  EXPECT_EQ(*store::effective_setting(engine_->store(), "inbox_order"), "3,1")
      << "a key outside the table reads its row unchanged";
  EXPECT_EQ(*store::effective_setting(engine_->store(), "nothing_here"), "");
  ASSERT_TRUE(store::set_setting(store, "theme", "Dark"));
  EXPECT_EQ(*store::effective_setting(engine_->store(), "theme"), "system") << "values compare exactly";

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    std::string_view keep;
    std::int64_t back;
  };
  for (const Case& c : {Case{"quarter", 7'776'000}, Case{"year", 31'536'000}}) {
    ASSERT_TRUE(store::set_setting(store, "keep_mail", c.keep));
    const std::int64_t since = *store::keep_since(engine_->store());
    EXPECT_LE(std::abs((now - since) - c.back), 2) << c.keep;
  }
  ASSERT_TRUE(store::set_setting(store, "keep_mail", "all"));
  EXPECT_EQ(*store::keep_since(engine_->store()), 0);
}

TEST_F(EngineTest, SetSetting) {
  EXPECT_EQ(error_of("set_setting", R"({"key":"theme","value":"Dark"})"),
            R"({"code":"invalid","message":"Bad request."})");
  EXPECT_EQ(error_of("set_setting", R"({"key":"no_such_key","value":"on"})"),
            R"({"code":"invalid","message":"Bad request."})");
  EXPECT_FALSE(stored("theme"));

  // Not followed: stored, no change note.
  EXPECT_EQ(*call("set_setting", R"({"key":"theme","value":"dark"})"), Json::parse(R"({"saved":true})"));
  EXPECT_EQ(stored("theme"), "dark");
  EXPECT_FALSE(stored("settings_changed_at"));

  // Followed: stored, then the change is noted (the vault sync's answer is ignored).
  EXPECT_EQ(*call("set_setting", R"({"key":"quote","value":"off"})"), Json::parse(R"({"saved":true})"));
  EXPECT_EQ(stored("quote"), "off");
  ASSERT_TRUE(stored("settings_changed_at"));
  EXPECT_GT(std::stoll(*stored("settings_changed_at")), 1'700'000'000);
}

TEST_F(EngineTest, MenuBarAndDockGuard) {
  const std::string refusal = R"({"code":"invalid","message":"Velmio has to stay in the menu bar or the Dock."})";
  // Never stored: the other icon counts as "on".
  EXPECT_TRUE(call("set_setting", R"({"key":"show_in_dock","value":"off"})"));
  EXPECT_EQ(error_of("set_setting", R"({"key":"show_in_menu_bar","value":"off"})"), refusal);
  EXPECT_EQ(stored("show_in_menu_bar"), std::nullopt) << "nothing stored on refusal";
  EXPECT_TRUE(call("set_setting", R"({"key":"show_in_dock","value":"on"})"));
  // A stored value outside the allowed list counts as the default "on".
  ASSERT_TRUE(store::set_setting(engine_->store(), "show_in_dock", "maybe"));
  EXPECT_TRUE(call("set_setting", R"({"key":"show_in_menu_bar","value":"off"})"));
  EXPECT_EQ(error_of("set_setting", R"({"key":"show_in_dock","value":"off"})"), refusal);
}

TEST_F(EngineTest, SideEffectsRunEveryTime) {
  const Store& store = engine_->store();
  ASSERT_TRUE(store::save_avatar(store, "person:a@b.c", std::string("data:image/png;base64,AA==")));
  ASSERT_TRUE(call("set_setting", R"({"key":"sender_pictures","value":"off"})"));
  EXPECT_FALSE(*store::avatar(store, "person:a@b.c"));
  ASSERT_TRUE(store::save_avatar(store, "person:a@b.c", std::nullopt));
  ASSERT_TRUE(call("set_setting", R"({"key":"sender_pictures","value":"off"})")) << "already off";
  EXPECT_FALSE(*store::avatar(store, "person:a@b.c"));
  ASSERT_TRUE(store::save_avatar(store, "person:a@b.c", std::nullopt));
  ASSERT_TRUE(call("set_setting", R"({"key":"sender_pictures","value":"on"})"));
  EXPECT_TRUE(*store::avatar(store, "person:a@b.c")) << "turning on only stores";
}

TEST_F(EngineTest, SenderImagesAndOtherRows) {
  EXPECT_EQ(*call("set_sender_images", R"({"address":"  Ann@Example.COM ","allowed":true})"),
            Json::parse(R"({"allowed":true})"));
  EXPECT_EQ(stored("images:ann@example.com"), "on");
  EXPECT_TRUE(stored("settings_changed_at"));
  EXPECT_EQ(*call("image_senders"), Json::parse(R"(["ann@example.com"])"));
  EXPECT_EQ(*call("set_sender_images", R"({"address":"never@example.com","allowed":false})"),
            Json::parse(R"({"allowed":false})"));
  EXPECT_EQ(*call("mail_sign_in_cancel"), Json::parse(R"({"cancelled":true})"));

  // No hook installed: nothing can be shown, so the test notification is not reported as sent.
  EXPECT_EQ(error_of("alert_test"),
            R"({"code":"invalid","message":"Notifications aren't available yet: this version can't show them."})");
  std::vector<Alert> shown;
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store) << store.error().message();
  Engine alerting(std::move(*store), std::make_shared<testing::MemorySecretStore>(),
                  Host{.alert_sender = [&](const Alert& a) { shown.push_back(a); }});
  ASSERT_TRUE(store::set_setting(alerting.store(), "alert_sound", "off"));
  EXPECT_EQ(*alerting.call("alert_test", Json::object()), Json::parse(R"({"sent":true})"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (Alert{"Velmio", "", "Notifications are working.", std::nullopt, false}));
}

// The main road's store commands through the entry, on a small seeded store.
class EngineRowsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const Store& store = engine_->store();
    a1_ = testing::add_account(store, "one@example.com");
    a2_ = testing::add_account(store, "two@example.com");
    inbox1_ = testing::add_folder(store, a1_, "INBOX", "inbox");
    inbox2_ = testing::add_folder(store, a2_, "INBOX", "inbox");
    for (int i = 0; i < 3; ++i) {
      testing::MessageRow m;
      m.folder_id = inbox1_;
      m.uid = static_cast<std::uint32_t>(i + 1);
      m.rfc_id = std::string("m").append(std::to_string(i)).append("@example.com");
      m.thread_id = std::string("t").append(std::to_string(i));
      m.date = 1'700'000'000 + i;
      m.seen = true;
      testing::add_message(store, m);
    }
  }
  std::size_t rows(std::string_view args) {
    auto r = call("list_threads", args);
    EXPECT_TRUE(r) << args << ": " << (r ? "" : r.error().message());
    return r ? r->size() : 0;
  }
  std::int64_t a1_ = 0, a2_ = 0, inbox1_ = 0, inbox2_ = 0;
};

TEST_F(EngineRowsTest, ThreadListPaging) {
  const std::string f = std::to_string(inbox1_);
  EXPECT_EQ(rows(R"({"folder_id":)" + f + "}"), 3u);
  for (const char* args : {R"({"folder_id":999})", R"({"folder_id":999,"tab":"team_open"})"}) {
    EXPECT_EQ(error_of("list_threads", args), R"({"code":"not_found","message":"Not found: folder"})") << args;
  }
  EXPECT_EQ(rows(R"({"folder_id":)" + f + R"(,"limit":0})"), 1u);
  EXPECT_EQ(rows(R"({"folder_id":)" + f + R"(,"limit":-5})"), 1u);
  EXPECT_EQ(rows(R"({"folder_id":)" + f + R"(,"limit":100000})"), 3u);
  EXPECT_EQ(rows(R"({"folder_id":)" + f + R"(,"offset":-5})"), 3u);
  EXPECT_EQ(rows(R"({"folder_id":)" + f + R"(,"offset":2})"), 1u);
  EXPECT_EQ(rows("[false, null, " + f + "]"), 3u);
  // A team view fetches the first rows, filters them, then pages: outside a shared inbox no row has
  // team state, which "team_open" keeps and every other team view leaves out.
  EXPECT_EQ(rows(R"({"folder_id":)" + f + R"(,"tab":"team_open"})"), 3u);
  EXPECT_EQ(rows(R"({"folder_id":)" + f + R"(,"tab":"team_open","offset":1,"limit":1})"), 1u);
  EXPECT_EQ(rows(R"({"folder_id":)" + f + R"(,"tab":"team_mine"})"), 0u);
  auto first = call("list_threads", R"({"folder_id":)" + f + R"(,"limit":1})");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0]["thread_id"], "t2") << "newest first";
  EXPECT_FALSE((*first)[0].contains("team"));

  ASSERT_TRUE(call("set_setting", R"({"key":"conversations","value":"off"})"));
  auto single = call("list_threads", R"({"folder_id":)" + f + "}");
  ASSERT_TRUE(single);
  ASSERT_EQ(single->size(), 3u);
  EXPECT_TRUE((*single)[0]["thread_id"].get<std::string>().starts_with("msg:"));

  EXPECT_TRUE(call("list_all", R"({"role":"inbox","tab":"team_mine"})")) << "passed through as an inbox tab";
  EXPECT_EQ(call("list_all", R"({"role":"inbox"})")->size(), 3u);
  // The role is one of the folder roles' words; another word is a misfit, not an empty list.
  EXPECT_EQ(call("list_all", R"({"role":"junk"})")->size(), 0u);
  for (const char* bad : {R"({"role":"spam"})", R"({"role":"INBOX"})", R"({"role":1})"}) {
    EXPECT_EQ(error_of("list_all", bad), R"({"code":"invalid","message":"Bad request."})") << bad;
  }
}

// Each page asked for after the last row of the one before, as the row itself gave it, in both
// list commands and both modes; a cursor without its fields is a bad request.
TEST_F(EngineRowsTest, ThreadListCursor) {
  const std::string f = std::to_string(inbox1_);
  const auto walk = [&](const std::string& command, const std::string& base) {
    std::vector<std::string> seen;
    Json args = Json::parse(base);
    args["limit"] = 1;
    for (int page = 0; page < 5; ++page) {
      auto r = call(command, args.dump());
      EXPECT_TRUE(r) << args.dump();
      if (!r || r->empty()) break;
      const Json& last = r->back();
      seen.push_back(last["thread_id"].get<std::string>());
      args["after"] = Json{{"pinned", last["pinned"]}, {"sort_date", last["sort_date"]},
                           {"account_id", last["account_id"]}, {"folder_id", last["folder_id"]},
                           {"thread_id", last["thread_id"]}};
    }
    return seen;
  };
  for (const char* mode : {"on", "off"}) {
    SCOPED_TRACE(std::string("conversations ") + mode);
    ASSERT_TRUE(call("set_setting", std::string(R"({"key":"conversations","value":")") + mode + "\"}"));
    auto whole = call("list_threads", R"({"folder_id":)" + f + "}");
    ASSERT_TRUE(whole);
    std::vector<std::string> want;
    for (const auto& row : *whole) want.push_back(row["thread_id"].get<std::string>());
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(walk("list_threads", R"({"folder_id":)" + f + "}"), want);
    EXPECT_EQ(walk("list_all", R"({"role":"inbox"})"), want);
  }
  EXPECT_EQ(error_of("list_all", R"({"role":"inbox","after":{"thread_id":"t1"}})"),
            R"({"code":"invalid","message":"Bad request."})");
}

TEST_F(EngineRowsTest, TabCounts) {
  const Json zero = Json::parse(
      R"({"general":0,"good_to_know":0,"needs_you":0,"newsletters":0,"promotions":0,"rest":0})");
  EXPECT_EQ(*call("tab_counts", R"({"folder_id":)" + std::to_string(inbox2_) + "}"), zero) << "an empty inbox";
  EXPECT_EQ(*call("tab_counts", R"({"folder_id":999})"), Json::object()) << "not an inbox";
  testing::MessageRow m;
  m.folder_id = inbox2_;
  m.rfc_id = "x@example.com";
  m.thread_id = "u1";
  testing::add_message(engine_->store(), m);
  m.folder_id = inbox1_;
  m.uid = 9;
  m.rfc_id = "y@example.com";
  m.thread_id = "u2";
  testing::add_message(engine_->store(), m);
  auto both = call("tab_counts", "{}");
  auto one = call("tab_counts", R"({"folder_id":)" + std::to_string(inbox1_) + "}");
  auto two = call("tab_counts", R"({"folder_id":)" + std::to_string(inbox2_) + "}");
  ASSERT_TRUE(both && one && two);
  EXPECT_EQ(both->size(), 6u);
  std::int64_t total = 0;
  for (auto it = both->begin(); it != both->end(); ++it) {
    SCOPED_TRACE(it.key());
    EXPECT_EQ(it.value().get<std::int64_t>(), (*one)[it.key()].get<std::int64_t>() + (*two)[it.key()].get<std::int64_t>())
        << "the same tab's counts of the two inboxes are added";
    total += it.value().get<std::int64_t>();
  }
  EXPECT_GT(total, 0);
  // An account that opted out of the unified inbox is left out when no folder is named.
  testing::sql(engine_->store(), "UPDATE accounts SET prefs_json = '{\"in_all_inbox\":false}' WHERE id = ?1", a2_);
  EXPECT_EQ(*call("tab_counts", "{}"), *one);
}

// A conversation's answer carries its bodies up to the size the reader draws whole; a larger one
// is left out as if it were not stored, and nothing else of the answer changes.
TEST_F(EngineRowsTest, AConversationLeavesOutABodyTooLargeToDraw) {
  const Store& store = engine_->store();
  constexpr std::size_t kMost = mailbox::cmd::kThreadBodyBytes;
  struct Case {
    std::string text, html;
    bool kept;
  };
  const std::vector<Case> cases{
      {"short", "<p>short</p>", true},
      {std::string(kMost / 2, 't'), std::string(kMost - kMost / 2, 'h'), true},  // exactly the most
      {std::string(kMost / 2, 't'), std::string(kMost - kMost / 2 + 1, 'h'), false},
      {std::string(kMost + 1, 't'), "", false},
  };
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    testing::MessageRow m;
    m.folder_id = inbox1_;
    m.uid = static_cast<std::uint32_t>(100 + i);
    m.rfc_id = "big" + std::to_string(i) + "@example.com";
    m.thread_id = "big";
    m.date = 1'700'000'100 + static_cast<std::int64_t>(i);
    ids.push_back(testing::add_message(store, m));
    const Body body{cases[i].text, cases[i].html.empty() ? std::nullopt : std::optional(cases[i].html),
                    {AttachmentInfo{"a.pdf", "application/pdf", 3, 0, false}}, std::nullopt};
    ASSERT_TRUE(store::save_body(store, ids.back(), body, BodyDerived{}));
  }
  const std::string args = R"({"account_id":)" + std::to_string(a1_) + R"(,"thread_id":"big"})";
  auto answer = call("get_thread", args);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_EQ(answer->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Json& body = (*answer)[i].at("body");
    EXPECT_EQ(body.is_null(), !cases[i].kept);
    if (cases[i].kept) {
      EXPECT_EQ(body.at("text").get<std::string>().size(), cases[i].text.size());
    }
  }
  // The answer is the one for the same conversation with those bodies not stored.
  testing::sql(store, "DELETE FROM bodies WHERE message_id IN (?1, ?2)", ids[2], ids[3]);
  EXPECT_EQ(*call("get_thread", args), *answer);
}

TEST_F(EngineRowsTest, OtherStoreRows) {
  EXPECT_TRUE(call("thread_summary", R"({"account_id":)" + std::to_string(a1_) + R"(,"thread_id":"none"})")->is_null());
  auto summary = call("thread_summary", R"({"account_id":)" + std::to_string(a1_) + R"(,"thread_id":"t1","folder_id":1})");
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["thread_id"], "t1");
  EXPECT_EQ(call("get_thread", R"({"account_id":)" + std::to_string(a1_) + R"(,"thread_id":"t1"})")->size(), 1u);
  // The seeded mail comes from one correspondent; the other account has none.
  const auto suggested = [&](std::int64_t account, const std::string& query) {
    auto found = call("contacts", R"({"account_id":)" + std::to_string(account) + R"(,"query":")" + query + R"("})");
    EXPECT_TRUE(found) << (found ? "" : found.error().message());
    return found ? *found : Json();
  };
  EXPECT_EQ(suggested(a1_, "a"), Json::parse(R"([{"name":"Ann","address":"ann@example.com"}])"));
  EXPECT_EQ(suggested(a1_, "EXAMPLE"), Json::parse(R"([{"name":"Ann","address":"ann@example.com"}])"));
  EXPECT_EQ(suggested(a1_, "zed"), Json::array());
  EXPECT_EQ(suggested(a2_, "a"), Json::array());
  EXPECT_EQ(error_of("contacts", R"({"account_id":1,"query":null})"), R"({"code":"invalid","message":"Bad request."})");
  EXPECT_EQ(error_of("draft_get", R"({"id":5})"), R"({"code":"not_found","message":"Not found: draft"})");
  EXPECT_EQ(*call("draft_list"), Json::array());
  EXPECT_EQ(call("list_folders", R"({"account_id":)" + std::to_string(a1_) + "}")->size(), 1u);

  auto health = call("mail_health");
  ASSERT_TRUE(health);
  EXPECT_TRUE((*health)["bytes"].is_number_integer());
  EXPECT_EQ((*health)["inboxes"].size(), 2u);

  auto order = call("reorder_accounts", R"({"account_ids":[)" + std::to_string(a2_) + R"(,77]})");
  ASSERT_TRUE(order);
  EXPECT_EQ((*order)[0]["id"], a2_);
  EXPECT_EQ(stored("inbox_order"), std::to_string(a2_) + ",77");
  EXPECT_EQ(call("reorder_accounts", R"({"account_ids":[]})")->at(0)["id"], a1_);
  EXPECT_EQ(stored("inbox_order"), "");

  EXPECT_EQ(*call("clear_saved_mail"), Json::parse(R"({"cleared":true})"));
  EXPECT_EQ(rows(R"({"folder_id":)" + std::to_string(inbox1_) + "}"), 0u);
}

TEST_F(EngineRowsTest, PrivacyFigures) {
  const auto fresh = Json::parse(R"({"images_held":0,"trackers":[]})");
  for (const char* args : {"null", "{}", "[]", R"({"extra":1})"}) EXPECT_EQ(*call("privacy_stats", args), fresh) << args;

  // Counted once per message, in order of counts then names, at most 50 companies.
  const auto note = [&](std::int64_t id, const Json& companies) {
    auto r = call("note_trackers", Json{{"message_id", id}, {"companies", companies}}.dump());
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    EXPECT_EQ(r ? *r : Json(), Json::parse(R"({"noted":true})"));
  };
  Json many = Json::array({"Zeta", "Alpha"});
  for (int i = 0; i < 53; ++i) many.push_back(std::string(i < 10 ? "C0" : "C").append(std::to_string(i)));
  note(1, many);
  note(2, {"Zeta"});
  note(3, {"Zeta", "Alpha", "Zeta"});
  note(1, {"Zeta"});     // reported again: not counted
  note(9999, {"Zeta"});  // not stored: nothing recorded
  note(2, Json::array());
  for (std::int64_t id : {1, 1, 2, 9999}) EXPECT_EQ(*call("note_images_held", Json{{"message_id", id}}.dump()), Json::parse(R"({"noted":true})"));

  auto figures = call("privacy_stats");
  ASSERT_TRUE(figures);
  EXPECT_EQ((*figures)["images_held"], 2);
  const Json& trackers = (*figures)["trackers"];
  ASSERT_EQ(trackers.size(), 50u);
  EXPECT_EQ(trackers[0], Json::parse(R"({"company":"Zeta","seen":3})"));
  EXPECT_EQ(trackers[1], Json::parse(R"({"company":"Alpha","seen":2})"));
  EXPECT_EQ(trackers[2], Json::parse(R"({"company":"C00","seen":1})"));
  EXPECT_EQ(trackers[49], Json::parse(R"({"company":"C47","seen":1})"));

  for (const char* bad : {R"({"message_id":1})", R"({"message_id":1,"companies":["A",2]})"}) {
    EXPECT_EQ(error_of("note_trackers", bad), R"({"code":"invalid","message":"Bad request."})") << bad;
  }
}

TEST(TimingLine, Form) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    std::string_view text;
  };
  const Case cases[] = {{nanoseconds(0), "0ns"},         {nanoseconds(999), "999ns"},
                        {nanoseconds(1'500), "2\xC2\xB5s"}, {microseconds(999), "999\xC2\xB5s"},
                        {milliseconds(1), "1ms"},        {milliseconds(400), "400ms"},
                        {milliseconds(1'499), "1s"},     {seconds(75), "75s"}};
  for (const Case& c : cases) EXPECT_EQ(engine::short_duration(c.d), c.text);
  EXPECT_EQ(engine::timing_line(seconds(12), "list_threads", microseconds(3), milliseconds(450)),
            "[    12s since launch] list_threads: waited 3\xC2\xB5s, ran 450ms\n");
  EXPECT_EQ(engine::timing_line(microseconds(125), "x", nanoseconds(0), nanoseconds(1)),
            "[  125\xC2\xB5s since launch] x: waited 0ns, ran 1ns\n");
  unsetenv("VELMIO_TIMING");
  EXPECT_FALSE(engine::wants_timing_line(milliseconds(399)));
  EXPECT_TRUE(engine::wants_timing_line(milliseconds(400)));
  setenv("VELMIO_TIMING", "", 1);
  EXPECT_TRUE(engine::wants_timing_line(nanoseconds(1)));
  unsetenv("VELMIO_TIMING");
}

}  // namespace
}  // namespace velmio
