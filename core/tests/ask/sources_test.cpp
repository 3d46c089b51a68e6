// The sources of a question, over a real encrypted store on disk holding a generated mailbox of
// about 300 messages in two accounts: a readable one with junk, trash and a folder kept from the
// AI, and one whose AI switch is off; a risky verdict, conversations the user answered last,
// company and personal senders, due dates, saved people sharing a name, booking mail and calendar
// events of both accounts. Every message the AI may not read carries every word the questions
// use, so any leak shows. Plans are handed to the retrieval directly in a table; the command runs
// through Engine::call with the scripted fast model (or no AI set up) and a deterministic
// embedder. The clock is pinned to 23:30 UTC of yesterday: the needs-you list reads the last
// month by the store's own clock, so the mailbox is dated around the real day.
#include "ask/retrieval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ask/ask_mail.h"
#include "ask/passage.h"
#include "base/civil.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "newmail/meanings.h"
#include "services/host.h"
#include "services/scripted_model.h"
#include "store/calendar.h"
#include "store/meanings.h"
#include "store/settings.h"
#include "support/memory_secret_store.h"
#include "support/model_answers.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using Ids = std::vector<std::int64_t>;
using Groups = std::vector<std::vector<std::string>>;
using testing::flight_html;
using testing::ids_of;
using testing::iso;
using testing::kDay;
using testing::ok;
using testing::sql;
using testing::text_answer;

constexpr std::int64_t kHour = 3'600;
const std::int64_t kNow = (std::time(nullptr) / kDay - 1) * kDay + 23 * kHour + 1'800;
// Every word a question below looks for: the mail the AI may not read carries them all.
constexpr const char* kAllWords =
    "contract lunch budget report offer dentist refund invoice lisbon hotel alpha bravo charlie digest "
    "meetings flight";

// Texts with "refund" or "money back" mean one thing; nothing else can be embedded.
std::optional<std::vector<float>> embed(std::string_view text) {
  if (text.find("refund") != std::string_view::npos || text.find("money back") != std::string_view::npos) {
    return std::vector<float>{1.0F, 0.0F, 0.0F};
  }
  return std::nullopt;
}

std::unique_ptr<Engine> make_engine(Store store, std::int64_t now, std::string zone, std::shared_ptr<ScriptedModel> model) {
  Seams seams;
  seams.clock = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  seams.local_zone = std::move(zone);
  seams.scripted_ai = std::move(model);
  Host host;
  host.embedder = embed;
  return std::make_unique<Engine>(std::move(store), std::make_shared<testing::MemorySecretStore>(), std::move(host),
                                  sync::Limits{}, std::move(seams));
}

class Mailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open_with_key(dir_.path() / "mail.db", testing::kKeyA);
    ASSERT_TRUE(opened) << opened.error().message();
    const Store& s = *opened;
    me = testing::add_account(s, "me@home.test");
    sql(s, "UPDATE accounts SET prefs_json = ?1 WHERE id = ?2", R"({"ai_skip_folders": ["Private"]})", me);
    inbox = testing::add_folder(s, me, "INBOX", "inbox");
    sent = testing::add_folder(s, me, "Sent", "sent");
    const std::int64_t junk = testing::add_folder(s, me, "Junk", "junk");
    const std::int64_t trash = testing::add_folder(s, me, "Trash", "trash");
    const std::int64_t kept_away = testing::add_folder(s, me, "Private", "folder");
    off = testing::add_account(s, "me@off.test");
    sql(s, "UPDATE accounts SET prefs_json = ?1 WHERE id = ?2", R"({"ai_allowed": false})", off);
    const std::int64_t off_inbox = testing::add_folder(s, off, "INBOX", "inbox");

    // 240 digests, one every 20 hours back from now: about 36 of them in the last 30 days.
    for (int i = 0; i < 240; ++i) {
      digests.push_back(put(s, {.folder = inbox, .subject = "Digest issue " + std::to_string(i),
                                .from = "news@weekly.test", .date = kNow - (i + 1) * 20 * kHour}));
    }
    // What the AI may never read, each with every word of every question, all waiting for the user.
    for (const std::int64_t folder : {off_inbox, kept_away, junk, trash, inbox}) {
      const std::int64_t id = put(s, {.folder = folder, .subject = kAllWords, .from = "ann@acme.test",
                                      .text = kAllWords, .date = kNow - 2 * kHour});
      sql(s, "UPDATE messages SET priority = 'needs_you', due_at = ?2 WHERE id = ?1", id, kNow + 3 * kHour);
      EXPECT_TRUE(store::save_meaning(s, id, newmail::quantise(*embed("refund"))));
      forbidden.insert(id);
      if (folder == inbox) sql(s, "INSERT INTO verdicts SELECT message_key, 90, 2, '[]', 0 FROM messages WHERE id = ?1", id);
    }

    // Waiting for the user: a contract, lunch, and twenty client questions.
    contract = put(s, {.folder = inbox, .subject = "Contract review", .from = "ann@acme.test", .date = kNow - 3 * kHour});
    lunch = put(s, {.folder = inbox, .subject = "Lunch plans", .from = "bob@gmail.com", .date = kNow - 4 * kHour});
    lunch_menu = put(s, {.folder = inbox, .subject = "Lunch menu", .from = "newsletter@bistro.test", .date = kNow - 2 * kHour});
    for (int i = 0; i < 20; ++i) {
      questions.push_back(put(s, {.folder = inbox, .subject = "Question " + std::to_string(i),
                                  .from = "client" + std::to_string(i) + "@clients.test",
                                  .date = kNow - 5 * kHour - i * 60}));
    }
    for (const std::int64_t id : questions) sql(s, "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", id);
    sql(s, "UPDATE messages SET priority = 'needs_you' WHERE id IN (?1, ?2)", contract, lunch);

    // Due dates: tomorrow, and in three days.
    due_tomorrow = put(s, {.folder = inbox, .subject = "Form due", .from = "hr@corp.test", .date = kNow - 9 * kDay});
    due_later = put(s, {.folder = inbox, .subject = "Essay due", .from = "uni@school.test", .date = kNow - 9 * kDay});
    sql(s, "UPDATE messages SET due_at = ?2 WHERE id = ?1", due_tomorrow, kNow + 12 * kHour);
    sql(s, "UPDATE messages SET due_at = ?2 WHERE id = ?1", due_later, kNow + 3 * kDay);

    // Three topics that never all meet: one mail has them all, but outside last week.
    lisbon_hotel = put(s, {.folder = inbox, .subject = "Lisbon hotel", .from = "stay@inns.test", .date = kNow - 3 * kDay});
    put(s, {.folder = inbox, .subject = "Invoice for the hotel", .from = "billing@inns.test", .date = kNow - 15 * kDay});
    put(s, {.folder = inbox, .subject = "Lisbon flights", .from = "deals@air.test", .date = kNow - 2 * kDay});
    all_three = put(s, {.folder = inbox, .subject = "Lisbon hotel invoice", .from = "stay@inns.test",
                        .date = kNow - 20 * kDay});
    // Five topics: one mail matches three of them, another two.
    three_of_five = put(s, {.folder = inbox, .subject = "alpha bravo charlie", .from = "greek@letters.test",
                            .date = kNow - 6 * kDay});
    put(s, {.folder = inbox, .subject = "delta echo", .from = "greek@letters.test", .date = kNow - 6 * kDay});

    // Sam Lee's budget is older than a stranger's.
    sam_budget = put(s, {.folder = inbox, .subject = "Budget", .from = "sam@lee.test", .date = kNow - 8 * kDay});
    // Sam Ortiz has as much mail, so "Sam" may mean either.
    put(s, {.folder = inbox, .subject = "Hi", .from = "sam@ortiz.test", .date = kNow - 40 * kDay});
    other_budget = put(s, {.folder = inbox, .subject = "Budget", .from = "zed@other.test", .date = kNow - 7 * kDay});
    // Reports from x.com, a subdomain of it, and a lookalike.
    at_x = put(s, {.folder = inbox, .subject = "Quarterly report", .from = "a@x.com", .date = kNow - 12 * kDay});
    at_sub_x = put(s, {.folder = inbox, .subject = "Quarterly report", .from = "b@a.x.com", .date = kNow - 11 * kDay});
    at_bx = put(s, {.folder = inbox, .subject = "Quarterly report", .from = "c@bx.com", .date = kNow - 10 * kDay});

    // An offer the user answered last, and another offer.
    offer = put(s, {.folder = inbox, .subject = "Offer", .from = "carol@acme.test", .date = kNow - 5 * kDay});
    offer_reply = put(s, {.folder = sent, .subject = "Re: Offer", .from = "me@home.test", .to = {"carol@acme.test"},
                          .date = kNow - 4 * kDay,
                          .thread = testing::sql_value<std::string>(s, "SELECT rfc_id FROM messages WHERE id = ?1", offer)});
    other_offer = put(s, {.folder = inbox, .subject = "Offer", .from = "dan@acme.test", .date = kNow - 3 * kDay});

    // A refund asked for in words, and one meant without the word.
    refund = put(s, {.folder = inbox, .subject = "Refund request", .from = "shop@store.test", .text = "a refund please",
                     .date = kNow - 6 * kDay});
    money_back = put(s, {.folder = inbox, .subject = "Getting my money back", .from = "pat@gmail.com",
                         .text = "I would like my money back", .date = kNow - 6 * kDay});
    EXPECT_TRUE(store::save_meaning(s, refund, newmail::quantise(*embed("refund"))));
    EXPECT_TRUE(store::save_meaning(s, money_back, newmail::quantise(*embed("refund"))));

    dentist_mail = put(s, {.folder = inbox, .subject = "Dentist reminder", .from = "clinic@teeth.test",
                           .date = kNow - 2 * kDay});
    meetings = put(s, {.folder = inbox, .subject = "Team meetings schedule", .from = "boss@corp.test",
                       .date = kNow - kDay});
    ann_note = put(s, {.folder = inbox, .subject = "Agenda", .from = "ann@acme.test", .date = kNow - 6 * kHour});

    // Flights to Lisbon: the sooner one is risky.
    risky_flight = put(s, {.folder = inbox, .subject = "Your trip", .from = "tickets@air.test",
                           .html = flight_html("TP", "Lisbon Airport", kNow + kDay), .date = kNow - 10 * kDay});
    sql(s, "INSERT INTO verdicts SELECT message_key, 90, 2, '[]', 0 FROM messages WHERE id = ?1", risky_flight);
    flight = put(s, {.folder = inbox, .subject = "Your trip", .from = "tickets@air.test",
                     .html = flight_html("TP", "Lisbon Airport", kNow + 2 * kDay), .date = kNow - 9 * kDay});

    // Events: today's standup, tomorrow's meeting with Ann, a dentist appointment on the account's
    // calendar and one on the closed account's calendar.
    const std::int64_t local = ok(store::own_calendar(s));
    standup = event(s, local, "Standup", kNow - 13 * kHour, {});
    review = event(s, local, "Review", kNow - 11 * kHour, {});
    meeting = event(s, local, "Meeting with Ann", kNow + kDay, {"ann@acme.test"});
    const std::int64_t mine = ok(store::add_calendar(s, me, "caldav", "https://dav.test/me/", "Me", 10));
    dentist = event(s, mine, "Dentist appointment", kNow + 2 * kDay, {});
    const std::int64_t closed = ok(store::add_calendar(s, off, "caldav", "https://dav.test/off/", "Off", 10));
    forbidden.insert(-event(s, closed, "dentist", kNow + 2 * kDay, {}));
    forbidden.insert(-event(s, closed, "Standup", kNow - 12 * kHour, {}));

    engine_ = make_engine(std::move(*opened), kNow, "UTC", model_);
    auto person = [&](const char* name, const char* email) {
      auto saved = engine_->call("person_save", Json{{"name", name}, {"emails", {email}}});
      ASSERT_TRUE(saved) << saved.error().message();
    };
    person("Sam Lee", "sam@lee.test");
    person("Sam Ortiz", "sam@ortiz.test");
  }

  using Mail = testing::AskMail;
  std::int64_t put(const Store& s, const Mail& m) { return testing::put_ask_mail(s, m, ++uid_); }
  std::int64_t event(const Store& s, std::int64_t calendar, std::string title, std::int64_t starts,
                     std::vector<std::string> attendees) {
    return testing::put_ask_event(s, calendar, std::move(title), starts, std::move(attendees), ++uid_);
  }

  const Store& store() { return engine_->services().store; }
  ask::Found find(const Plan& plan, const std::vector<people::Resolved>& people = {},
                  const std::optional<ask::Around>& around = std::nullopt) {
    auto found = ask::ask_find(engine_->services(), plan, people, std::nullopt, around);
    EXPECT_TRUE(found) << found.error().message();
    if (!found) return {};
    for (const ask::Passage& p : found->passages) EXPECT_FALSE(forbidden.contains(p.id)) << p.id;
    return *found;
  }
  Result<Json> ask(Json args) { return engine_->call("ai_ask_sources", std::move(args)); }

  std::int64_t me = 0, inbox = 0, sent = 0, off = 0;
  Ids digests, questions;
  std::set<std::int64_t> forbidden;
  std::int64_t contract = 0, lunch = 0, lunch_menu = 0, due_tomorrow = 0, due_later = 0, lisbon_hotel = 0, all_three = 0;
  std::int64_t three_of_five = 0, sam_budget = 0, other_budget = 0, at_x = 0, at_sub_x = 0, at_bx = 0;
  std::int64_t offer = 0, offer_reply = 0, other_offer = 0, refund = 0, money_back = 0, dentist_mail = 0;
  std::int64_t meetings = 0, ann_note = 0, risky_flight = 0, flight = 0;
  std::int64_t standup = 0, review = 0, meeting = 0, dentist = 0;
  std::shared_ptr<ScriptedModel> model_ = std::make_shared<ScriptedModel>(std::string("api-key"));

 private:
  testing::TempDir dir_{"velmio-ask-sources"};
  std::unique_ptr<Engine> engine_;
  std::uint32_t uid_ = 0;
};

