// Command argument records at their bounds: what is accepted, what defaults, and that every misfit
// is exactly {"code":"invalid","message":"Bad request."}.
#include "accounts/commands.h"
#include "actions/commands.h"
#include "appsettings/commands.h"
#include "engine/own_commands.h"
#include "engine/row.h"
#include "mailbox/commands.h"
#include "mailsync/commands.h"

#include <sstream>

#include <gtest/gtest.h>

namespace velmio {
namespace {

template <class R>
std::optional<R> read(std::string_view json) {
  auto r = from_json<R>(Json::parse(json));
  if (!r) {
    EXPECT_EQ(r.error().to_json_text(), R"({"code":"invalid","message":"Bad request."})");
    return std::nullopt;
  }
  return std::move(*r);
}

TEST(ArgumentReader, IntegerKinds) {
  struct Case {
    std::string_view args;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {R"({"account_id":7})", 7},
      {"[7]", 7},
      {R"({"account_id":9223372036854775807})", INT64_MAX},
      {R"({"account_id":-9223372036854775808})", INT64_MIN},
      {R"({"account_id":9223372036854775808})", std::nullopt},
      {R"({"account_id":18446744073709551616})", std::nullopt},
      {R"({"account_id":5.0})", std::nullopt},
      {R"({"account_id":7.5})", std::nullopt},
      {R"({"account_id":1e3})", std::nullopt},
      {R"({"account_id":"7"})", std::nullopt},
      {R"({"account_id":null})", std::nullopt},
      {R"({"account_id":true})", std::nullopt},
      {"{}", std::nullopt},
      {R"({"Account_id":7})", std::nullopt},
      {R"({" account_id":7})", std::nullopt},
      {"[]", std::nullopt},
      {"[7,8]", std::nullopt},
      {"null", std::nullopt},
      {"7", std::nullopt},
      {R"("7")", std::nullopt},
      {R"({"account_id":3,"extra":{"odd":[1,"x",null,{"a":1.5}]},"more":null})", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args));
    const auto r = read<AccountArg>(c.args);
    ASSERT_EQ(r.has_value(), c.id.has_value());
    if (r) {
      EXPECT_EQ(r->account_id, *c.id);
    }
  }
}

TEST(ArgumentReader, SixteenBitPortsAndNestedChoices) {
  struct Case {
    std::string_view args;
    bool reads;
  };
  const Case cases[] = {
      {R"({"account_id":1,"imap_host":"h","imap_port":65535})", true},
      {R"({"account_id":1,"imap_host":"h","imap_port":65536})", false},
      {R"({"account_id":1,"imap_host":"h","imap_port":70000})", false},
      {R"({"account_id":1,"imap_host":"h","imap_port":-1})", false},
      {R"({"account_id":1,"imap_host":"h","imap_port":993.0})", false},
      {R"({"account_id":1,"imap_host":"h","imap_port":993,"security":"plain"})", true},
      {R"({"account_id":1,"imap_host":"h","imap_port":993,"security":{"tls":null}})", true},
      {R"({"account_id":1,"imap_host":"h","imap_port":993,"security":"TLS"})", false},
      {R"({"account_id":1,"imap_host":"h","imap_port":993,"security":null})", false},
      {R"({"account_id":1,"imap_host":"h","imap_port":993,"username":null})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args));
    EXPECT_EQ(read<ConnectionArg>(c.args).has_value(), c.reads);
  }
}

TEST(ArgumentReader, ConnectionPasswordAbsence) {
  for (std::string_view args : {R"({"account_id":1,"imap_host":"h","imap_port":993})",
                                R"({"account_id":1,"imap_host":"h","imap_port":993,"password":null})",
                                R"([1,"h",993])", R"([1,"h",993,"tls","",null])"}) {
    SCOPED_TRACE(std::string(args));
    const auto r = read<ConnectionArg>(args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->security, Security::Tls);
    EXPECT_EQ(r->username, "");
    EXPECT_FALSE(r->password.has_value());
  }
  const auto given = read<ConnectionArg>(R"([1,"h",993,"plain","ann","s3cret"])");
  ASSERT_TRUE(given && given->password);
  EXPECT_EQ(given->password->reveal(), "s3cret");
  EXPECT_FALSE(read<ConnectionArg>(R"([1,"h",993,"plain","ann","s3cret",1])"));
}

TEST(ArgumentReader, AddAccount) {
  const auto r = read<AddAccount>(R"({"email":"a@b.c","imap_host":"h","imap_port":993,"password":"pw"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->smtp_host, "");
  EXPECT_EQ(r->smtp_port, 0);
  EXPECT_EQ(r->security, Security::Tls);
  EXPECT_EQ(r->smtp_security, SmtpSecurity::Tls);
  EXPECT_FALSE(read<AddAccount>(R"({"email":"a@b.c","display_name":"A","imap_host":"h","imap_port":993,)"
                                R"("security":"tls","username":"u","smtp_host":"s","smtp_port":465,"smtp_security":"tls"})"))
      << "no password";
  EXPECT_FALSE(read<AddAccount>(R"(["a@b.c","A","h",993,"tls","u"])")) << "six elements";
  const auto seven = read<AddAccount>(R"(["a@b.c","A","h",993,"tls","u","pw"])");
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->password.reveal(), "pw");
  EXPECT_EQ(seven->smtp_security, SmtpSecurity::Tls);
  const auto ten = read<AddAccount>(R"(["a@b.c","A","h",993,"plain","u","pw","s",587,{"starttls":null}])");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->smtp_security, SmtpSecurity::Starttls);
}

TEST(ArgumentReader, OtherRecordsOfTheAccountCommands) {
  const auto sync = read<SyncArg>("[4]");
  ASSERT_TRUE(sync);
  EXPECT_FALSE(sync->inbox_only || sync->quiet_now);
  const auto inbox = read<SyncArg>("[4,true]");
  ASSERT_TRUE(inbox);
  EXPECT_TRUE(inbox->inbox_only);
  EXPECT_FALSE(inbox->quiet_now);

  for (std::string_view args : {R"({"account_id":2})", "[2]"}) {
    const auto u = read<UpdateSettings>(args);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->display_name, "");
    EXPECT_EQ(u->smtp_port, 0);
    EXPECT_EQ(u->smtp_security, SmtpSecurity::Tls);
  }

