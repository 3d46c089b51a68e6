#include "shell/lock_dialog.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "shell/app_state.h"
#include "shell/lock.h"

namespace velmio::shell::lock {

struct PasswordDialog::State {
  std::string reason;  // cleaned

  // Main thread only.
  GtkWidget* dialog = nullptr;
  GtkWidget* messages = nullptr;
  GtkWidget* problem = nullptr;
  GtkWidget* prompt = nullptr;
  GtkWidget* entry = nullptr;
  std::string told;  // the stack's messages so far, one a line
  bool closed = false;  // the check ended: nothing more is shown

  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex: the open prompt's buffer, and how it ended.
  Secret* into = nullptr;
  bool answered = false;
  bool cancelled = false;
};

namespace {

using State = PasswordDialog::State;

// Empties the entry; GTK's entry buffer overwrites the text it lets go.
void empty_entry(State& s) {
  if (s.entry != nullptr) gtk_editable_delete_text(GTK_EDITABLE(s.entry), 0, -1);
}

void waiting_for_input(State& s, bool waiting) {
  gtk_widget_set_sensitive(s.entry, waiting ? TRUE : FALSE);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(s.dialog), GTK_RESPONSE_OK, waiting ? TRUE : FALSE);
}

void close_dialog(State& s) {
  if (s.dialog == nullptr) return;
  empty_entry(s);
  GtkWidget* dialog = s.dialog;
  s.dialog = s.messages = s.problem = s.prompt = s.entry = nullptr;
  gtk_widget_destroy(dialog);
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto& s = *static_cast<State*>(data);
  if (response == GTK_RESPONSE_OK) {
    {
      std::lock_guard hold(s.mutex);
      if (s.into == nullptr || s.answered) return;
      // Longer than any password: the buffer stays empty and the stack says no.
      (void)s.into->assign(gtk_entry_get_text(GTK_ENTRY(s.entry)));
      s.answered = true;
    }
    empty_entry(s);
    waiting_for_input(s, false);
    s.changed.notify_all();
    return;
  }
  // Cancel, Escape or the window's close button.
  {
    std::lock_guard hold(s.mutex);
    s.cancelled = true;
  }
  s.changed.notify_all();
  close_dialog(s);
}

// The window in front: the focused one of ours, else the main window when it is shown.
GtkWindow* window_in_front() {
  if (g_app == nullptr) return nullptr;
  if (GtkWindow* active = gtk_application_get_active_window(g_app->gtk)) return active;
  if (g_app->main != nullptr && gtk_widget_get_visible(GTK_WIDGET(g_app->main->window))) return g_app->main->window;
  return nullptr;
}

// The dialog, made when first needed and shown in front.
void make_dialog(const std::shared_ptr<State>& state) {
  State& s = *state;
  if (s.dialog != nullptr) return;
  s.dialog = gtk_dialog_new_with_buttons("Velmio login password", window_in_front(),
                                         static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                         "Cancel", GTK_RESPONSE_CANCEL, "Continue", GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(s.dialog), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(s.dialog), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(s.dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 8);

  // Plain text: the reason comes from a page and is never read as markup.
  const std::string line = "Enter your login password to " + s.reason + ".";
  GtkWidget* reason = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(reason), line.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(reason), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(reason), 50);
  gtk_label_set_xalign(GTK_LABEL(reason), 0);
  gtk_box_pack_start(GTK_BOX(area), reason, FALSE, FALSE, 0);

  s.messages = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(s.messages), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(s.messages), 50);
  gtk_label_set_xalign(GTK_LABEL(s.messages), 0);
  gtk_box_pack_start(GTK_BOX(area), s.messages, FALSE, FALSE, 0);

  s.problem = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(s.problem), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(s.problem), 50);
  gtk_label_set_xalign(GTK_LABEL(s.problem), 0);
  gtk_box_pack_start(GTK_BOX(area), s.problem, FALSE, FALSE, 0);

  s.prompt = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(s.prompt), 0);
  gtk_box_pack_start(GTK_BOX(area), s.prompt, FALSE, FALSE, 0);

  s.entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(s.entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(s.entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(s.entry), TRUE);
  gtk_box_pack_start(GTK_BOX(area), s.entry, FALSE, FALSE, 0);
  waiting_for_input(s, false);

  // The state outlives the dialog: the worker's end closes the dialog first.
  g_signal_connect(s.dialog, "response", G_CALLBACK(on_response), &s);
  // The dialog's focus is the app's: taking it from a window is no absence.
  g_signal_connect(s.dialog, "notify::is-active", G_CALLBACK(+[](GObject* win, GParamSpec*, gpointer) {
                     note_focus(gtk_window_is_active(GTK_WINDOW(win)) == TRUE);
                   }),
                   nullptr);
  // Closing the window answers GTK_RESPONSE_DELETE_EVENT, which has destroyed the dialog already.
  g_signal_connect(s.dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show_all(s.dialog);
  present(GTK_WINDOW(s.dialog), 0);
}

}  // namespace

PasswordDialog::PasswordDialog(std::string_view reason) : state_(std::make_shared<State>()) {
  state_->reason = dialog_reason(reason);
}

PasswordDialog::~PasswordDialog() {
  on_main_thread([s = state_]() {
    s->closed = true;
    close_dialog(*s);
  });
}

bool PasswordDialog::ask(std::string_view prompt, bool shown, Secret& into) {
  {
    std::lock_guard hold(state_->mutex);
    if (state_->cancelled) return false;
    state_->into = &into;
    state_->answered = false;
  }
  on_main_thread([s = state_, prompt = std::string(prompt), shown]() {
    if (s->closed) return;
    {
      std::lock_guard hold(s->mutex);
      if (s->cancelled) return;
    }
    make_dialog(s);
    gtk_label_set_text(GTK_LABEL(s->prompt), prompt.c_str());
    gtk_entry_set_visibility(GTK_ENTRY(s->entry), shown ? TRUE : FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(s->entry), shown ? GTK_INPUT_PURPOSE_FREE_FORM : GTK_INPUT_PURPOSE_PASSWORD);
    waiting_for_input(*s, true);
    gtk_widget_grab_focus(s->entry);
    present(GTK_WINDOW(s->dialog), 0);
  });
  std::unique_lock hold(state_->mutex);
  state_->changed.wait(hold, [this]() { return state_->answered || state_->cancelled; });
  state_->into = nullptr;
  return !state_->cancelled;
}

bool PasswordDialog::cancelled() const {
  std::lock_guard hold(state_->mutex);
  return state_->cancelled;
}

void PasswordDialog::tell(std::string_view text, bool) {
  on_main_thread([s = state_, text = std::string(text)]() {
    if (s->closed) return;
    {
      std::lock_guard hold(s->mutex);
      if (s->cancelled) return;
    }
    make_dialog(s);
    if (!s->told.empty()) s->told += '\n';
    s->told += dialog_reason(text);
    gtk_label_set_text(GTK_LABEL(s->messages), s->told.c_str());
  });
}

void PasswordDialog::problem(std::string_view text) {
  on_main_thread([s = state_, text = std::string(text)]() {
    if (s->closed) return;
    {
      std::lock_guard hold(s->mutex);
      if (s->cancelled) return;
    }
    make_dialog(s);
    gtk_label_set_text(GTK_LABEL(s->problem), text.c_str());
  });
}

}  // namespace velmio::shell::lock
