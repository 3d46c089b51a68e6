// The shared records' JSON forms: what is written byte for byte, and what the strict readers take
// back from stored texts.
#include "model/model.h"

#include <gtest/gtest.h>

#include "store/json.h"

namespace velmio {
namespace {

constexpr std::string_view kDefaultPrefs =
    R"({"label":"","color":null,"in_all_inbox":true,"signatures":[],"signature_new":null,)"
    R"("signature_reply":null,"aliases":[],"reply_from":"arrived","alerts":"default","folder_roles":{},)"
    R"("default_for_new":false,"team_shared":false,"team_id":0,"ai_allowed":true,"shared_ai_allowed":false,)"
    R"("ai_skip_folders":[],"about":""})";

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(AccountPrefs, DefaultTextIsPinned) {
  EXPECT_EQ(stored_text(AccountPrefs{}), kDefaultPrefs);
  EXPECT_EQ(model::prefs_or_default(kDefaultPrefs), AccountPrefs{});
}

TEST(AccountPrefs, WrittenInDeclarationOrderWithRolesInByteOrder) {
  AccountPrefs p;
  p.color = 200;
  p.folder_roles = {{"b", "trash"}, {"B", "junk"}, {"a", "sent"}};
  p.signatures = {{"s1", "Work", "<b>Ann</b>"}};
  p.aliases = {{"Ann", "ann@example.com"}};
  p.signature_new = "s1";
  p.team_id = -3;
  const std::string text = stored_text(p);
  EXPECT_EQ(text,
            R"({"label":"","color":200,"in_all_inbox":true,"signatures":[{"id":"s1","name":"Work","html":"<b>Ann</b>"}],)"
            R"("signature_new":"s1","signature_reply":null,"aliases":[{"name":"Ann","address":"ann@example.com"}],)"
            R"("reply_from":"arrived","alerts":"default","folder_roles":{"B":"junk","a":"sent","b":"trash"},)"
            R"("default_for_new":false,"team_shared":false,"team_id":-3,"ai_allowed":true,"shared_ai_allowed":false,)"
            R"("ai_skip_folders":[],"about":""})");
  EXPECT_EQ(rd::from_text<AccountPrefs>(text), p) << "the stored text reads back to the same record";
}

TEST(AccountPrefs, ReadingStoredText) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool reads;
  };
  const Case cases[] = {
      {"empty object", "{}", true},
      {"empty array", "[]", true},
      {"unknown key with odd value", R"({"later":{"x":[1,{"y":null}],"x":2},"label":"Work"})", true},
      {"label twice", R"({"label":"a","label":"b"})", false},
      {"signature without html", R"({"signatures":[{"id":"1","name":"n"}]})", false},
      {"color 400", R"({"color":400})", true},
      {"color 65535", R"({"color":65535})", true},
      {"color 70000", R"({"color":70000})", false},
      {"color -1", R"({"color":-1})", false},
      {"color 12.5", R"({"color":12.5})", false},
      {"color null", R"({"color":null})", true},
      {"bool as 1", R"({"in_all_inbox":1})", false},
      {"team_id max", R"({"team_id":9223372036854775807})", true},
      {"team_id min", R"({"team_id":-9223372036854775808})", true},
      {"team_id past max", R"({"team_id":9223372036854775808})", false},
      {"team_id 5.0", R"({"team_id":5.0})", false},
      {"team_id 1e3", R"({"team_id":1e3})", false},
      {"team_id as text", R"({"team_id":"5"})", false},
      {"label null", R"({"label":null})", false},
      {"short array", R"(["Work",null,false])", true},
      {"array of 18", R"(["",null,true,[],null,null,[],"arrived","default",{},false,false,0,true,false,[],"",1])", false},
      {"roles with a number", R"({"folder_roles":{"Trash":1}})", false},
      {"not json", "{", false},
      {"null", "null", false},
      {"trailing text", "{} x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(rd::from_text<AccountPrefs>(c.text).has_value(), c.reads);
  }
}

TEST(AccountPrefs, DefaultsAndFallbacks) {
  for (std::string_view text : {"{}", "[]"}) {
    const AccountPrefs p = *rd::from_text<AccountPrefs>(text);
    EXPECT_TRUE(p.in_all_inbox);
    EXPECT_TRUE(p.ai_allowed);
    EXPECT_EQ(p.reply_from, "arrived");
    EXPECT_EQ(p.alerts, "default");
  }
  // An unreadable text shows as the defaults, whatever either value said.
  EXPECT_EQ(model::prefs_or_default(R"({"label":"a","label":"b"})"), AccountPrefs{});
  EXPECT_EQ(model::prefs_or_default(R"({"label":"Work","signatures":[{"id":"1","name":"n"}]})"), AccountPrefs{});
  // Unknown keys are dropped on the next write.
  const AccountPrefs p = model::prefs_or_default(R"({"future":[1,2],"label":"Work"})");
  EXPECT_EQ(p.label, "Work");
  EXPECT_EQ(stored_text(p).find("future"), std::string::npos);
  // A repeated path inside folder_roles is a map entry, not a record key: the later role wins.
  EXPECT_EQ(model::prefs_or_default(R"({"folder_roles":{"X":"junk","X":"trash"}})").folder_roles.at("X"), "trash");
}

TEST(Choices, SmtpSecurityParseIsExact) {
  struct Case {
    std::string_view text;
    SmtpSecurity expected;
  };
  const Case cases[] = {{"plain", SmtpSecurity::Plain}, {"starttls", SmtpSecurity::Starttls},
                        {"tls", SmtpSecurity::Tls},     {"STARTTLS", SmtpSecurity::Tls},
                        {" starttls", SmtpSecurity::Tls}, {"", SmtpSecurity::Tls},
                        {"Plain", SmtpSecurity::Tls}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(SmtpSecurity::parse(c.text), c.expected);
  }
  EXPECT_EQ(Security::from_column("plain"), Security::Plain);
  EXPECT_EQ(Security::from_column("anything"), Security::Tls);
}

TEST(Choices, Readers) {
  struct Case {
    std::string_view json;
    std::optional<SmtpSecurity> smtp;
    std::optional<Security> imap;
  };
  const Case cases[] = {
      {R"("tls")", SmtpSecurity::Tls, Security::Tls},
      {R"("starttls")", SmtpSecurity::Starttls, std::nullopt},
      {R"("plain")", SmtpSecurity::Plain, Security::Plain},
      {R"({"tls":null})", SmtpSecurity::Tls, Security::Tls},
      {R"({"plain":null})", SmtpSecurity::Plain, Security::Plain},
      {R"("TLS")", std::nullopt, std::nullopt},
      {"0", std::nullopt, std::nullopt},
      {R"({"tls":null,"plain":null})", std::nullopt, std::nullopt},
      {R"({"tls":1})", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    const Json j = Json::parse(c.json);
    const auto smtp = rd::from_value<SmtpSecurity>(j);
    ASSERT_EQ(smtp.has_value(), c.smtp.has_value());
    if (smtp) {
      EXPECT_EQ(*smtp, *c.smtp);
    }
    const auto imap = rd::from_value<Security>(j);
    ASSERT_EQ(imap.has_value(), c.imap.has_value());
    if (imap) {
      EXPECT_EQ(*imap, *c.imap);
    }
  }
}

TEST(Account, FrontEndForm) {
  Account a;
  a.id = 7;
  a.email = "ann@example.com";
  a.smtp_security = SmtpSecurity::Starttls;
  const Json j = to_json(a);
  const auto keys = keys_of(j);
  ASSERT_EQ(keys.size(), 15u);
  EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 4)),
            (std::vector<std::string>{"auth", "display_name", "email", "id"}));
  for (const auto& k : keys) {
    EXPECT_EQ(k.find("password"), std::string::npos);
    EXPECT_EQ(k.find("token"), std::string::npos);
  }
  EXPECT_EQ(j["prefs"].size(), 17u);
  EXPECT_EQ(j["security"], "tls");
  EXPECT_EQ(j["smtp_security"], "starttls");
  EXPECT_TRUE(j["prefs"]["color"].is_null());
}

