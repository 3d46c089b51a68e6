// The live preview of a written reply as the app sends it to the page: the real host
// (host::EngineHost) started with an event sink records the "ai-writing" events while commands run
// on its workers; the scripted model streams the pieces each case chooses.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "host/engine_host.h"
#include "services/ai_service.h"
#include "services/scripted_model.h"
#include "store/bodies.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using Answer = ScriptedModel::Answer;

Answer streamed(std::vector<std::string> pieces) { return Answer{{}, std::move(pieces), std::nullopt, {}}; }

class LiveReply : public ::testing::Test {
 protected:
  void SetUp() override {
    host::HostOptions o;
    o.data_dir = data.path();
    o.saved_files_dir = data / "saved";
    o.secrets = std::make_shared<testing::MemorySecretStore>();
    o.log = [](std::string_view) {};
    o.events = [this](std::string_view name, const Json& payload) { event(name, payload); };
    auto started = host::EngineHost::start(std::move(o));
    ASSERT_TRUE(started) << started.error().message();
    host = std::move(*started);
    host->engine().services().ai.with_scripted_for_testing(model);

    const Store& store = host->engine().store();
    const std::int64_t account = testing::add_account(store);
    testing::MessageRow row;
    row.folder_id = testing::add_folder(store, account, "INBOX", "inbox");
    message = testing::add_message(store, row);
    ASSERT_TRUE(store::save_body(store, message, Body{"Friday?", std::nullopt, {}, std::nullopt}, BodyDerived{}));
  }

  // A test may hold each live id's first event until every id in `meet` has sent one, so that
  // commands running at once are sure to be writing at the same time.
  void event(std::string_view name, const Json& payload) {
    std::unique_lock lock(mutex);
    events.emplace_back(std::string(name), payload);
    const std::string id = payload.value("id", "");
    if (!meet.contains(id) || !met.insert(id).second) return;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return met.size() == meet.size(); });
  }

  std::future<Result<Json>> write(std::optional<std::string> live) {
    auto answered = std::make_shared<std::promise<Result<Json>>>();
    auto future = answered->get_future();
    Json args{{"message_id", message}, {"instruction", ""}};
    if (live) args["live"] = *live;
    host->call("ai_write_reply", std::move(args), [answered](Result<Json> r) { answered->set_value(std::move(r)); });
    return future;
  }

  // The texts of the "ai-writing" events of one id, in order, and whether any other event came.
  std::vector<std::string> texts_of(std::string_view id) {
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) {
      EXPECT_EQ(name, "ai-writing");
      if (payload.at("id") == id) out.push_back(payload.at("text").get<std::string>());
    }
    return out;
  }
  std::size_t event_count() {
    const std::lock_guard lock(mutex);
    return events.size();
  }

  testing::TempDir data{"velmio-live-reply"};
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  std::unique_ptr<host::EngineHost> host;
  std::int64_t message = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Json>> events;  // guarded by mutex
  std::set<std::string> meet;                        // guarded by mutex
  std::set<std::string> met;                         // guarded by mutex
};

TEST_F(LiveReply, PiecesInOrderNeverInsideACharacterOrAnEscapeAndJoinedTheWholeReply) {
  // Cut inside the two bytes of é, the four of an emoji, a "\u" escape, and between the two
  // halves of an escaped surrogate pair.
  model->script({streamed({"{\"reply\": \"Caf\xC3", "\xA9 \xF0\x9F", "\x98\x80 \\u00", "e9 \\ud83d",
                           "\\ude00 done\"}"})});
  auto answer = write("live-1").get();
  ASSERT_TRUE(answer) << answer.error().message();
  const std::string reply = "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xC3\xA9 \xF0\x9F\x98\x80 done";
  EXPECT_EQ(*answer, (Json{{"reply", reply}}));
  const std::vector<std::string> texts = texts_of("live-1");
  EXPECT_EQ(texts, (std::vector<std::string>{"Caf", "\xC3\xA9 ", "\xF0\x9F\x98\x80 ", "\xC3\xA9 ",
                                             "\xF0\x9F\x98\x80 done"}));
  std::string joined;
  for (const std::string& t : texts) {
    EXPECT_TRUE(utf8::is_valid(t)) << t;
    joined += t;
  }
  EXPECT_EQ(joined, reply);
}

TEST_F(LiveReply, NothingIsShownWithoutALiveIdOrWithBestDrafts) {
  model->script({streamed({"{\"reply\": \"Fri", "day.\"}"})});
  EXPECT_EQ(testing::ok(write(std::nullopt).get()), (Json{{"reply", "Friday."}}));

  testing::put_setting(host->engine().store(), "ai_best_drafts", "on");
  model->script({streamed({"{\"reply\": \"Fri", "day.\"}"}), Answer{R"({"score": 9, "problem": ""})", {}, {}, {}}});
  EXPECT_EQ(testing::ok(write("live-1").get()),
            (Json{{"reply", "Friday."}, {"checked", true}, {"improved", false}}));
  EXPECT_EQ(event_count(), 0u);
}

TEST_F(LiveReply, TwoRepliesWrittenAtOnceKeepTheirOwnIdsAndPieces) {
  {
    const std::lock_guard lock(mutex);
    meet = {"a", "b"};
  }
  model->script({streamed({"{\"reply\": \"One", " two", " three\"}"}),
                 streamed({"{\"reply\": \"Uno", " dos", " tres\"}"})});
  auto a = write("a");
  auto b = write("b");
  const Result<Json> first = a.get();
  const Result<Json> second = b.get();
  ASSERT_TRUE(first && second);
  const std::map<std::string, std::string> replies = {{"a", first->at("reply")}, {"b", second->at("reply")}};
  EXPECT_NE(replies.at("a"), replies.at("b"));
  for (const auto& [id, reply] : replies) {
    std::string joined;
    for (const std::string& t : texts_of(id)) joined += t;
    EXPECT_EQ(joined, reply) << id;
  }
  EXPECT_EQ(event_count(), 6u);
}

}  // namespace
}  // namespace velmio
