// The login-password check against libpam under the PAM wrapper: throw-away service files that
// use the wrapper's test modules (pam_matrix: a password file; pam_chatty: messages), the dialog
// replaced by a scripted answerer. The machine's own stacks and accounts are never used.
//
// The program runs itself again under the wrapper (a preloaded library must be there from the
// start), with the service folder in a temporary folder removed afterwards.
#include "shell/lock_pam.h"

#include <gtest/gtest.h>
#include <pwd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmio::shell::lock {
namespace {

constexpr const char* kPassword = "correct horse 7";

struct Said {
  std::string text;
  bool flag;  // shown (a prompt) or error (a message)
  bool operator==(const Said&) const = default;
};

// Answers each prompt with the next scripted text; nullopt cancels.
class Scripted final : public Answerer {
 public:
  explicit Scripted(std::vector<std::optional<std::string>> answers) : answers_(std::move(answers)) {}

  bool ask(std::string_view prompt, bool shown, Secret& into) override {
    prompts.push_back({std::string(prompt), shown});
    buffers.push_back(&into);
    if (next_ >= answers_.size() || !answers_[next_]) {
      ++next_;
      return false;
    }
    return into.assign(*answers_[next_++]);
  }
  void tell(std::string_view text, bool error) override { told.push_back({std::string(text), error}); }

  std::vector<Said> prompts;
  std::vector<Said> told;
  std::vector<const Secret*> buffers;

 private:
  std::vector<std::optional<std::string>> answers_;
  std::size_t next_ = 0;
};

bool all_zero(const Secret& s) {
  return std::all_of(s.bytes().begin(), s.bytes().end(), [](char c) { return c == 0; });
}

// Leaks of the test modules and of libpam itself that the leak check would otherwise charge to
// us: pam_chatty never frees the reply array of its messages (Linux-PAM's own modules do), and
// libpam keeps a little of a handle whose pam_start failed.
class TheirLeaksIgnored {
 public:
  explicit TheirLeaksIgnored(bool on) : on_(on) {
#if defined(__SANITIZE_ADDRESS__)
    if (on_) __lsan_disable();
#endif
  }
  ~TheirLeaksIgnored() {
#if defined(__SANITIZE_ADDRESS__)
    if (on_) __lsan_enable();
#endif
  }
  TheirLeaksIgnored(const TheirLeaksIgnored&) = delete;
  TheirLeaksIgnored& operator=(const TheirLeaksIgnored&) = delete;