TEST(MailRecords, ThreadSummaryLeavesOutTeamAndCode) {
  ThreadSummary s;
  s.tags = {{3, std::nullopt}, {4, 12.5}};
  Json j = to_json(s);
  EXPECT_EQ(j.size(), 27u);
  EXPECT_FALSE(j.contains("team"));
  EXPECT_FALSE(j.contains("code"));
  EXPECT_TRUE(j["label"].is_null());
  EXPECT_EQ(j["tags"].dump(), R"([{"tag_id":3},{"amount":12.5,"tag_id":4}])");
  s.team = ThreadTeam{};
  s.code = "123456";
  j = to_json(s);
  EXPECT_EQ(j.size(), 29u);
  EXPECT_EQ(j["team"].size(), 7u);
}

TEST(MailRecords, PgpInfoStoredForm) {
  PgpInfo encrypted;
  encrypted.encrypted = true;
  EXPECT_EQ(stored_text(encrypted), R"({"encrypted":true,"signed":false,"verified":false,"signer":null,"problem":null})");
  PgpInfo changed;
  changed.signed_ = true;
  changed.key_changed = true;
  EXPECT_EQ(stored_text(changed),
            R"({"encrypted":false,"signed":true,"verified":false,"signer":null,"problem":null,"key_changed":true})");
  EXPECT_EQ(to_json(changed).size(), 6u) << "flags that are false are left out of the front-end form too";

  struct Case {
    std::string_view name;
    std::optional<std::string> text;
    bool reads;
  };
  const Case cases[] = {
      {"three required keys", R"({"encrypted":true,"signed":false,"verified":false})", true},
      {"no verified", R"({"encrypted":true,"signed":false})", false},
      {"array of five", R"([true,false,false,null,null])", true},
      {"array of four", R"([true,false,false,null])", false},
      {"array of eight", R"([true,false,false,null,"x",true,true,true])", true},
      {"NULL column", std::nullopt, false},
      {"empty text", "", false},
      {"an object without verified", R"({"encrypted":true})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(store::pgp_info(c.text).has_value(), c.reads);
  }
  const PgpInfo back = *store::pgp_info(std::string(R"({"encrypted":true,"signed":false,"verified":false})"));
  EXPECT_TRUE(back.encrypted);
  EXPECT_FALSE(back.signer || back.problem || back.key_changed || back.partial || back.signer_unconfirmed);
}

TEST(MailRecords, AttachmentsStoredForm) {
  const std::vector<AttachmentInfo> list{{"a.pdf", "application/pdf", 10, std::nullopt, false},
                                         {"logo.png", "image/png", 20, 2, true}};
  const std::string text = store::json(list);
  EXPECT_EQ(text,
            R"([{"name":"a.pdf","mime":"application/pdf","size":10,"part":null,"inline":false},)"
            R"({"name":"logo.png","mime":"image/png","size":20,"part":2,"inline":true}])");
  EXPECT_EQ(store::parse_json<AttachmentInfo>(text), list);
  EXPECT_EQ(store::parse_json<AttachmentInfo>(R"([["a","b",1]])"),
            (std::vector<AttachmentInfo>{{"a", "b", 1, std::nullopt, false}}));
  EXPECT_TRUE(store::parse_json<AttachmentInfo>(R"([{"name":"a","mime":"b","size":1},{"name":"a","mime":"b"}])").empty())
      << "one element without size makes the whole list unreadable";
  EXPECT_TRUE(store::parse_json<AttachmentInfo>(R"([["a","b"]])").empty());
}

TEST(MailRecords, ListColumnsFallBackToEmpty) {
  for (std::string_view text : {"null", "", "{}", R"({"name":"a","address":"b"})", "[1]",
                                R"([{"name":"a"}])", R"([["a"]])", R"([["a","b","c"]])"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_TRUE(store::parse_json<Addr>(text).empty());
  }
  EXPECT_EQ(store::json(std::vector<Addr>{}), "[]");
  EXPECT_EQ(store::parse_json<Addr>(R"([["Ann","ann@example.com"]])"), (std::vector<Addr>{{"Ann", "ann@example.com"}}));
}

TEST(MailRecords, RepeatedKeysAnywhereInAStoredListRefuseIt) {
  // Elements after the repeated one make the array grow; the repeat must still be found.
  std::string text = R"([{"name":"a","address":"b"},{"name":"a","name":"c","address":"d"})";
  for (int i = 0; i < 40; ++i) text += R"(,{"name":"x","address":"y"})";
  text += "]";
  EXPECT_TRUE(store::parse_json<Addr>(text).empty());
  // The same list without the repeat reads whole.
  std::string clean = R"([{"name":"a","address":"b"})";
  for (int i = 0; i < 40; ++i) clean += R"(,{"name":"x","address":"y"})";
  clean += "]";
  EXPECT_EQ(store::parse_json<Addr>(clean).size(), 41u);
  // A repeated key whose earlier value held a repeat: only the outer object counts.
  EXPECT_FALSE(rd::from_text<AccountPrefs>(R"({"aliases":[{"name":"a","name":"b","address":"c"}],"aliases":[]})"));
  EXPECT_TRUE(rd::from_text<AccountPrefs>(R"({"x":{"a":{"k":1,"k":2}},"label":"L"})"));
}

TEST(MailRecords, DraftAndContactForms) {
  Draft d;
  d.encrypt = true;
  const Json j = to_json(d);
  EXPECT_EQ(j.size(), 23u);
  EXPECT_TRUE(j.contains("encrypt") && j.contains("sign"));
  EXPECT_FALSE(j.contains("pgp_encrypt") || j.contains("pgp_sign"));
  EXPECT_TRUE(j["parent_message_id"].is_null());

  const std::vector<Contact> contacts{{"Ann", "ann@example.com"}};
  const std::vector<Addr> addrs{{"Ann", "ann@example.com"}};
  EXPECT_EQ(to_json(contacts).dump(), to_json(addrs).dump());

  const std::vector<DraftAttachment> files{{"f1", "a.txt", "text/plain", 3}};
  EXPECT_EQ(store::json(files), R"([{"id":"f1","name":"a.txt","mime":"text/plain","size":3}])");
  EXPECT_EQ(store::parse_json<DraftAttachment>(R"([["f1","a.txt","text/plain",3]])"), files);
  EXPECT_TRUE(store::parse_json<DraftAttachment>(R"([["f1","a.txt","text/plain"]])").empty());
}

TEST(MailRecords, AbsentValuesAreNull) {
  MessageDetail m;
  Json j = to_json(m);
  EXPECT_TRUE(j["body"].is_null());
  EXPECT_TRUE(j["rfc_id"].is_null());
  m.body = Body{};
  j = to_json(m);
  EXPECT_TRUE(j["body"]["text"].is_null());
  EXPECT_TRUE(j["body"]["html"].is_null());
  EXPECT_TRUE(j["body"]["pgp"].is_null());
  EXPECT_TRUE(to_json(Folder{})["last_synced_at"].is_null());
  EXPECT_EQ(to_json(SyncStats{}).size(), 10u);
}

TEST(SpamReasons, StoredAndReadBack) {
  const std::vector<spam::Reason> reasons{{"Looks like a fake bank.", true}};
  const std::string text = store::json(reasons);
  EXPECT_EQ(text, R"([{"text":"Looks like a fake bank.","scam":true}])");
  EXPECT_EQ(store::parse_json<spam::Reason>(text), reasons);

  // Read: the object with both keys, in any order, or the pair [text, scam]; anything else makes
  // the whole stored list read as no reasons at all.
  using Reasons = std::vector<spam::Reason>;
  struct Case {
    const char* stored;
    Reasons want;
  };
  const Case cases[] = {
      {R"([{"scam":false,"text":"b"},["a",true]])", {{"b", false}, {"a", true}}},
      {R"([["a",true,1]])", {}},
      {R"([["a"]])", {}},
      {R"([{"text":"x"}])", {}},
      {R"([{"text":"x","scam":1}])", {}},
      {R"([{"text":"x","scam":true,"text":"y"}])", {}},
      {R"([{"text":"ok","scam":false},{"scam":true}])", {}},
      {"[]", {}},
      {"not json", {}},
      {"", {}},
      {"null", {}},
      {R"({"text":"x","scam":true})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(store::parse_json<spam::Reason>(c.stored), c.want) << c.stored;
}

}  // namespace
}  // namespace velmio
