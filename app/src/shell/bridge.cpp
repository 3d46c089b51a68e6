// The shell's command table. Rows are sorted by name (the build checks it), so a command is found
// by binary search; rows marked test_only answer in test builds only.
#include "shell/bridge.h"

#include <cassert>

#include "shell/app_state.h"
#include "shell/our_page.h"
#include "shell/shell_commands.h"
#include "shell/updates.h"

namespace velmio::shell {

namespace {

constexpr ShellCommandRow kShellCommands[] = {
    {"__test_advance_clock", cmd_test_advance_clock, true},
    {"__test_advance_lock_clock", cmd_test_advance_lock_clock, true},
    {"__test_idle_readings", cmd_test_idle_readings, true},
    {"__test_memory", cmd_test_memory, true},
    {"__test_menu_bar_alert", cmd_test_menu_bar_alert, true},
    {"__test_tones", cmd_test_tones, true},
    {"app_version", cmd_app_version},
    {"call", cmd_call},
    {"clicked_banner", cmd_clicked_banner},
    {"copy_text", cmd_copy_text},
    {"hide_this_window", cmd_hide_this_window},
    {"open_link", cmd_open_link},
    {"preview_alert_tone", cmd_preview_alert_tone},
    {"print_page", cmd_print_page},
    {"prove_its_me", cmd_prove_its_me},
    {"selftest_click_banner", cmd_selftest_click_banner},
    {"selftest_report", cmd_selftest_report},
    {"selftest_share", cmd_selftest_share},
    {"set_dock_badge", cmd_set_dock_badge},
    {"set_dock_icon", cmd_set_dock_icon},
    {"set_menu_bar_icon", cmd_set_menu_bar_icon},
    {"set_open_at_login", cmd_set_open_at_login},
    {"set_window_theme", cmd_set_window_theme},
    {"show_main_window", cmd_show_main_window},
    {"start_dragging", cmd_start_dragging},
    {"unlock_app", cmd_unlock_app},
    {"update_check", cmd_update_check},
    {"update_forget", cmd_update_forget},
    {"update_install", cmd_update_install},
};
static_assert(sorted_and_unique(kShellCommands), "shell command rows must be sorted by name, each name once");

}  // namespace

std::span<const ShellCommandRow> shell_command_table() { return kShellCommands; }

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  // make_reply brings the last reference here; a reply made otherwise must still die here.
  assert(is_main_thread() && "a page's reply is let go on the main thread only");
  if (reply_ != nullptr) send(Json{{"err", "No answer."}});
  g_object_unref(context_);
}

Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  return Reply(new PendingReply(reply, context), [](PendingReply* p) {
    if (is_main_thread()) {
      delete p;
    } else {
      on_main_thread([p]() { delete p; });
    }
  });
}

void PendingReply::send(const Json& envelope) { send_text(dump_json(envelope)); }

void PendingReply::send_text(const std::string& envelope) {
  if (reply_ == nullptr) return;
  // An answer handed over from a worker goes through on_main_thread; one made there would touch
  // JavaScriptCore beside the main thread.
  if (!is_main_thread()) {
    assert(false && "a page's reply is answered on the main thread only");
    return;
  }
  JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

void PendingReply::send_chunk(std::string_view bytes) {
  if (reply_ == nullptr) return;
  if (!is_main_thread()) {
    assert(false && "a page's reply is answered on the main thread only");
    return;
  }
  GBytes* data = g_bytes_new_static(bytes.data(), bytes.size());  // copied into the string at once
  JSCValue* text = jsc_value_new_string_from_bytes(context_, data);
  g_bytes_unref(data);
  GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
  g_ptr_array_add(items, text);
  JSCValue* value = jsc_value_new_array_from_garray(context_, items);
  g_ptr_array_unref(items);
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

namespace {

// A chunk of a held text for the window that asked for the answer; the texts go once every chunk
// was fetched.
void answer_part(ShellWindow& w, const PartMessage& ask, const Reply& reply) {
  auto& held = w.app->held_texts;
  const auto it = held.find(ask.id);
  if (it == held.end() || it->second.window != &w || ask.part >= it->second.texts.size() ||
      ask.chunk >= it->second.ends[ask.part].size()) {
    reply->refuse("No answer.");
    return;
  }
  HeldTexts& h = it->second;
  const auto& ends = h.ends[ask.part];
  const std::size_t from = ask.chunk == 0 ? 0 : ends[ask.chunk - 1];
  reply->send_chunk(std::string_view(h.texts[ask.part]).substr(from, ends[ask.chunk] - from));
  if (--h.chunks_left == 0) held.erase(it);
}

}  // namespace

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply, gpointer data) {
  auto& w = *static_cast<ShellWindow*>(data);
  auto reply = make_reply(raw_reply, jsc_value_get_context(value));
  // Only the top frame of an app page: its URI is the view's, and only its user script knows the
  // token (child frames get no user script).
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri == nullptr || !our_page(uri, w.app->dev())) {
    reply->refuse(kRefused);
    return TRUE;
  }
  gchar* text = jsc_value_to_json(value, 0);
  const Json message = Json::parse(text != nullptr ? text : "", nullptr, /*allow_exceptions=*/false);
  g_free(text);
  const auto read = read_message(message, w.app->token);
  if (!read) {
    reply->refuse(read.error());
    return TRUE;
  }
  if (const auto* emit = std::get_if<EmitMessage>(&*read)) {
    for (auto& target : w.app->windows) {
      if (target->label != emit->label) continue;
      // A panel whose page was never loaded has no work to finish before a restart: the answer
      // its page would give comes at once (the main page waits for it).
      if (target.get() == w.app->panel && !w.app->panel_page_asked && emit->event == "before-restart") {
        deliver(w, "ready-to-restart", Json{{"asked", emit->payload}, {"finished", "done"}});
        continue;
      }
      deliver(*target, emit->event, emit->payload);
    }
    reply->ok(nullptr);
    return TRUE;
  }
  if (const auto* part = std::get_if<PartMessage>(&*read)) {
    answer_part(w, *part, reply);
    return TRUE;
  }
  const auto& invoke = std::get<InvokeMessage>(*read);
  const auto row = command_for(shell_command_table(), invoke, w.app->launch.kind == Kind::Test);
  if (!row) {
    reply->refuse(row.error());
    return TRUE;
  }
  if (auto ran = (*row)->handler(w, invoke.args, reply); !ran) reply->refuse(ran.error());
  return TRUE;
}

}  // namespace velmio::shell
