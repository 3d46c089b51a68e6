#include "shell/shell_commands.h"

#include <malloc.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_state.h"
#include "shell/banners.h"
#include "shell/bridge.h"
#include "shell/idle_worker.h"
#include "shell/input.h"
#include "shell/lock.h"
#include "shell/login_item.h"
#include "shell/theme.h"
#include "shell/windows.h"

namespace velmio::shell {

namespace {

void copy_get(GtkClipboard*, GtkSelectionData* data, guint, gpointer text) {
  gtk_selection_data_set_text(data, static_cast<const char*>(text), -1);
}
void copy_clear(GtkClipboard*, gpointer text) { g_free(text); }

// One print: its answer, given once, and whether the operation still holds our reference (from
// the dialog's "print" until the print finished or failed).
struct PrintJob {
  ShellWindow* w;
  Reply reply;
  bool held = false;
};

void print_ended(WebKitPrintOperation* op, PrintJob* job) {
  if (job->reply) {
    job->reply->ok(nullptr);
    job->reply.reset();
  }
  if (job->held) {
    job->held = false;
    g_object_unref(op);  // may free the job with the operation
  }
}

// The main page's first list was answered: the panel's page follows a second later, once the
// rows are drawn.
void panel_after_first_list() {
  static bool asked = false;
  if (std::exchange(asked, true)) return;
  g_timeout_add(1000, [](gpointer) -> gboolean {
    if (g_app != nullptr) load_panel_page(*g_app);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace

Checked<void> cmd_call(ShellWindow& w, const Json& args, const Reply& reply) {
  auto cmd = text_arg(args, "call", "cmd");
  if (!cmd) return refusal(cmd.error());
  const auto it = args.find("args");
  Json engine_args = it == args.end() ? Json(nullptr) : *it;
  if (w.app->engine == nullptr) {
    // The store is still opening: the call runs once it is open.
    w.app->waiting_for_store.push_back([&w, args, reply]() { (void)cmd_call(w, args, reply); });
    return {};
  }
  // The main page's first calls, for the start-up steps: when each was asked and answered, and
  // where the time between went (the core's wait and run, writing the answer, the wait for the
  // main thread, handing it to the page).
  // The first 40 of each command are marked (the start's, and a benchmark's run of one command).
  static int marked = 0;
  static std::map<std::string, int, std::less<>> marked_of;
  std::string step;
  if (startup_marks_wanted() && &w == w.app->main && marked_of[*cmd]++ < 40) {
    // The name only: arguments can hold passwords and mail.
    step = "call " + *cmd + " " + std::to_string(++marked);
    startup_mark(step + " asked");
  }
  using Clock = std::chrono::steady_clock;
  const auto asked = Clock::now();
  const bool first_list = &w == w.app->main && !w.app->panel_page_asked && (*cmd == "list_all" || *cmd == "list_threads");
  // The worker hands its reference to the main thread: the reply and its JS context are let go
  // there, never on the worker.
  // The answer is written out here, on the worker: a body of megabytes written on the main thread
  // held every click for seconds.
  // Long texts (a message body) are held back and fetched by the page in chunks (take_large_texts),
  // marked in the JSON by the page's token, which no answer can hold as a key; the envelope then
  // says which held texts are its own ("parts": {"id", "chunks": [count of each text]}).
  w.app->engine->call(std::move(*cmd), std::move(engine_args), [reply, step = std::move(step), asked, first_list,
                                                                 marker = w.app->token, window = &w](Result<Json> answer) mutable {
    static std::atomic<std::uint64_t> next_id{1};
    const auto answered = Clock::now();
    note_work_done();
    HeldTexts held;
    held.window = window;
    Json wrapped = answer ? Json{{"ok", std::move(*answer)}} : Json{{"err", Json::parse(answer.error().to_json_text())}};
    take_large_texts(wrapped, marker, held.texts);
    const std::uint64_t id = held.texts.empty() ? 0 : next_id++;
    if (id != 0) {
      Json counts = Json::array();
      for (const auto& text : held.texts) {
        held.ends.push_back(chunk_ends(text));
        counts.push_back(held.ends.back().size());
        held.chunks_left += held.ends.back().size();
      }
      wrapped["parts"] = Json{{"id", id}, {"chunks", std::move(counts)}};
    }
    std::string envelope = dump_json(wrapped);
    const auto written = Clock::now();
    on_main_thread([reply = std::move(reply), envelope = std::move(envelope), held = std::move(held), id,
                    step = std::move(step), asked, answered, written, first_list]() mutable {
      const auto picked = Clock::now();
      std::size_t bytes = envelope.size();
      for (const auto& text : held.texts) bytes += text.size();
      // Held before the envelope goes: the page asks for the chunks as soon as it has it.
      if (id != 0 && g_app != nullptr) g_app->held_texts.emplace(id, std::move(held));
      reply->send_text(envelope);
      if (first_list) panel_after_first_list();
      if (step.empty()) return;
      const auto ms = [](Clock::duration d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0);
      };
      startup_mark(step + " answered (core " + ms(answered - asked) + " ms, written " + ms(written - answered) +
                   " ms, " + std::to_string(bytes) + " bytes, main thread after " + ms(picked - written) +
                   " ms, handed over in " + ms(Clock::now() - picked) + " ms)");
    });
  });
  return {};
}

Checked<void> cmd_open_link(ShellWindow&, const Json& args, const Reply& reply) {
  auto url = text_arg(args, "open_link", "url");
  if (!url) return refusal(url.error());
  open_link_outside(*url);
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_copy_text(ShellWindow&, const Json& args, const Reply& reply) {
  auto text = text_arg(args, "copy_text", "text");
  if (!text) return refusal(text.error());
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gchar* copy = g_strdup(text->c_str());
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n), copy_get, copy_clear, copy);
  if (!taken) g_free(copy);
  gtk_target_table_free(targets, n);
  gtk_target_list_unref(list);
  reply->ok(taken == TRUE);
  return {};
}

Checked<void> cmd_print_page(ShellWindow& w, const Json&, const Reply& reply) {
  // The dialog runs its own loop: start it outside the message's delivery.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* job = static_cast<PrintJob*>(data);
        WebKitPrintOperation* op = webkit_print_operation_new(job->w->view);
        g_object_set_data_full(G_OBJECT(op), "velmio-print", job, [](gpointer p) { delete static_cast<PrintJob*>(p); });
        g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer j) {
                           print_ended(o, static_cast<PrintJob*>(j));
                         }),
                         job);
        g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation* o, GError*, gpointer j) {
                           print_ended(o, static_cast<PrintJob*>(j));
                         }),
                         job);
        const auto response = webkit_print_operation_run_dialog(op, job->w->window);
        if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT && job->reply) {
          job->held = true;  // released when the print finishes or fails
        } else {
          if (job->reply) job->reply->ok(nullptr);  // cancelled
          job->reply.reset();
          g_object_unref(op);
        }
        return G_SOURCE_REMOVE;
      },
      new PrintJob{&w, reply});
  return {};
}

