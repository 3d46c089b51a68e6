// One throw-away Dovecot shared by every test of a suite, with numbered users.
//
// Every user exists before the first sign-in: Dovecot rereads its user file at most once a
// second, so a user added between sign-ins could stay unknown for a moment. Each test then takes
// a user no other test has touched, which keeps tests independent of each other's mail.
//
// A suite derives as `class SyncTest : public testing::DovecotSuite<SyncTest>` and may set
//   static constexpr int kUsers;              (how many users; required)
//   static constexpr const char* kUserPrefix; (user names: prefix + number; default "user")
//   static constexpr const char* kPasswordPrefix; (passwords: prefix + number; default "pw")
//   static constexpr const char* kPassword;   (one password for every user, in place of the prefix)
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/dovecot_fixture.h"

namespace velmio::testing {

template <class Suite>
class DovecotSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Dovecot();
    ASSERT_TRUE(server_->ok()) << server_->error();
    for (int i = 1; i <= Suite::kUsers; ++i) server_->add_user(user_name(i), password(i));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The next unused (user, password) of the suite.
  static std::pair<std::string, std::string> next_user() {
    static int n = 0;
    EXPECT_LT(n, Suite::kUsers) << "the suite needs more users";
    ++n;
    return {user_name(n), password(n)};
  }

  static inline Dovecot* server_ = nullptr;

 private:
  static std::string user_name(int i) {
    if constexpr (requires { Suite::kUserPrefix; }) return std::string(Suite::kUserPrefix).append(std::to_string(i));
    return std::string("user").append(std::to_string(i));
  }
  static std::string password(int i) {
    if constexpr (requires { Suite::kPassword; }) return Suite::kPassword;
    if constexpr (requires { Suite::kPasswordPrefix; }) return Suite::kPasswordPrefix + std::to_string(i);
    return "pw" + std::to_string(i);
  }
};

}  // namespace velmio::testing
