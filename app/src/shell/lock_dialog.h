// The password dialog of the app lock: a GTK dialog, modal over the window in front, titled
// "Velmio login password" (the app's windows are all titled "Velmio"), with the page's reason as
// plain text, the login stack's messages, the check's own problem (a wrong password, a pause), one
// entry, "Cancel" and "Continue".
//
// Made on a worker for one check and driven from there; every GTK step runs on the main thread,
// and the worker waits only while a prompt is open. The typed text goes from the entry straight
// into the check's own buffer, and the entry is emptied at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/lock_pam.h"

namespace velmio::shell::lock {

class PasswordDialog final : public Answerer {
 public:
  // `reason` as the page gave it (cleaned here). Any thread but the main one.
  explicit PasswordDialog(std::string_view reason);
  // Closes the dialog (on the main thread, without waiting for it).
  ~PasswordDialog() override;
  PasswordDialog(const PasswordDialog&) = delete;
  PasswordDialog& operator=(const PasswordDialog&) = delete;

  bool ask(std::string_view prompt, bool shown, Secret& into) override;
  void tell(std::string_view text, bool error) override;
  bool cancelled() const override;
  // Shown on a line of its own under the stack's messages, replacing the one before.
  void problem(std::string_view text) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmio::shell::lock
