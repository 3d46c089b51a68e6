// The sources of a question (ai_ask_sources) on a generated encrypted store (store_generator.h)
// with a meaning vector for every message, a few conversations waiting for the user, due dates and
// a month of calendar events, the scripted model answering a fixed plan at once: a general
// two-topic question, a waiting question with a topic, today's agenda and a brief before a call.
// Beside each, search_mail for the same words on the same store: what a user already waits for.
// Then one chat answer (ai_chat) from 20 inbox messages with bodies of about 3,000 characters, cut
// to passages of 1,200, the scripted model answering at once: what loading, packing and the check
// of the answer cost beside the model's own time.
//
//   ask_bench [--messages N] [--reps 15]
//
// Figures: the median and the worst of `reps` calls (wall). Goals are printed beside the figures
// and never checked: CI runs a small size as a smoke test.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "measure.h"
#include "newmail/meanings.h"
#include "services/host.h"
#include "services/scripted_model.h"
#include "store/bodies.h"
#include "store/calendar.h"
#include "store_generator.h"
#include "support/memory_secret_store.h"
#include "sync/limits.h"

namespace {

using velmio::Json;

constexpr std::size_t kDims = 384;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ask_bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<float> vector_of(std::uint64_t seed) {
  std::vector<float> v(kDims);
  for (std::size_t d = 0; d < kDims; ++d) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    v[d] = static_cast<float>(static_cast<std::int64_t>(seed >> 40) % 2001 - 1000) / 1000.0F;
  }
  return v;
}

// Moves the mail to end an hour ago (the needs-you list reads the last month by the real clock),
// marks the conversation of every 40th message as waiting for the user and every 500th as due within a month,
// and gives every message a vector.
void fill_mail(const velmio::Store& store, std::int64_t now) {
  auto conn = store.db();
  const std::int64_t shift = now - 3'600 - velmio::bench::kNewest;
  if (!conn->execute("UPDATE messages SET date = date + ?1", shift) ||
      !conn->exec("INSERT OR IGNORE INTO thread_marks (account_id, thread_id, priority) SELECT account_id, "
                  "thread_id, 'needs_you' FROM messages WHERE id % 40 = 0 GROUP BY account_id, thread_id") ||
      !conn->execute("UPDATE messages SET due_at = ?1 + (id % 30) * 86400 WHERE id % 500 = 0", now)) {
    die("preparing the mail");
  }
  std::vector<std::int64_t> ids;
  {
    auto st = conn->prepare("SELECT id FROM messages ORDER BY id");
    if (!st || !st->each([&](velmio::db::Row& r) { ids.push_back(r.i64(0)); })) die("message ids");
  }
  constexpr std::size_t kRows = 5000;
  for (std::size_t from = 0; from < ids.size(); from += kRows) {
    auto tx = conn->begin();
    if (!tx) die(tx.error().message());
    for (std::size_t i = from; i < std::min(ids.size(), from + kRows); ++i) {
      const auto bytes = velmio::newmail::quantise(vector_of(static_cast<std::uint64_t>(ids[i])));
      if (!conn->execute("INSERT INTO meanings (message_id, vector) VALUES (?1, ?2)", ids[i], bytes)) die("vectors");
    }
    if (auto r = tx->commit(); !r) die(r.error().message());
  }
}

// The mail filled, then 300 events on the local calendar around today, one of them tomorrow's
// meeting with person1 (saved through the store once fill_mail has let its connection go).
void prepare(const velmio::Store& store, std::int64_t now) {
  fill_mail(store, now);
  auto calendar = velmio::store::own_calendar(store);
  if (!calendar) die(calendar.error().message());
  for (int i = 0; i < 300; ++i) {
    velmio::ics::IcsEvent e;
    e.uid = "bench" + std::to_string(i);
    e.title = i == 0 ? "Meeting with person1" : "Event " + std::to_string(i);
    e.starts = i == 0 ? now + 86'400 : now + (i - 150) * 14'400;
    e.ends = e.starts + 3'600;
    if (i == 0) e.attendees.push_back(velmio::ics::Attendee{"person1@mail.test", "", ""});
    if (!velmio::store::save_event(store, *calendar, std::nullopt, std::nullopt, std::nullopt, false, e, "")) {
      die("events");
    }
  }
}