Checked<void> cmd_app_version(ShellWindow&, const Json&, const Reply& reply) {
  reply->ok(VELMIO_VERSION);
  return {};
}

Checked<void> cmd_show_main_window(ShellWindow& w, const Json&, const Reply& reply) {
  show_main_window(*w.app);
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_hide_this_window(ShellWindow& w, const Json&, const Reply& reply) {
  gtk_widget_hide(GTK_WIDGET(w.window));
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_set_window_theme(ShellWindow& w, const Json& args, const Reply& reply) {
  auto theme = text_arg(args, "set_window_theme", "theme");
  if (!theme) return refusal(theme.error());
  // GTK's dark preference is one setting for the process: every window takes the last one sent.
  w.app->theme = std::move(*theme);
  apply_theme(*w.app);
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_set_dock_badge(ShellWindow& w, const Json& args, const Reply& reply) {
  const auto count = integer_arg(args, "set_dock_badge", "count");
  if (!count) return refusal(count.error());
  if (w.app->tray) w.app->tray->set_count(*count);
  reply->ok(nullptr);
  return {};
}

// The taskbar entry stands for the dock icon: off keeps the main window out of the taskbar.
Checked<void> cmd_set_dock_icon(ShellWindow& w, const Json& args, const Reply& reply) {
  const auto on = bool_arg(args, "set_dock_icon", "on");
  if (!on) return refusal(on.error());
  if (w.app->main != nullptr) gtk_window_set_skip_taskbar_hint(w.app->main->window, *on ? FALSE : TRUE);
  show_main_window(*w.app);
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_set_menu_bar_icon(ShellWindow& w, const Json& args, const Reply& reply) {
  const auto on = bool_arg(args, "set_menu_bar_icon", "on");
  if (!on) return refusal(on.error());
  if (w.app->tray) w.app->tray->set_visible(*on);
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_set_open_at_login(ShellWindow&, const Json& args, const Reply& reply) {
  const auto on = bool_arg(args, "set_open_at_login", "on");
  if (!on) return refusal(on.error());
  login_item::set_open_at_login(*on);
  reply->ok(nullptr);
  return {};
}

// The page's drag regions ask for this on a press; the move starts from that press.
Checked<void> cmd_start_dragging(ShellWindow& w, const Json&, const Reply& reply) {
  drag_from_the_press(w.window, w.view);
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_clicked_banner(ShellWindow&, const Json&, const Reply& reply) {
  const auto target = banners::take_clicked();
  reply->ok(target ? Json::array({target->account_id, target->thread_id}) : Json(nullptr));
  return {};
}

Checked<void> cmd_preview_alert_tone(ShellWindow& w, const Json& args, const Reply& reply) {
  const auto tone = text_arg(args, "preview_alert_tone", "tone");
  if (!tone) return refusal(tone.error());
  // Our own tones are played from their file in the data folder, written there when missing.
  if (w.app->engine != nullptr) banners::preview(*tone, w.app->engine->data_dir());
  reply->ok(nullptr);
  return {};
}

// The page's self-test reports: only their arguments are checked.
Checked<void> cmd_selftest_share(ShellWindow&, const Json& args, const Reply& reply) {
  if (auto name = check_arg(args, "selftest_share", "name", ArgType::Text); !name) return refusal(name.error());
  if (auto value = check_arg(args, "selftest_share", "value", ArgType::Text, /*optional=*/true); !value) {
    return refusal(value.error());
  }
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_selftest_report(ShellWindow&, const Json& args, const Reply& reply) {
  if (auto report = check_arg(args, "selftest_report", "report", ArgType::Text); !report) {
    return refusal(report.error());
  }
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_selftest_click_banner(ShellWindow&, const Json& args, const Reply& reply) {
  if (auto account = check_arg(args, "selftest_click_banner", "accountId", ArgType::Integer); !account) {
    return refusal(account.error());
  }
  if (auto thread = check_arg(args, "selftest_click_banner", "threadId", ArgType::Text); !thread) {
    return refusal(thread.error());
  }
  reply->ok(nullptr);
  return {};
}

// Both ask for the login password; only an unlock clears the lock when the answer is yes.
Checked<void> ask_login_password(const char* command, bool unlock, const Json& args, const Reply& reply) {
  auto reason = text_arg(args, command, "reason");
  if (!reason) return refusal(reason.error());
  lock::prove_its_me(std::move(*reason), [reply, unlock](Checked<bool> answer) {
    if (!answer) {
      reply->refuse(answer.error());
      return;
    }
    if (unlock && *answer) lock::unlocked();
    reply->ok(*answer);
  });
  return {};
}

Checked<void> cmd_unlock_app(ShellWindow&, const Json& args, const Reply& reply) {
  return ask_login_password("unlock_app", true, args, reply);
}

Checked<void> cmd_prove_its_me(ShellWindow&, const Json& args, const Reply& reply) {
  return ask_login_password("prove_its_me", false, args, reply);
}

// Test builds: an alert's text beside the tray icon, and the clock that ends it moved by hand.
Checked<void> cmd_test_menu_bar_alert(ShellWindow& w, const Json& args, const Reply& reply) {
  const auto text = text_arg(args, "__test_menu_bar_alert", "text");
  if (!text) return refusal(text.error());
  if (w.app->tray) w.app->tray->show_text(*text);
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_test_advance_clock(ShellWindow& w, const Json& args, const Reply& reply) {
  const auto ms = integer_arg(args, "__test_advance_clock", "ms");
  if (!ms) return refusal(ms.error());
  if (w.app->manual_timers != nullptr) w.app->manual_timers->advance(std::chrono::milliseconds(*ms));
  banners::advance_test_clock(*ms);
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_test_tones(ShellWindow&, const Json&, const Reply& reply) {
  reply->ok(banners::test_tones());
  return {};
}

Checked<void> cmd_test_advance_lock_clock(ShellWindow&, const Json& args, const Reply& reply) {
  const auto wall = integer_arg(args, "__test_advance_lock_clock", "wallMs");
  if (!wall) return refusal(wall.error());
  const auto monotonic = integer_arg(args, "__test_advance_lock_clock", "monotonicMs");
  if (!monotonic) return refusal(monotonic.error());
  lock::advance_test_clocks(std::chrono::milliseconds(*wall), std::chrono::milliseconds(*monotonic));
  reply->ok(nullptr);
  return {};
}

Checked<void> cmd_test_idle_readings(ShellWindow&, const Json&, const Reply& reply) {
  const auto idle = idle::x_idle_seconds();
  reply->ok(Json{{"idle_seconds", idle ? Json(*idle) : Json(nullptr)}, {"on_power", idle::upower_on_power()}});
  return {};
}

Checked<void> cmd_test_memory(ShellWindow&, const Json&, const Reply& reply) {
  const struct mallinfo2 m = mallinfo2();
  sqlite3_int64 used = 0;
  sqlite3_int64 largest = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &largest, 0);
  reply->ok(Json{{"malloc", {{"arena", m.arena}, {"mmapped", m.hblkhd}, {"in_use", m.uordblks}, {"free", m.fordblks},
                             {"releasable", m.keepcost}}},
                 {"sqlite", {{"used", used}, {"largest", largest}}}});
  return {};
}

}  // namespace velmio::shell
