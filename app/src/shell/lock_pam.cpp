#include "shell/lock_pam.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace velmio::shell::lock {

namespace {

// Frees the first `count` answers, wiping each first (they may hold a password), and the array.
void drop_replies(struct pam_response* replies, int count) {
  if (replies == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp != nullptr) {
      explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
      std::free(replies[i].resp);
    }
  }
  std::free(replies);
}

// The process's own user; never a name from a page.
Checked<std::string> own_user() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int rc = getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_name == nullptr) {
    return refusal("Could not find this computer's account for your user.");
  }
  return std::string(found->pw_name);
}

}  // namespace

bool Secret::assign(std::string_view typed) {
  wipe();
  if (typed.size() > kCapacity) return false;
  std::memcpy(data_.data(), typed.data(), typed.size());
  size_ = typed.size();
  return true;
}

void Secret::wipe() {
  explicit_bzero(data_.data(), data_.size());
  size_ = 0;
}

int Conversation::converse(int count, const struct pam_message** messages, struct pam_response** replies,
                           void* appdata) {
  if (replies == nullptr) return PAM_CONV_ERR;
  *replies = nullptr;
  if (count <= 0 || count > PAM_MAX_NUM_MSG || messages == nullptr || appdata == nullptr) return PAM_CONV_ERR;
  auto& self = *static_cast<Conversation*>(appdata);
  auto* made = static_cast<struct pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(struct pam_response)));
  if (made == nullptr) return PAM_CONV_ERR;
  for (int i = 0; i < count; ++i) {
    // Linux-PAM passes an array of pointers.
    const struct pam_message* m = messages[i];
    const std::string_view text = m->msg != nullptr ? std::string_view(m->msg) : std::string_view();
    switch (m->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
      case PAM_PROMPT_ECHO_ON: {
        if (self.cancelled_ || !self.answerer_.ask(text, m->msg_style == PAM_PROMPT_ECHO_ON, self.buffer_)) {
          self.cancelled_ = true;
          self.buffer_.wipe();
          drop_replies(made, i);
          return PAM_CONV_ERR;
        }
        const std::string_view typed = self.buffer_.view();
        auto* answer = static_cast<char*>(std::malloc(typed.size() + 1));
        if (answer != nullptr) {
          std::memcpy(answer, typed.data(), typed.size());
          answer[typed.size()] = '\0';
        }
        // Ours goes as soon as the module's copy exists (or could not be made).
        self.buffer_.wipe();
        if (answer == nullptr) {
          drop_replies(made, i);
          return PAM_CONV_ERR;
        }
        made[i].resp = answer;
        made[i].resp_retcode = 0;
        break;
      }
      case PAM_TEXT_INFO:
      case PAM_ERROR_MSG:
        if (!self.cancelled_) self.answerer_.tell(text, m->msg_style == PAM_ERROR_MSG);
        break;
      default:
        drop_replies(made, i);
        return PAM_CONV_ERR;
    }
  }
  *replies = made;
  return PAM_SUCCESS;
}

Checked<bool> check_login_password(const char* service, Conversation& conversation) {
  auto user = own_user();
  if (!user) return refusal(user.error());
  const struct pam_conv conv{&Conversation::converse, &conversation};
  pam_handle_t* handle = nullptr;
  int rc = pam_start(service, user->c_str(), &conv, &handle);
  if (rc == PAM_SUCCESS) {
    // An account without a password must not open with an empty answer (the common stack's
    // "nullok" would let it).
    rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  }
  // The text is read before the handle goes; Linux-PAM's does not need the handle.
  const std::string text = pam_strerror(handle, rc);
  if (handle != nullptr) pam_end(handle, rc);
  if (conversation.cancelled()) return false;
  if (rc == PAM_SUCCESS) return true;
  if (rc == PAM_AUTH_ERR || rc == PAM_MAXTRIES) return false;
  return refusal(text);
}

}  // namespace velmio::shell::lock
