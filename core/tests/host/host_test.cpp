#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/after_answer.h"
#include "classify/alerts.h"
#include "host/engine_host.h"
#include "host/folders.h"
#include "host/links.h"
#include "host/open_mail.h"
#include "on_device/on_device.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio::host {
namespace {

using velmio::testing::MemorySecretStore;
using velmio::testing::TempDir;
using velmio::testing::write_file;
using namespace std::chrono_literals;

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// ---------------------------------------------------------------- folders and names

TEST(Folders, DataFolderUnderXdgDataHomeIsCreatedOwnerOnly) {
  TempDir tmp("velmio-host");
  const auto base = tmp.path() / "new" / "share";
  EnvVar xdg("XDG_DATA_HOME", base.c_str());
  auto folder = data_folder();
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, base / "com.brenic.zibbo");
  EXPECT_EQ(mode_of(*folder), 0700u);
  EXPECT_EQ(mode_of(base), 0700u);
  auto again = data_folder();  // an existing folder is fine
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *folder);
}

TEST(Folders, RelativeOrEmptyXdgDataHomeFallsBackToHome) {
  TempDir tmp("velmio-host");
  EnvVar home("HOME", tmp.path().c_str());
  for (const char* value : {"relative/share", ""}) {
    EnvVar xdg("XDG_DATA_HOME", value);
    auto folder = data_folder();
    ASSERT_TRUE(folder) << value;
    EXPECT_EQ(*folder, tmp.path() / ".local" / "share" / "com.brenic.zibbo") << value;
  }
}

TEST(Folders, DataFolderThatIsAFileFails) {
  TempDir tmp("velmio-host");
  write_file(tmp / "com.brenic.zibbo", "x");
  EnvVar xdg("XDG_DATA_HOME", tmp.path().c_str());
  EXPECT_FALSE(data_folder());
}

TEST(Folders, SavedFilesFolderFollowsUserDirs) {
  TempDir tmp("velmio-host");
  EnvVar home("HOME", tmp.path().c_str());
  EnvVar config("XDG_CONFIG_HOME", (tmp / "config").c_str());
  std::filesystem::create_directories(tmp / "config");
  struct Case {
    const char* dirs;  // nullptr: no user-dirs.dirs at all
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {nullptr, tmp / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", tmp / "Fetched"},
      {"# only documents\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", tmp / "Docs"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      // The home folder itself means "not set"; a relative value is not a folder.
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"Docs\"\n", tmp / "Downloads"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(tmp / "config" / "user-dirs.dirs");
    if (c.dirs != nullptr) write_file(tmp / "config" / "user-dirs.dirs", c.dirs);
    EXPECT_EQ(saved_files_folder(), c.expected) << (c.dirs ? c.dirs : "(none)");
  }
}

TEST(Folders, DeviceNamePrefersPrettyHostnameThenHostName) {
  TempDir tmp("velmio-host");
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  const std::string host_name = buf;
  struct Case {
    const char* file;  // nullptr: no file
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"PRETTY_HOSTNAME=\"Ana's Laptop\"\nCHASSIS=laptop\n", "Ana's Laptop"},
      {"PRETTY_HOSTNAME='  Büro  '\n", "Büro"},
      {"PRETTY_HOSTNAME=\n", host_name},
      {"PRETTY_HOSTNAME=\"\xff\xfe\"\n", host_name},
      {"CHASSIS=desktop\n", host_name},
      {nullptr, host_name},
  };
  for (const auto& c : cases) {
    const auto file = tmp / "machine-info";
    std::filesystem::remove(file);
    if (c.file != nullptr) write_file(file, c.file);
    EXPECT_EQ(device_name(file), c.expected) << (c.file ? c.file : "(none)");
  }
}

TEST(Folders, LaunchedIsTheFirstInstant) {
  const auto first = launched();
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(launched(), first);
}

// ---------------------------------------------------------------- links

TEST(Links, OnlyWebAndMailLinksLeaveTheApp) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://example.com/a?b#c", true}, {"http://127.0.0.1/x", true},  {"HTTPS://Example.com", true},
      {"mailto:a@example.com", true},      {"MAILTO:a@example.com", true}, {"ftp://example.com/", false},
      {"file:///etc/passwd", false},       {"javascript:alert(1)", false}, {"https:example.com", false},
      {"http:///path", false},             {"data:text/html,x", false},    {"zibbo://localhost/", false},
      {"", false},                         {"no scheme", false},           {"ht tp://x", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(may_open_outside(address), allowed) << address;
}

TEST(Links, AMailtoLinkLeavesWithItsRecipientsAndTextOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"mailto:ann@example.org", "mailto:ann@example.org"},
      {"mailto:ann@example.org?subject=Hi&body=See%20you", "mailto:ann@example.org?subject=Hi&body=See%20you"},
      {"MAILTO:ann@example.org?CC=bob@example.org&Bcc=c@example.org&To=d@example.org",
       "mailto:ann@example.org?CC=bob@example.org&Bcc=c@example.org&To=d@example.org"},
      {"mailto:ann@example.org?attach=/etc/passwd&subject=Hi", "mailto:ann@example.org?subject=Hi"},
      {"mailto:ann@example.org?subject=Hi&attachment=~/.ssh/id_rsa&body=x", "mailto:ann@example.org?subject=Hi&body=x"},
      {"mailto:?attach=/etc/passwd", "mailto:"},
      {"mailto:ann@example.org?subject=Hi#attach=/etc/passwd", "mailto:ann@example.org?subject=Hi"},
      {"mailto:ann@example.org?&&subject=Hi&", "mailto:ann@example.org?subject=Hi"},
      {"https://example.org/?attach=x#y", "https://example.org/?attach=x#y"},
  };
  for (const auto& [address, handed] : cases) EXPECT_EQ(outside_form(address), handed) << address;
}

