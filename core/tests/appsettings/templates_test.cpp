// The user's own templates through Engine::call: the rows they leave in the settings table (which
// follow the user to other devices), the list's order, and the answers to bad input.
#include <gtest/gtest.h>

#include <regex>

#include "engine/engine.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::get_setting;
using testing::put_setting;

class TemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>());
  }
  const Store& store() const { return engine_->store(); }
  Json ok(std::string_view name, Json args) {
    auto r = engine_->call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }
  std::string save(Json args) { return ok("save_my_template", std::move(args)).value("id", ""); }
  // The listed templates as "id=name" in their order.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const Json& t : ok("my_templates", nullptr)) out.push_back(t.at("id").get<std::string>() + "=" + t.at("name").get<std::string>());
    return out;
  }

  std::unique_ptr<Engine> engine_;
};

TEST_F(TemplatesTest, SavingStoresTheTrimmedNameAndTheBodyAsGiven) {
  const std::string id = save(Json{{"name", "  Thanks \u00A0"}, {"body", "  Thank you!\n\n  Ann  "}});
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
  EXPECT_EQ(get_setting(store(), "template:" + id), R"({"body":"  Thank you!\n\n  Ann  ","name":"Thanks"})");
  EXPECT_TRUE(get_setting(store(), "settings_changed_at")) << "the change is noted for the vault";

  const Json all = ok("my_templates", nullptr);
  EXPECT_EQ(all, Json::parse(R"([{"body":"  Thank you!\n\n  Ann  ","id":")" + id + R"(","name":"Thanks"}])"));

  // Without an id every save is a new template.
  EXPECT_NE(save(Json{{"name", "Thanks"}, {"body", "x"}}), id);
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(TemplatesTest, ReplacingKeepsThePlaceAndEqualNamesKeepKeyOrder) {
  EXPECT_EQ(save(Json{{"id", "b"}, {"name", "Zebra"}, {"body", "1"}}), "b");
  EXPECT_EQ(save(Json{{"id", "a"}, {"name", "apple"}, {"body", "2"}}), "a");
  EXPECT_EQ(save(Json{{"id", "c"}, {"name", "APPLE"}, {"body", "3"}}), "c");
  // Sorted by full Unicode lower case: "Élan" sorts as "élan", after the ASCII letters.
  EXPECT_EQ(save(Json{{"id", "d"}, {"name", "\u00C9lan"}, {"body", "4"}}), "d");
  EXPECT_EQ(listed(), (std::vector<std::string>{"a=apple", "c=APPLE", "b=Zebra", "d=\u00C9lan"}));

  // Replacing "a" with a name equal to "c"'s keeps it ahead of "c" (key order), not behind it.
  EXPECT_EQ(save(Json{{"id", "a"}, {"name", "Apple"}, {"body", "5"}}), "a");
  EXPECT_EQ(listed(), (std::vector<std::string>{"a=Apple", "c=APPLE", "b=Zebra", "d=\u00C9lan"}));
  // The array form, with null for a new template's id.
  EXPECT_EQ(ok("save_my_template", Json::array({"b", "Aardvark", "6"})).at("id"), "b");
  EXPECT_EQ(listed().front(), "b=Aardvark");
  EXPECT_EQ(save(Json::array({nullptr, "New", "7"})).size(), 16u);
}

TEST_F(TemplatesTest, BadInputAndUnreadableRows) {
  struct Case {
    std::string_view name;
    Json args;
    CoreError error;
  };
  const Case cases[] = {
      {"empty name", {{"name", ""}, {"body", "x"}}, CoreError::invalid("Give it a name first.")},
      {"blank name", {{"name", " \t\u3000"}, {"body", "x"}}, CoreError::invalid("Give it a name first.")},
      {"empty body", {{"name", "n"}, {"body", ""}}, CoreError::invalid("Write what it should say first.")},
      {"blank body", {{"name", "n"}, {"body", " \n\u00A0 "}}, CoreError::invalid("Write what it should say first.")},
      {"no body", {{"name", "n"}}, CoreError::bad_request()},
      {"numeric id", {{"id", 12}, {"name", "n"}, {"body", "x"}}, CoreError::bad_request()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = engine_->call("save_my_template", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(get_setting(store(), "settings_changed_at")) << "nothing was written";

  // Rows from elsewhere that are not JSON objects are left out; the others still list.
  put_setting(store(), "template:broken", "{not json");
  put_setting(store(), "template:list", "[1,2]");
  put_setting(store(), "template:noname", R"({"body":"b","name":7})");
  save(Json{{"id", "ok"}, {"name", "Fine"}, {"body", "b"}});
  const Json all = ok("my_templates", Json("any arguments"));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].at("id"), "noname") << "a name that is not text sorts as empty";
  EXPECT_EQ(all[1].at("id"), "ok");
}

TEST_F(TemplatesTest, DeletingAMissingIdStillAnswersAndPushes) {
  save(Json{{"id", "keep"}, {"name", "Keep"}, {"body", "b"}});
  put_setting(store(), "settings_changed_at", "1");
  EXPECT_EQ(ok("delete_my_template", Json{{"id", "nothing-here"}}), Json::parse(R"({"deleted":true})"));
  EXPECT_NE(get_setting(store(), "settings_changed_at"), "1") << "the settings were pushed all the same";
  EXPECT_EQ(ok("delete_my_template", Json::array({"keep"})), Json::parse(R"({"deleted":true})"));
  EXPECT_FALSE(get_setting(store(), "template:keep"));
  auto numeric = engine_->call("delete_my_template", Json{{"id", 12}});
  ASSERT_FALSE(numeric);
  EXPECT_EQ(numeric.error(), CoreError::bad_request());
}

}  // namespace
}  // namespace velmio