 private:
  bool on_;
};

std::string show(const Checked<bool>& r) {
  if (!r) return "failure: " + r.error();
  return *r ? "yes" : "no";
}

TEST(LoginPassword, ThroughTheStack) {
  const struct {
    const char* name;
    const char* service;
    std::vector<std::optional<std::string>> answers;
    std::string expected;     // as show() writes it
    bool prompt_shown;        // the one prompt asked with a visible entry
    bool told;                // the stack's messages were handed to the dialog
  } cases[] = {
      {"the right password", "velmio", {kPassword}, "yes", false, false},
      {"a wrong one", "velmio", {"correct horse 8"}, "no", false, false},
      {"an empty one", "velmio", {""}, "no", false, false},
      {"cancelled", "velmio", {std::nullopt}, "no", false, false},
      {"a shown prompt (echo)", "velmio-echo", {kPassword}, "yes", true, false},
      {"messages before the prompt", "velmio-chatty", {kPassword}, "yes", false, true},
      {"messages, then cancelled", "velmio-chatty", {std::nullopt}, "no", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted answerer(c.answers);
    Conversation conversation(answerer);
    {
      TheirLeaksIgnored chatty(c.told);
      EXPECT_EQ(show(check_login_password(c.service, conversation)), c.expected);
    }
    ASSERT_EQ(answerer.prompts.size(), 1u);
    EXPECT_EQ(answerer.prompts[0].flag, c.prompt_shown);
    EXPECT_EQ(!answerer.told.empty(), c.told);
    // The typed text went through the check's own buffer, which holds nothing now.
    ASSERT_EQ(answerer.buffers.size(), 1u);
    EXPECT_EQ(answerer.buffers[0], &conversation.buffer());
    EXPECT_TRUE(all_zero(conversation.buffer()));
  }
}

TEST(LoginPassword, TheStacksMessagesReachTheDialogAsTheyCame) {
  Scripted answerer({kPassword});
  Conversation conversation(answerer);
  {
    TheirLeaksIgnored chatty(true);
    ASSERT_EQ(show(check_login_password("velmio-chatty", conversation)), "yes");
  }
  // pam_chatty: its information lines, then as many error lines, in its own words.
  ASSERT_FALSE(answerer.told.empty());
  ASSERT_EQ(answerer.told.size() % 2, 0u);
  const std::size_t half = answerer.told.size() / 2;
  for (std::size_t i = 0; i < answerer.told.size(); ++i) {
    const bool error = i >= half;
    EXPECT_EQ(answerer.told[i],
              (Said{error ? "Authentication generated an error" : "Authentication succeeded", error}))
        << i;
  }
}

TEST(LoginPassword, AMissingServiceIsAFailureWithPamsText) {
  Scripted answerer({kPassword});
  Conversation conversation(answerer);
  const auto answer = [&] {
    TheirLeaksIgnored failed_start(true);
    return check_login_password("velmio-not-installed", conversation);
  }();
  ASSERT_FALSE(answer) << show(answer);
  EXPECT_FALSE(answer.error().empty());
  // PAM's own words for some code, never ours and never the password.
  bool pams = false;
  for (int code = 0; code <= 40; ++code) pams = pams || answer.error() == pam_strerror(nullptr, code);
  EXPECT_TRUE(pams) << answer.error();
  EXPECT_EQ(answer.error().find(kPassword), std::string::npos);
  EXPECT_TRUE(all_zero(conversation.buffer()));
}

// The conversation called as a module calls it.
TEST(Conversation, RepliesByPamsRules) {
  const auto message = [](int style, const char* text) { return pam_message{style, text}; };
  struct Case {
    const char* name;
    std::vector<pam_message> messages;
    std::vector<std::optional<std::string>> answers;
    int rc;
    std::vector<std::optional<std::string>> replies;  // nullopt: no answer in the slot
  };
  const Case cases[] = {
      {"one hidden prompt", {message(PAM_PROMPT_ECHO_OFF, "Password: ")}, {kPassword}, PAM_SUCCESS, {kPassword}},
      {"messages get empty slots",
       {message(PAM_TEXT_INFO, "Touch the reader"), message(PAM_PROMPT_ECHO_ON, "Name: "),
        message(PAM_ERROR_MSG, "It did not match")},
       {"me"},
       PAM_SUCCESS,
       {std::nullopt, "me", std::nullopt}},
      {"an unknown style after an answer", {message(PAM_PROMPT_ECHO_OFF, "Password: "), message(99, "?")},
       {kPassword}, PAM_CONV_ERR, {}},
      {"an unknown style alone", {message(77, "?")}, {}, PAM_CONV_ERR, {}},
      {"a cancel after an answer", {message(PAM_PROMPT_ECHO_OFF, "Password: "), message(PAM_PROMPT_ECHO_OFF, "Again: ")},
       {kPassword, std::nullopt}, PAM_CONV_ERR, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted answerer(c.answers);
    Conversation conversation(answerer);
    std::vector<const pam_message*> pointers;
    for (const auto& m : c.messages) pointers.push_back(&m);
    pam_response* replies = reinterpret_cast<pam_response*>(0x1);  // must be overwritten
    const int rc = Conversation::converse(static_cast<int>(pointers.size()), pointers.data(), &replies, &conversation);
    EXPECT_EQ(rc, c.rc);
    EXPECT_TRUE(all_zero(conversation.buffer()));
    if (rc != PAM_SUCCESS) {
      // No reply array at all; what was answered before is freed (the leak check sees the rest).
      EXPECT_EQ(replies, nullptr);
      continue;
    }
    ASSERT_NE(replies, nullptr);
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      if (c.replies[i]) {
        ASSERT_NE(replies[i].resp, nullptr) << i;
        EXPECT_STREQ(replies[i].resp, c.replies[i]->c_str()) << i;
      } else {
        EXPECT_EQ(replies[i].resp, nullptr) << i;
      }
      std::free(replies[i].resp);  // the module's part
    }
    std::free(replies);
  }
  pam_response* replies = nullptr;
  Scripted nobody({});
  Conversation conversation(nobody);
  EXPECT_EQ(Conversation::converse(0, nullptr, &replies, &conversation), PAM_CONV_ERR);
  EXPECT_EQ(replies, nullptr);
}

TEST(SecretBuffer, HoldsWhatFitsAndWipesEveryByte) {
  Secret s;
  EXPECT_TRUE(s.assign("abc"));
  EXPECT_EQ(s.view(), "abc");
  EXPECT_FALSE(s.assign(std::string(Secret::kCapacity + 1, 'x')));
  EXPECT_EQ(s.view(), "");
  EXPECT_TRUE(all_zero(s));
  EXPECT_TRUE(s.assign(std::string(Secret::kCapacity, 'y')));
  s.wipe();
  EXPECT_TRUE(all_zero(s));
}

// ---------------------------------------------------------------- under the wrapper

std::string own_user() {
  const struct passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Writes the service folder and runs this program again under the wrapper; its exit status.
int run_under_the_wrapper(char** argv) {
  char pattern[] = "/tmp/velmio-pam-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const std::filesystem::path root = pattern;
  const std::filesystem::path services = root / "services";
  std::filesystem::create_directory(services);
  const std::string modules = VELMIO_PAM_WRAPPER_MODULES;
  const std::string user = own_user();
  write_file(root / "passdb", user + ":" + kPassword + ":velmio\n");
  write_file(root / "passdb-echo", user + ":" + kPassword + ":velmio-echo\n");
  write_file(root / "passdb-chatty", user + ":" + kPassword + ":velmio-chatty\n");
  const std::string matrix = modules + "/pam_matrix.so";
  write_file(services / "velmio", "auth required " + matrix + "\naccount required " + matrix + "\n");
  const std::string echo = " passdb=" + (root / "passdb-echo").string();
  write_file(services / "velmio-echo",
             "auth required " + matrix + echo + " echo\naccount required " + matrix + echo + "\n");
  const std::string chatty = " passdb=" + (root / "passdb-chatty").string();
  write_file(services / "velmio-chatty", "auth required " + modules + "/pam_chatty.so num_lines=2 info error\n" +
                                             "auth required " + matrix + chatty + "\naccount required " + matrix +
                                             chatty + "\n");

  const pid_t child = fork();
  if (child == 0) {
    setenv("LD_PRELOAD", VELMIO_PAM_WRAPPER_LIBRARY, 1);
    setenv("PAM_WRAPPER", "1", 1);
    setenv("PAM_WRAPPER_SERVICE_DIR", services.c_str(), 1);
    setenv("PAM_MATRIX_PASSWD", (root / "passdb").c_str(), 1);
    // The sanitizer's runtime is no longer the first library, and the sanitizer refuses the
    // wrapper's deep binding of libpam. Wrapper 1.1.4 reads the switch under uid_wrapper's name.
    setenv("PAM_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan ? ":" : "") +
                                "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  const bool waited = child > 0 && waitpid(child, &status, 0) == child;
  std::filesystem::remove_all(root);
  if (!waited) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace
}  // namespace velmio::shell::lock

int main(int argc, char** argv) {
  if (std::getenv("PAM_WRAPPER") == nullptr) return velmio::shell::lock::run_under_the_wrapper(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