class OneClickPage : public ::testing::Test {
 protected:
  TempDir temp{"velmio-tmp"};
  TempDir other{"velmio-other"};

  std::filesystem::path write_page(const std::filesystem::path& folder, const std::string& name, mode_t mode = 0600) {
    const auto p = folder / name;
    write_file(p, "<!doctype html>");
    ::chmod(p.c_str(), mode);
    return p;
  }
  static std::string url(const std::filesystem::path& p) { return "file://" + p.string(); }
};

TEST_F(OneClickPage, OnlyTheUnsubscribePageWrittenByTheRuleOpens) {
  const auto good = write_page(temp.path(), "velmio-unsubscribe-42-1765700000000000000.html");
  EXPECT_TRUE(is_one_click_page(url(good), temp.path()));
  EXPECT_TRUE(is_one_click_page("file://localhost" + good.string(), temp.path()));

  const auto loose = write_page(temp.path(), "velmio-unsubscribe-43-1.html", 0644);
  const auto renamed = write_page(temp.path(), "velmio-unsubscribe-x-1.html");
  const auto other_name = write_page(temp.path(), "notes.html");
  const auto elsewhere = write_page(other.path(), "velmio-unsubscribe-44-1.html");
  std::filesystem::create_directory(temp / "sub");
  const auto deeper = write_page(temp / "sub", "velmio-unsubscribe-45-1.html");
  const auto link = temp / "velmio-unsubscribe-46-1.html";
  std::filesystem::create_symlink(elsewhere, link);
  const auto hard = temp / "velmio-unsubscribe-47-1.html";
  std::filesystem::create_hard_link(write_page(other.path(), "target.html"), hard);
  const std::vector<std::string> refused = {
      url(loose),
      url(renamed),
      url(other_name),
      url(elsewhere),
      url(deeper),
      url(link),
      url(hard),
      url(temp / "velmio-unsubscribe-48-1.html"),  // no such file
      url(temp / "sub" / ".." / good.filename()),
      url(good) + "?x=1",
      "file://otherhost" + good.string(),
      "https://example.com/" + good.filename().string(),
  };
  for (const auto& address : refused) EXPECT_FALSE(is_one_click_page(address, temp.path())) << address;
}

TEST_F(OneClickPage, GuardedOpenerPassesWebAndThePageOnly) {
  std::vector<std::string> opened;
  auto opener = guarded_url_opener(
      [&](std::string_view a) -> Result<void> {
        opened.emplace_back(a);
        return {};
      },
      temp.path());
  const auto page = write_page(temp.path(), "velmio-unsubscribe-1-2.html");
  const auto stray = write_page(temp.path(), "page.html");
  EXPECT_TRUE(opener("https://accounts.example.com/signin"));
  EXPECT_TRUE(opener("http://list.example.com/leave"));
  EXPECT_TRUE(opener(url(page)));
  EXPECT_FALSE(opener(url(stray)));
  EXPECT_FALSE(opener("mailto:list@example.com"));  // the engine sends its own mail
  EXPECT_FALSE(opener("ftp://example.com/"));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://accounts.example.com/signin", "http://list.example.com/leave",
                                              url(page)}));
  EXPECT_EQ(guarded_url_opener(nullptr), nullptr);
}