Plan plan_of(question::Kind kind, Groups topics, std::vector<std::string> words = {}) {
  Plan p;
  p.kind = kind;
  p.topics = std::move(topics);
  p.words = std::move(words);
  p.sure = true;
  return p;
}

struct Row {
  const char* name;
  Plan plan;
  std::vector<people::Resolved> people;
  Ids want;
  std::vector<bool> related;  // empty: none related
  std::size_t total;
  std::optional<ask::Around> around = std::nullopt;
};

TEST(Retrieval, ThresholdsAndNamedSenders) {
  const std::pair<std::size_t, std::size_t> thresholds[] = {{2, 2}, {3, 2}, {4, 2}, {5, 3}, {6, 3}};
  for (const auto& [groups, want] : thresholds) EXPECT_EQ(ask::partial_threshold(groups), want) << groups;
  const std::vector<std::string> entries{"x.com", "ann@acme.test"};
  EXPECT_TRUE(ask::names_sender("A@X.com", entries));
  EXPECT_TRUE(ask::names_sender("b@a.x.com", entries));
  EXPECT_TRUE(ask::names_sender("Ann@Acme.test", entries));
  EXPECT_FALSE(ask::names_sender("c@bx.com", entries));
  EXPECT_FALSE(ask::names_sender("x.com", std::vector<std::string>{"ax.com"}));
  EXPECT_FALSE(ask::names_sender("bob@acme.test", entries));
}