  EXPECT_FALSE(read<SettingArg>(R"({"key":"theme","value":1})")) << "setting values are always strings";
  EXPECT_TRUE(read<SettingArg>(R"({"key":"theme","value":""})"));
  EXPECT_FALSE(read<LockArg>(R"({"locked":"true"})"));
  EXPECT_TRUE(read<LockArg>("[true]"));

  EXPECT_TRUE(read<InboxOrder>(R"({"account_ids":[]})"));
  EXPECT_FALSE(read<InboxOrder>(R"({"account_ids":[1,"2"]})"));
  EXPECT_FALSE(read<InboxOrder>(R"({"account_ids":null})"));

  const auto prefs = read<PrefsArg>(R"({"account_id":1,"prefs":{"label":"Work","color":400}})");
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->prefs.label, "Work");
  EXPECT_TRUE(prefs->prefs.in_all_inbox);
  EXPECT_FALSE(read<PrefsArg>(R"({"account_id":1,"prefs":{"color":70000}})"));
  EXPECT_FALSE(read<MailSignInArg>(R"(["a@b.c"])"));
  EXPECT_TRUE(read<NewFolderArg>(R"([1,"Work"])"));
  EXPECT_TRUE(read<DeleteFolderArg>(R"([1,2])"));
  EXPECT_TRUE(read<FindProviderArg>(R"({"email":""})"));
}

TEST(ArgumentReader, DoubleKind) {
  double d = 0;
  const Json ten = Json::parse("10");
  EXPECT_TRUE(rd::read_value(rd::In{&ten}, d));
  EXPECT_EQ(d, 10.0);
  const Json text = Json::parse(R"("10")");
  EXPECT_FALSE(rd::read_value(rd::In{&text}, d));
}

TEST(SecretText, NeverShowsItsValue) {
  const auto r = read<AddAccount>(R"({"email":"a@b.c","imap_host":"h","imap_port":993,"password":"hunter2"})");
  ASSERT_TRUE(r);
  std::ostringstream out;
  out << r->password;
  EXPECT_EQ(out.str().find("hunter2"), std::string::npos);
  EXPECT_EQ(r->password.debug().find("hunter2"), std::string::npos);
  EXPECT_EQ(::testing::PrintToString(r->password).find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace velmio