// ---------------------------------------------------------------- opening the store

struct Lines {
  std::mutex mutex;
  std::string text;
  LineSink sink() {
    return [this](std::string_view t) {
      std::lock_guard lock(mutex);
      text += t;
    };
  }
  std::string get() {
    std::lock_guard lock(mutex);
    return text;
  }
};

TEST(OpenMail, NewStoreWritesNoLineAndAMissingKeyStartsFresh) {
  TempDir tmp("velmio-host");
  MemorySecretStore secrets;
  Lines lines;
  {
    auto opened = open_mail(tmp / "mail.db", secrets, lines.sink());
    ASSERT_TRUE(std::holds_alternative<MailOpened>(opened));
    EXPECT_FALSE(std::get<MailOpened>(opened).key_missing);
    EXPECT_EQ(lines.get(), "");
  }
  MemorySecretStore empty;  // the key is gone
  auto fresh = open_mail(tmp / "mail.db", empty, lines.sink());
  ASSERT_TRUE(std::holds_alternative<MailOpened>(fresh));
  EXPECT_TRUE(std::get<MailOpened>(fresh).key_missing);
  EXPECT_TRUE(lines.get().starts_with("mail database key missing, unreadable mail kept at " + tmp.path().string()))
      << lines.get();
}

TEST(OpenMail, UnopenableFileGivesTheReason) {
  TempDir tmp("velmio-host");
  std::filesystem::create_directory(tmp / "mail.db");
  MemorySecretStore secrets;
  Lines lines;
  auto opened = open_mail(tmp / "mail.db", secrets, lines.sink());
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_FALSE(std::get<std::string>(opened).empty());
}

// ---------------------------------------------------------------- the engine host

// A clock the test moves: commands of the fake runner advance it by the time they "ran".
struct FakeClock {
  std::atomic<std::int64_t> ns{0};
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.load()));
  }
};

class EngineHostTest : public ::testing::Test {
 protected:
  TempDir data{"velmio-host"};
  Lines lines;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, Json>> events;

  HostOptions options() {
    HostOptions o;
    o.data_dir = data.path();
    o.saved_files_dir = data / "saved";
    o.secrets = std::make_shared<MemorySecretStore>();
    o.log = lines.sink();
    o.events = [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(std::string(name), payload);
    };
    return o;
  }

  static Result<Json> call_and_wait(EngineHost& host, std::string cmd, Json args) {
    std::promise<Result<Json>> answered;
    host.call(std::move(cmd), std::move(args), [&](Result<Json> r) { answered.set_value(std::move(r)); });
    return answered.get_future().get();
  }
};

TEST_F(EngineHostTest, StartsOnANewStoreAndAnswersCommands) {
  auto host = EngineHost::start(options());
  ASSERT_TRUE(host) << host.error().message();
  EXPECT_FALSE((*host)->cant_start());
  EXPECT_TRUE(std::filesystem::exists(data / "mail.db"));
  EXPECT_TRUE(lines.get().starts_with("mail database opened in ")) << lines.get();
  EXPECT_FALSE((*host)->device().empty());

  auto accounts = call_and_wait(**host, "list_accounts", Json::object());
  ASSERT_TRUE(accounts) << accounts.error().message();
  EXPECT_EQ(*accounts, Json::array());

  auto unknown = call_and_wait(**host, "no_such_command", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "invalid");
  EXPECT_EQ(unknown.error().message(), "Unknown command: no_such_command");
}

// Every way in builds its engine here, so the app, velmio-call and the test core host all show
// this system's answer: no on-device model, and no meaning search.
TEST_F(EngineHostTest, TheEngineHasTheSystemsModelWhichIsNotHereAndNoEmbedder) {
  auto host = EngineHost::start(options());
  ASSERT_TRUE(host) << host.error().message();
  Engine& engine = (*host)->engine();
  EXPECT_FALSE(engine.host().embedder);
  ASSERT_TRUE(engine.host().on_device);
  EXPECT_EQ(on_device::on_device_state(engine.services()), on_device::kNotHere);
  auto in_use = on_device::on_device_in_use(engine.services());
  ASSERT_TRUE(in_use) << in_use.error().message();
  EXPECT_FALSE(*in_use);

  auto asked = on_device::ask_on_device(engine.services(), "system", "prompt", Json{{"type", "object"}});
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().code(), "ai_key");
  EXPECT_EQ(asked.error().message(), "The on-device AI isn't ready on this computer yet.");

  auto meaning = call_and_wait(**host, "search_meaning", Json{{"text", "invoices from last spring"}});
  ASSERT_TRUE(meaning) << meaning.error().message();
  EXPECT_EQ(*meaning, (Json{{"available", false}, {"ids", Json::array()}}));
}

