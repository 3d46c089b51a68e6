// The login-password check behind the app lock: the user's own login stack through PAM, in this
// process, with a conversation of ours that hands the stack's prompts and messages to a dialog.
//
// PAM rather than a desktop authorisation service: it needs no daemon, no system-wide policy and no
// agent in the session, so it works on every desktop and under a bare X server, shows our own
// reason, never lets an unlock pass on an earlier grant, and uses the same stack as the screen
// locker (a fingerprint reader configured there works here too).
//
// Blocking: never on the GTK main thread.
#pragma once

#include <security/pam_appl.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "shell/app_rules.h"

namespace velmio::shell::lock {

// The PAM service; installed as /etc/pam.d/velmio (the common auth and account stacks). Without
// that file PAM takes the system's "other" stack, and its answer stands.
inline constexpr const char* kPamService = "velmio";

// A typed password in memory of ours, of a fixed size so it is never copied by a reallocation;
// wiped when emptied and when let go.
class Secret {
 public:
  static constexpr std::size_t kCapacity = 1024;

  Secret() = default;
  ~Secret() { wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Holds `typed`; false (and nothing held) when it does not fit.
  bool assign(std::string_view typed);
  std::string_view view() const { return {data_.data(), size_}; }
  void wipe();
  // Every byte of the buffer, held or not: what a check that wiped it should find all zero.
  const std::array<char, kCapacity>& bytes() const { return data_; }

 private:
  std::array<char, kCapacity> data_{};
  std::size_t size_ = 0;
};

// The person in front of the screen, as the stack's conversation needs them.
class Answerer {
 public:
  virtual ~Answerer() = default;
  // A prompt of the stack (its own words, e.g. "Password: "): the answer goes into `into`, typed
  // hidden unless `shown`. False when the person cancelled.
  virtual bool ask(std::string_view prompt, bool shown, Secret& into) = 0;
  // Information (a fingerprint reader's request) or an error of the stack, to show.
  virtual void tell(std::string_view text, bool error) = 0;
  // Whether the person cancelled outside a prompt (while a fingerprint reader waited, say).
  virtual bool cancelled() const { return false; }
  // A problem of the check itself (a wrong password, a pause before the next try), shown in
  // place of the one before; empty clears it.
  virtual void problem(std::string_view text) {
    if (!text.empty()) tell(text, true);
  }
};

// One check's conversation: the answerer, our password buffer and whether the person cancelled.
class Conversation {
 public:
  explicit Conversation(Answerer& answerer) : answerer_(answerer) {}
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  bool cancelled() const { return cancelled_ || answerer_.cancelled(); }
  const Secret& buffer() const { return buffer_; }

  // PAM's conversation function; `appdata` is the Conversation. One reply slot per message (calloc),
  // each answer a malloc'ed copy the module frees, none for messages that only inform. An unknown
  // style, a cancel or a failed allocation wipes and frees the answers made so far and answers
  // PAM_CONV_ERR without a reply array.
  static int converse(int count, const struct pam_message** messages, struct pam_response** replies, void* appdata);

 private:
  Answerer& answerer_;
  Secret buffer_;  // the password between the answerer and PAM's copy; wiped at once
  bool cancelled_ = false;
};

// The process's own user's login password through `service`: yes, no (a wrong password, too many
// tries, or a cancel whatever the stack then says), or a failure with PAM's text (no such stack,
// an unreachable password store, an expired account). A fresh PAM handle each time; no
// credentials, no session.
Checked<bool> check_login_password(const char* service, Conversation& conversation);

}  // namespace velmio::shell::lock