TEST_F(Mailbox, PlansGiveTheirRankedSources) {
  const auto with = [](Plan p, auto&& change) {
    change(p);
    return p;
  };
  const std::int64_t last_week = kNow - 7 * kDay;
  const people::Resolved sam{"Sam", {"sam@lee.test"}, {}, std::string("Sam Ortiz")};
  const people::Resolved x{"X", {}, {"x.com"}, std::nullopt};
  const std::string offer_thread =
      testing::sql_value<std::string>(store(), "SELECT thread_id FROM messages WHERE id = ?1", offer);
  const ask::Around offer_people = ok(ask::around(store(), me, offer_thread));
  const Groups five{{"alpha"}, {"bravo"}, {"charlie"}, {"delta"}, {"echo"}};
  Ids waiting_all{contract, lunch};
  waiting_all.insert(waiting_all.end(), questions.begin(), questions.end());

  const Row rows[] = {
      {"waiting on me, whatever else the plan says",
       with(plan_of(question::Kind::Fact, {}, {"budget"}), [](Plan& p) { p.waiting_on_me = true; }), {}, waiting_all,
       {}, 22},
      {"waiting on me about a contract",
       with(plan_of(question::Kind::List, {{"contract"}}), [](Plan& p) { p.waiting_on_me = true; }), {}, {contract}, {}, 1},
      {"a catch-up on a meeting is the brief", plan_of(question::Kind::CatchUp, {{"meeting"}, {"ann"}}), {},
       {-meeting, contract, ann_note}, {}, 3},
      {"meetings is no call word: the newest of the conversation", plan_of(question::Kind::CatchUp, {{"meetings"}}, {"meetings"}),
       {}, {meetings}, {}, 1},
      {"three topics never all meet: the undated retry, then a partial match",
       with(plan_of(question::Kind::Fact, {{"invoice"}, {"lisbon"}, {"hotel"}}),
            [&](Plan& p) {
              p.after = last_week;
              p.before = kNow;
              p.dated = true;
            }),
       {}, {all_three, lisbon_hotel}, {false, true}, 1},
      {"five topics need three", plan_of(question::Kind::Fact, five), {}, {three_of_five}, {true}, 0},
      {"two topics need both", plan_of(question::Kind::Fact, {{"alpha"}, {"echo"}}), {}, {}, {}, 0},
      {"three topics need two", plan_of(question::Kind::Fact, {{"alpha"}, {"bravo"}, {"echo"}}), {}, {three_of_five},
       {true}, 0},
      {"a sure list plan takes no partial matches", plan_of(question::Kind::List, five), {}, {}, {}, 0},
      {"the words' own list plan does", with(plan_of(question::Kind::List, five), [](Plan& p) { p.sure = false; }), {},
       {three_of_five}, {true}, 0},
      {"a name of two people does not narrow a fact question but lifts their mail",
       plan_of(question::Kind::Fact, {{"budget"}}, {"budget"}), {sam}, {sam_budget, other_budget}, {}, 2},
      {"without the name, newer first", plan_of(question::Kind::Fact, {{"budget"}}, {"budget"}), {},
       {other_budget, sam_budget}, {}, 2},
      {"in a list question it narrows", plan_of(question::Kind::List, {{"budget"}}, {"budget"}), {sam}, {sam_budget}, {},
       1},
      {"a named domain lifts itself and its subdomains, not a lookalike",
       plan_of(question::Kind::Fact, {{"report"}}, {"report"}), {x}, {at_sub_x, at_x, at_bx}, {}, 3},
      {"a personal sender before a company", plan_of(question::Kind::Fact, {{"lunch"}}, {"lunch"}), {},
       {lunch, lunch_menu}, {}, 2},
      {"the conversation asked about comes first, and only its people's mail",
       plan_of(question::Kind::Fact, {{"offer"}}, {"offer"}), {}, {offer_reply, offer, other_offer}, {}, 3, offer_people},
      {"a list gives one message per conversation, the newest from someone else",
       plan_of(question::Kind::List, {{"offer"}}, {"offer"}), {}, {other_offer, offer}, {}, 2},
      {"the meaning of the words adds what they missed, once",
       plan_of(question::Kind::Fact, {{"refund"}}, {"refund"}), {}, {refund, money_back}, {false, true}, 1},
      {"a plan question puts the coming month's matching events first",
       plan_of(question::Kind::Plan, {{"dentist"}}, {"dentist"}), {}, {-dentist, dentist_mail}, {}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ask::Found found = find(r.plan, r.people, r.around);
    EXPECT_EQ(ids_of(found.passages), r.want);
    std::vector<bool> related;
    for (const ask::Passage& p : found.passages) related.push_back(p.related);
    EXPECT_EQ(related, r.related.empty() ? std::vector<bool>(found.passages.size(), false) : r.related);
    EXPECT_EQ(found.total, r.total);
  }
}

TEST_F(Mailbox, NoWordsSearchTheLastThirtyDaysAndCutsKeepTheTotal) {
  // Nothing to go by: only the last 30 days.
  const ask::Found recent = find(plan_of(question::Kind::Fact, {}));
  ASSERT_EQ(recent.passages.size(), 20U);
  EXPECT_EQ(recent.total, 60U);
  for (const ask::Passage& p : recent.passages) EXPECT_GE(p.date, kNow - 30 * kDay);

  // A fact question counts what matched before the cut to 20.
  const ask::Found digest = find(plan_of(question::Kind::Fact, {{"digest"}}));
  EXPECT_EQ(digest.passages.size(), 20U);
  EXPECT_EQ(digest.total, 60U);

  // A list of the typed filters' 240 matches stops at 200, each without text.
  const ask::Around typed{{}, "", digests, 0};
  const ask::Found listed = find(plan_of(question::Kind::List, {}), {}, typed);
  ASSERT_EQ(listed.passages.size(), 200U);
  EXPECT_EQ(listed.total, 240U);
  EXPECT_EQ(listed.passages.front().id, digests.front());
  EXPECT_TRUE(listed.passages.front().text.empty());
}

TEST_F(Mailbox, TheAgendaAtHalfPastElevenIsTodayThenWaitingThenDueByTomorrow) {
  const Plan agenda = plan_of(question::Kind::Plan, {});
  // Twenty conversations are listed as waiting, two of them closed to the AI; the mail due
  // tomorrow is the 21st and is cut.
  Ids want{-standup, -review, contract, lunch};
  want.insert(want.end(), questions.begin(), questions.begin() + 16);
  const ask::Found full = find(agenda);
  EXPECT_EQ(ids_of(full.passages), want);
  EXPECT_EQ(full.total, 20U);

  for (const std::int64_t id : questions) sql(store(), "UPDATE messages SET priority = NULL WHERE id = ?1", id);
  const ask::Found light = find(agenda);
  EXPECT_EQ(ids_of(light.passages), (Ids{-standup, -review, contract, lunch, due_tomorrow}));
}

TEST(Agenda, ADayWithoutMidnightStillAnswers) {
  // Brazil moved its clocks from 00:00 to 01:00 on 4 November 2018.
  auto opened = Store::open_in_memory();
  ASSERT_TRUE(opened);
  testing::add_account(*opened, "me@home.test");
  const std::int64_t noon = civil::days_from_civil(2018, 11, 4) * kDay + 15 * kHour;
  ics::IcsEvent e;
  e.uid = "brazil";
  e.title = "Churrasco";
  e.starts = noon;
  e.ends = noon + kHour;
  const std::int64_t calendar = ok(store::own_calendar(*opened));
  const std::int64_t id = ok(store::save_event(*opened, calendar, std::nullopt, std::nullopt, std::nullopt, false, e, ""));
  const auto engine = make_engine(std::move(*opened), noon, "America/Sao_Paulo", nullptr);
  Plan agenda;
  agenda.kind = question::Kind::Plan;
  const auto found = ask::ask_find(engine->services(), agenda, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(ids_of(found->passages), (Ids{-id}));
}

// ---- the command

TEST_F(Mailbox, TheCommandGatesPlansAndAnswers) {
  // Off: refused before the question is even read.
  ASSERT_TRUE(store::set_setting(store(), "ai_chat", "off"));
  auto off_answer = ask({{"question", ""}});
  ASSERT_FALSE(off_answer);
  EXPECT_EQ(off_answer.error().code(), "ai_off");
  ASSERT_TRUE(store::set_setting(store(), "ai_chat", "on"));
  auto blank = ask({{"question", "  \t "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Ask something first.");

  model_->script({text_answer(R"({"answer": "fact", "names": [], "topics": [], "about_itself": true})")});
  EXPECT_EQ(ok(ask({{"question", "How do you search my mail?"}})),
            (Json{{"kind", "about_itself"}, {"sources", Json::array()}, {"total", 0}}));

  // The risky booking's flight leaves sooner and is never the answer.
  model_->script({text_answer(R"({"answer": "fact", "names": ["my"], "topics": [{"words": ["flight"]}, {"words": ["lisbon"]}]})")});
  const Json fact = ok(ask({{"question", "When does my flight to Lisbon leave?"}}));
  EXPECT_EQ(fact.at("kind"), "fact");
  ASSERT_EQ(fact.at("sources").size(), 1U);
  EXPECT_EQ(fact.at("sources")[0].at("id"), flight);
  EXPECT_EQ(fact.at("fact").at("kind"), "flight");

  // Filters naming only an account: the model plans, and the filters still bound the search.
  model_->script({text_answer(R"({"answer": "list", "names": [], "topics": [{"words": ["offer"]}]})")});
  const std::size_t asked = model_->requests().size();
  const Json offers = ok(ask({{"question", "offers?"}, {"filters", {{"account", me}}}}));
  EXPECT_EQ(model_->requests().size(), asked + 1);
  EXPECT_EQ(offers.at("kind"), "list");
  ASSERT_EQ(offers.at("sources").size(), 2U);
  EXPECT_EQ(offers.at("sources")[0].at("id"), other_offer);
  EXPECT_EQ(offers.at("sources")[1].at("id"), offer);
  EXPECT_EQ(offers.at("sources")[0].at("source_type"), "email");
  EXPECT_EQ(offers.at("words"), (Json{"offer"}));
  EXPECT_EQ(offers.at("plan"), (Json{{"answer", "list"}, {"names", Json::array()}, {"topics", {{{"words", {"offer"}}}}}}));

  // Filters with words: the question's own words, kind fact, nothing to carry; no model asked.
  const Json typed = ok(ask({{"question", "budget"}, {"filters", {{"words", {"budget"}}}}}));
  EXPECT_EQ(model_->requests().size(), asked + 1);
  EXPECT_EQ(typed.at("kind"), "fact");
  EXPECT_TRUE(typed.at("plan").is_null());
  EXPECT_EQ(typed.at("sources").size(), 2U);

  // Nothing to look for, unless a conversation is asked about.
  const std::string hello = R"({"answer": "fact", "names": [], "topics": []})";
  model_->script({text_answer(hello), text_answer(hello), text_answer(hello)});
  auto nothing = ask({{"question", "hello"}});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "Say what to look for, like who it's from or what it's about.");
  const std::string thread = testing::sql_value<std::string>(store(), "SELECT thread_id FROM messages WHERE id = ?1", offer);
  const Json about = ok(ask({{"question", "hello"}, {"about", {{"account_id", me}, {"thread_id", thread}}}}));
  EXPECT_FALSE(about.at("sources").empty());
  // Filters that match nothing give nothing to go by.
  auto unmatched = ask({{"question", "hello"}, {"filters", {{"account", 999}}}});
  ASSERT_FALSE(unmatched);
  EXPECT_EQ(unmatched.error().message(), "Say what to look for, like who it's from or what it's about.");

  // A name two saved people share.
  model_->script({text_answer(R"({"answer": "fact", "names": ["Sam"], "topics": [{"words": ["budget"]}]})")});
  const Json sam = ok(ask({{"question", "Sam's budget?"}}));
  ASSERT_EQ(sam.at("others").size(), 1U);
  EXPECT_EQ(sam.at("others")[0].at("name"), "Sam");
  EXPECT_EQ(sam.at("sources")[0].at("id"), sam_budget);

  // An event among the sources.
  model_->script({text_answer(R"({"answer": "plan", "names": [], "topics": [{"words": ["dentist"]}]})")});
  const Json plan = ok(ask({{"question", "what about the dentist?"}}));
  EXPECT_EQ(plan.at("kind"), "plan");
  EXPECT_EQ(plan.at("sources")[0].at("id"), -dentist);
  EXPECT_EQ(plan.at("sources")[0].at("source_type"), "event");
  EXPECT_TRUE(plan.at("others").is_array() && plan.at("others").empty());

  // No AI set up: the question's own words.
  model_->set_credential(std::nullopt);
  const Json words = ok(ask({{"question", "invoices from Acme"}}));
  EXPECT_EQ(words.at("kind"), "list");
  EXPECT_TRUE(words.at("plan").is_null());
  EXPECT_EQ(words.at("words"), (Json{"invoices", "from", "acme"}));
}

TEST_F(Mailbox, TheArgumentIsReadInBothForms) {
  model_->set_credential(std::nullopt);
  const auto refused = [&](Json args) {
    auto r = ask(std::move(args));
    return !r && r.error().message() == "Bad request.";
  };
  EXPECT_TRUE(refused({{"question", "offer"}, {"previous", nullptr}}));
  EXPECT_TRUE(refused({{"question", "offer"}, {"about", {{"account_id", me}}}}));
  EXPECT_TRUE(refused(Json::array({"offer"})));
  EXPECT_TRUE(refused({{"question", 5}}));
  EXPECT_TRUE(ask(Json::array({"offer", nullptr})));
  EXPECT_TRUE(ask({{"question", "offer"}, {"quick", true}, {"previous_plan", nullptr}, {"previous", {"earlier"}}}));
  EXPECT_TRUE(ask({{"question", "offer"}, {"previous_plan", {{"answer", "list"}}}, {"scope", me}}));
  EXPECT_TRUE(ask({{"question", "offer"}, {"previous_plan", 7}}));
}

}  // namespace
}  // namespace velmio