TEST_F(EngineHostTest, AMissingDataFolderIsMadeAndAFileIsRefused) {
  auto o = options();
  o.data_dir = data / "new" / "folder";
  auto host = EngineHost::start(std::move(o));
  ASSERT_TRUE(host) << host.error().message();
  EXPECT_EQ(mode_of(data / "new" / "folder"), 0700u);
  EXPECT_TRUE(std::filesystem::exists(data / "new" / "folder" / "mail.db"));
  write_file(data / "plain", "x");
  auto o2 = options();
  o2.data_dir = data / "plain";
  EXPECT_FALSE(EngineHost::start(std::move(o2)));
}

TEST_F(EngineHostTest, HooksReachTheEventsAndTheGuardedOpener) {
  std::vector<std::string> opened;
  auto o = options();
  o.url_opener = [&](std::string_view a) -> Result<void> {
    opened.emplace_back(a);
    return {};
  };
  auto host = EngineHost::start(std::move(o));
  ASSERT_TRUE(host);
  Engine& engine = (*host)->engine();
  engine.host().new_mail_listener(7);
  EXPECT_TRUE(engine.host().url_opener("https://example.com/"));
  EXPECT_FALSE(engine.host().url_opener("file:///etc/passwd"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});
  std::lock_guard lock(events_mutex);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "new-mail");
  EXPECT_TRUE(events[0].second.is_null());
}

TEST_F(EngineHostTest, TheAlertHookGetsEachAlertWithItsEngine) {
  // Without a hook the test alert says notifications aren't there; with one it reaches the hook,
  // which is handed the engine that raised it.
  auto bare = EngineHost::start(options());
  ASSERT_TRUE(bare);
  auto refused = call_and_wait(**bare, "alert_test", Json::object());
  ASSERT_FALSE(refused);
  bare->reset();

  std::mutex mutex;
  std::vector<std::pair<Engine*, Alert>> seen;
  auto o = options();
  o.alert_sender = [&](Engine& engine, const Alert& alert) {
    std::lock_guard lock(mutex);
    seen.emplace_back(&engine, alert);
  };
  auto host = EngineHost::start(std::move(o));
  ASSERT_TRUE(host);
  auto sent = call_and_wait(**host, "alert_test", Json::object());
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(*sent, (Json{{"sent", true}}));
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, &(*host)->engine());
  EXPECT_EQ(seen[0].second, (Alert{"Velmio", "", "Notifications are working.", std::nullopt, true}));
}

TEST_F(EngineHostTest, UnopenableStoreRunsOnAndEveryCallAnswersTheReason) {
  std::filesystem::create_directory(data / "mail.db");
  std::atomic<int> ran{0};
  auto o = options();
  o.run_for_testing = [&](Engine&, std::string_view, const Json&) -> Result<Json> {
    ++ran;
    return Json(nullptr);
  };
  auto host = EngineHost::start(std::move(o));
  ASSERT_TRUE(host) << host.error().message();
  ASSERT_TRUE((*host)->cant_start());
  EXPECT_TRUE(lines.get().find("mail database opened in ") != std::string::npos) << lines.get();
  auto answer = call_and_wait(**host, "list_accounts", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "invalid");
  EXPECT_EQ(answer.error().message(), *(*host)->cant_start());
  EXPECT_EQ(ran.load(), 0);  // the engine is never reached
}

TEST_F(EngineHostTest, AThrowingJobAnswersInvalidAndTheNextCallWorks) {
  auto o = options();
  o.run_for_testing = [](Engine& engine, std::string_view cmd, const Json& args) -> Result<Json> {
    if (cmd == "explode") throw std::runtime_error("the job broke");
    if (cmd == "explode_oddly") throw 42;
    if (cmd == "echo") return args;
    return engine.call(cmd, args);
  };
  auto host = EngineHost::start(std::move(o));
  ASSERT_TRUE(host);
  auto broke = call_and_wait(**host, "explode", nullptr);
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error().to_json_text(), R"({"code":"invalid","message":"the job broke"})");
  auto odd = call_and_wait(**host, "explode_oddly", nullptr);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().code(), "invalid");
  auto echo = call_and_wait(**host, "echo", nullptr);
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->is_null());
  EXPECT_TRUE(call_and_wait(**host, "list_accounts", Json::object()));
}