double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t messages = 200'000;
  int reps = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::stoll(argv[i + 1]);
    else if (std::strcmp(argv[i], "--reps") == 0) reps = std::stoi(argv[i + 1]);
    else die(std::string("unknown option ") + argv[i]);
  }
  velmio::bench::print_build_facts();
  const std::int64_t now = std::time(nullptr);

  velmio::bench::GeneratedStore generated;
  velmio::bench::generate_store(generated, messages);
  prepare(*generated.store, now);
  velmio::Store store = std::move(*generated.store);
  generated.store.reset();

  auto model = std::make_shared<velmio::ScriptedModel>(std::string("api-key"));
  velmio::Seams seams;
  seams.clock = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  seams.local_zone = "UTC";
  seams.scripted_ai = model;
  velmio::Host host;
  host.embedder = [](std::string_view) { return std::optional(vector_of(7)); };
  velmio::Engine engine(std::move(store), std::make_shared<velmio::testing::MemorySecretStore>(), std::move(host),
                        velmio::sync::Limits{}, std::move(seams));

  struct Case {
    const char* name;
    const char* plan;
    const char* words;  // the baseline's search text
  };
  const Case cases[] = {
      {"general, two topics", R"({"answer": "fact", "names": [], "topics": [{"words": ["budget"]}, {"words": ["schedule"]}]})",
       "budget schedule"},
      {"waiting on me, one topic",
       R"({"answer": "list", "names": [], "topics": [{"words": ["plans"]}], "waiting_on_me": true})", "plans"},
      {"today's agenda", R"({"answer": "plan", "names": [], "topics": []})", "meeting"},
      {"brief before a call",
       R"({"answer": "summary", "names": [], "topics": [{"words": ["meeting"]}, {"words": ["person1"]}]})",
       "meeting person1"},
  };
  std::printf("%lld messages, %d calls each; goal: the general path under 3 times the word search and 400 ms\n",
              static_cast<long long>(messages), reps);
  for (const Case& c : cases) {
    std::vector<velmio::ScriptedModel::Answer> answers(static_cast<std::size_t>(reps) + 1,
                                                      velmio::ScriptedModel::Answer{c.plan, {}, std::nullopt, {}});
    model->script(std::move(answers));
    std::size_t sources = 0;
    std::vector<double> asked, searched;
    for (int r = 0; r <= reps; ++r) {
      const double t = seconds_of([&] {
        auto answer = engine.call("ai_ask_sources", Json{{"question", c.words}});
        if (!answer) die(std::string(c.name) + ": " + answer.error().message());
        sources = answer->at("sources").size();
      });
      const double s = seconds_of([&] {
        if (!engine.call("search_mail", Json{{"text", c.words}})) die("search_mail");
      });
      if (r == 0) continue;  // the first call warms the caches
      asked.push_back(t);
      searched.push_back(s);
    }
    const auto a = velmio::bench::spread_of(asked), s = velmio::bench::spread_of(searched);
    std::printf("%-26s ai_ask_sources median %8.1f ms (worst %8.1f), %3zu sources; search_mail median %8.1f ms; "
                "ratio %.2f\n",
                c.name, a.median * 1e3, a.max * 1e3, sources, s.median * 1e3, s.median > 0 ? a.median / s.median : 0.0);
  }

  // The chat: 20 inbox messages given long bodies, and a reply with facts, points and keys to check.
  std::vector<std::int64_t> chat_ids;
  {
    auto conn = engine.store().reading_db();
    auto st = conn->prepare("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.role = 'inbox' "
                            "ORDER BY m.id DESC LIMIT 20");
    if (!st || !st->each([&](velmio::db::Row& r) { chat_ids.push_back(r.i64(0)); })) die("chat ids");
  }
  std::string text;
  for (int i = 0; text.size() < 3'000; ++i) {
    text += "Line " + std::to_string(i) + " about the budget review, booking QX7P2A at 10:40 on 2026-03-14. ";
  }
  for (const std::int64_t id : chat_ids) {
    const velmio::Body body{text, std::nullopt, {}, std::nullopt};
    if (!velmio::store::save_body(engine.store(), id, body, velmio::BodyDerived{})) die("chat bodies");
  }
  Json points = Json::array();
  for (std::size_t i = 0; i < 4 && i < chat_ids.size(); ++i) {
    points.push_back(Json{{"text", "Booking QX7P2A at 10:40"}, {"ids", Json::array({chat_ids[i]})}});
  }
  const std::string chat_reply =
      Json{{"answer", "The budget review is booked for 10:40 on 2026-03-14, code QX7P2A."},
           {"points", points},
           {"key_ids", chat_ids.empty() ? Json::array() : Json::array({chat_ids[0]})},
           {"facts", Json::array({Json{{"text", "10:40"}, {"source", chat_ids.empty() ? 0 : chat_ids[0]}}})},
           {"not_found", false}}
          .dump();
  model->script(std::vector<velmio::ScriptedModel::Answer>(static_cast<std::size_t>(reps) + 1,
                                                          velmio::ScriptedModel::Answer{chat_reply, {}, std::nullopt, {}}));
  std::vector<double> chatted;
  std::size_t shown = 0;
  for (int r = 0; r <= reps; ++r) {
    const double t = seconds_of([&] {
      auto answer = engine.call("ai_chat", Json{{"question", "When is the budget review?"}, {"ids", chat_ids}});
      if (!answer) die("ai_chat: " + answer.error().message());
      shown = answer->at("sources").size();
    });
    if (r > 0) chatted.push_back(t);
  }
  const auto c = velmio::bench::spread_of(chatted);
  std::printf("%-26s ai_chat median %8.2f ms (worst %8.2f), %2zu sources given, %zu shown; goal: a few ms\n",
              "chat, 20 sources", c.median * 1e3, c.max * 1e3, chat_ids.size(), shown);
  return 0;
}