// What a command leaves for after its answer runs on its worker once the answer is handed over,
// a failure as a log line; the host's end waits for it (velmio-call ends its host right after
// printing the answer).
TEST_F(EngineHostTest, WorkLeftForAfterTheAnswerRunsOnceItIsHandedOver) {
  std::mutex m;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(m);
    order.push_back(std::move(what));
  };
  auto o = options();
  o.run_for_testing = [&](Engine&, std::string_view, const Json&) -> Result<Json> {
    EXPECT_TRUE(after_answer::queue("the test's step", [&note]() -> Result<void> {
      note("work");
      return fail(CoreError::invalid("The disk is full."));
    }));
    note("command");
    return Json(nullptr);
  };
  auto host = EngineHost::start(std::move(o));
  ASSERT_TRUE(host);
  std::promise<void> answered;
  (*host)->call("failing", nullptr, [&](Result<Json>) {
    note("answer");
    answered.set_value();
  });
  answered.get_future().wait();
  host->reset();
  EXPECT_EQ(order, (std::vector<std::string>{"command", "answer", "work"}));
  EXPECT_NE(lines.get().find("After an answer, the test's step failed: The disk is full.\n"), std::string::npos)
      << lines.get();
}

TEST_F(EngineHostTest, TimingLineFromFourHundredMillisecondsOrWithTheVariable) {
  FakeClock clock;
  auto o = options();
  o.clock_for_testing = [&] { return clock.now(); };
  o.run_for_testing = [&](Engine&, std::string_view, const Json& args) -> Result<Json> {
    clock.ns += args.at("ms").get<std::int64_t>() * 1'000'000;
    return Json(nullptr);
  };
  auto host = EngineHost::start(std::move(o));
  ASSERT_TRUE(host);
  EnvVar unset("VELMIO_TIMING", nullptr);
  const auto before = lines.get();
  ASSERT_TRUE(call_and_wait(**host, "quick", Json{{"ms", 399}, {"password", "hunter2-secret"}}));
  EXPECT_EQ(lines.get(), before);
  ASSERT_TRUE(call_and_wait(**host, "slow", Json{{"ms", 400}, {"password", "hunter2-secret"}}));
  std::string added = lines.get().substr(before.size());
  EXPECT_TRUE(added.starts_with("[")) << added;
  EXPECT_TRUE(added.find(" since launch] slow: waited 0ns, ran 400ms\n") != std::string::npos) << added;
  EXPECT_EQ(added.find("hunter2"), std::string::npos);

  EnvVar every("VELMIO_TIMING", "");
  ASSERT_TRUE(call_and_wait(**host, "tiny", Json{{"ms", 0}, {"password", "hunter2-secret"}}));
  added = lines.get().substr(before.size());
  EXPECT_TRUE(added.ends_with(" since launch] tiny: waited 0ns, ran 0ns\n")) << added;
  EXPECT_EQ(lines.get().find("hunter2"), std::string::npos);
}

TEST_F(EngineHostTest, HeldCallsDoNotDelayAFastOne) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> holding{0};
  auto o = options();
  o.run_for_testing = [&](Engine& engine, std::string_view cmd, const Json& args) -> Result<Json> {
    if (cmd == "hold") {
      ++holding;
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      return Json(nullptr);
    }
    return engine.call(cmd, args);
  };
  auto host = EngineHost::start(std::move(o));
  ASSERT_TRUE(host);
  std::atomic<int> held_answers{0};
  for (int i = 0; i < 40; ++i) (*host)->call("hold", nullptr, [&](Result<Json>) { ++held_answers; });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (holding.load() < 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(holding.load(), 40);  // all forty run at once, each on its own worker

  auto fast = call_and_wait(**host, "list_accounts", Json::object());
  EXPECT_TRUE(fast);
  EXPECT_EQ(held_answers.load(), 0);
  EXPECT_EQ((*host)->worker_threads(), 41u);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  host->reset();  // the pool lets the held jobs finish and joins its threads
  EXPECT_EQ(held_answers.load(), 40);
}

TEST(WorkerPool, IdleThreadsAreReused) {
  WorkerPool pool;
  for (int i = 0; i < 5; ++i) {
    std::promise<void> done;
    pool.run([&] { done.set_value(); });
    done.get_future().get();
    // The thread goes back to waiting just after the job; give it that moment.
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool.threads(), 1u);
}

}  // namespace
}  // namespace velmio::host
