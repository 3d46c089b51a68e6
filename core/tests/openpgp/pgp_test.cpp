// The OpenPGP key commands through Engine::call: each inbox's own key kept in a real keyring
// (gnome-keyring in this program's own session), keys made by a real GnuPG in a throw-away home,
// correspondents' keys in a real store, and a second key refused also when two programs race.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "host/engine_host.h"
#include "host/folders.h"
#include "pgp/keys.h"
#include "secrets/secrets.h"
#include "store/accounts.h"
#include "store/pgp_keys.h"
#include "support/gpg_home.h"
#include "support/memory_secret_store.h"
#include "support/pgp_packets.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::GpgHome;

constexpr std::string_view kSecondKey =
    "This inbox already has an encryption key. Remove it first to use a different one.";

std::string unique_service() {
  static std::atomic<int> n{0};
  return "com.velmio.test.pgp." + std::to_string(::getpid()) + "." + std::to_string(n++);
}

// The error's own text (without the kind's prefix), or the answer when there was none.
std::string error_text(const Result<Json>& r) { return r ? std::string("(answered) ") + r->dump() : r.error().text(); }

class PgpCommands : public ::testing::Test {
 protected:
  PgpCommands()
      : secrets(std::make_shared<KeychainStore>(unique_service())),
        engine(testing::open_store(), secrets) {
    ann = testing::add_account(engine.store(), "Ann@Example.test");
    bob = testing::add_account(engine.store(), "bob@example.test");
  }
  void TearDown() override { testing::expect_invariants(engine.store()); }

  Result<Json> call(std::string_view name, Json args) { return engine.call(name, std::move(args)); }
  Json ok(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }

  // One message with a stored body per account; `pgp` gives the body OpenPGP state.
  std::int64_t message_with_body(std::int64_t account, std::uint32_t uid, bool pgp) {
    const auto folder = testing::add_folder(engine.store(), account, "INBOX" + std::to_string(uid), "inbox");
    testing::MessageRow m;
    m.folder_id = folder;
    m.uid = uid;
    m.thread_id = "t" + std::to_string(uid);
    const auto id = testing::add_message(engine.store(), m);
    testing::sql(engine.store(), "INSERT INTO bodies (message_id, text, attachments_json, pgp_json) VALUES (?1, 'x', '[]', ?2)",
                 id, pgp ? std::optional<std::string>(R"({"encrypted":true})") : std::nullopt);
    return id;
  }
  bool has_body(std::int64_t message_id) {
    return testing::sql_value<bool>(engine.store(), "SELECT EXISTS (SELECT 1 FROM bodies WHERE message_id = ?1)",
                                    message_id);
  }

  std::shared_ptr<KeychainStore> secrets;
  Engine engine;
  std::int64_t ann = 0, bob = 0;
  GpgHome gpg;
};

TEST_F(PgpCommands, StatusGenerateAndRemoveOfTheOwnKey) {
  const Json none = {{"has_key", false}, {"fingerprint", nullptr}, {"created_at", nullptr}, {"public_key", nullptr}};
  EXPECT_EQ(ok("pgp_status", {{"account_id", ann}}), none);

  const Json made = ok("pgp_generate", {{"account_id", ann}});
  ASSERT_TRUE(made.value("has_key", false)) << made.dump();
  EXPECT_EQ(made["fingerprint"].get<std::string>().size(), 40u);
  EXPECT_GT(made["created_at"].get<std::int64_t>(), 1'600'000'000);
  EXPECT_EQ(ok("pgp_status", {{"account_id", ann}}), made);
  // GnuPG reads the answer's public key: one user id, the stored address lower-cased.
  const std::string listed = gpg.ok({"--with-colons", "--show-keys"}, made["public_key"].get<std::string>());
  EXPECT_NE(listed.find(made["fingerprint"].get<std::string>()), std::string::npos);
  EXPECT_NE(listed.find("Me <ann@example.test>"), std::string::npos) << listed;
  EXPECT_EQ(ok("pgp_status", {{"account_id", bob}}), none) << "the other inbox has none";

  auto again = call("pgp_generate", {{"account_id", ann}});
  EXPECT_EQ(error_text(again), kSecondKey);
  EXPECT_EQ(ok("pgp_status", {{"account_id", ann}}), made) << "the first key stays";

  EXPECT_EQ(ok("pgp_remove", {{"account_id", ann}}), (Json{{"removed", true}}));
  EXPECT_EQ(ok("pgp_status", {{"account_id", ann}}), none);
  EXPECT_EQ(ok("pgp_remove", {{"account_id", ann}}), (Json{{"removed", true}})) << "also without a key";
}

TEST_F(PgpCommands, AStoredEntryThatNoLongerReadsIsNoKeyButStillBlocksASecond) {
  ASSERT_TRUE(secrets->set("pgp_secret:" + std::to_string(ann), "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nbroken"));
  EXPECT_EQ(ok("pgp_status", {{"account_id", ann}})["has_key"], false);
  EXPECT_EQ(error_text(call("pgp_generate", {{"account_id", ann}})), kSecondKey);
  const std::string fpr = gpg.make("Ann <ann@example.test>", "ed25519", "cert,sign");
  gpg.add_subkey(fpr, "cv25519", "encr");
  EXPECT_EQ(error_text(call("pgp_import_secret", {{"account_id", ann}, {"armored", gpg.secret_armor(fpr)}})), kSecondKey);
}

TEST_F(PgpCommands, ImportingASecretKeyAnswersEachCaseWithItsText) {
  AccountPrefs prefs;
  prefs.aliases = {Addr{"", "Alias@Example.test"}};
  auto account = store::account(engine.store(), ann);
  ASSERT_TRUE(account);
  account->prefs = prefs;
  ASSERT_TRUE(store::save_account(engine.store(), *account));

  auto make = [&](const std::string& uid, const std::string& primary, const std::string& usage,
                  const std::string& sub, const std::string& passphrase = "") {
    const std::string fpr = gpg.make(uid, primary, usage, "never", passphrase);
    if (!sub.empty()) gpg.add_subkey(fpr, sub, "encr", "never", passphrase);
    return fpr;
  };
  const std::string locked = make("Ann <ann@example.test>", "ed25519", "cert,sign", "cv25519", "open sesame");
  const std::string alias = make("<alias@example.test>", "ed25519", "cert,sign", "cv25519");
  const std::string others = make("X <x@example.test>", "ed25519", "cert,sign", "cv25519");
  gpg.ok({"--passphrase", "", "--quick-add-uid", others, "Y <Y@Example.test>"});
  const std::string nameless = make("Just A Name", "ed25519", "cert,sign", "cv25519");
  const std::string signing = make("S <ann@example.test>", "ed25519", "sign", "");
  const std::string rsa_alone = make("R <ann@example.test>", "rsa3072", "cert,sign", "");
  const std::string tampered = testing::armored(
      [&] {
        std::string bytes = gpg.secret_binary(alias);
        auto at = bytes.find("alias@");
        bytes[at] = 'b';
        return bytes;
      }(),
      "PRIVATE KEY BLOCK");

  constexpr std::string_view kNoEncryption =
      "This key can't be used for encryption. Choose a key that has an encryption subkey.";
  struct Case {
    const char* name;
    Json args;
    std::string error;  // empty: kept
  };
  const std::vector<Case> cases = {
      {"no passphrase", {{"armored", gpg.secret_armor(locked, "open sesame")}},
       "This key is protected by a passphrase. Enter it to import the key."},
      {"empty passphrase", {{"armored", gpg.secret_armor(locked, "open sesame")}, {"passphrase", ""}},
       "This key is protected by a passphrase. Enter it to import the key."},
      {"wrong passphrase", {{"armored", gpg.secret_armor(locked, "open sesame")}, {"passphrase", "shut"}},
       "That passphrase isn't right for this key."},
      {"right passphrase", {{"armored", gpg.secret_armor(locked, "open sesame")}, {"passphrase", "open sesame"}}, ""},
      {"a pasted public key", {{"armored", gpg.public_armor(locked)}},
       "This doesn't look like a private key. Paste the whole key, including the BEGIN and END lines."},
      {"tampered", {{"armored", tampered}}, "This key is damaged, so it can't be used."},
      {"other addresses", {{"armored", gpg.secret_armor(others)}},
       "This key is for x@example.test, y@example.test, not Ann@Example.test. Import the key made for this inbox."},
      {"no address", {{"armored", gpg.secret_armor(nameless)}},
       "This key is for no email address, not Ann@Example.test. Import the key made for this inbox."},
      {"an alias", {{"armored", gpg.secret_armor(alias)}}, ""},
      {"signing only", {{"armored", gpg.secret_armor(signing)}}, std::string(kNoEncryption)},
      {"RSA certify+sign alone", {{"armored", gpg.secret_armor(rsa_alone)}}, std::string(kNoEncryption)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = c.args;
    args["account_id"] = ann;
    auto r = call("pgp_import_secret", args);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE((*r)["has_key"].get<bool>());
      EXPECT_EQ(ok("pgp_status", {{"account_id", ann}}), *r);
      EXPECT_EQ(error_text(call("pgp_import_secret", args)), kSecondKey) << "a second key";
      // Kept without its passphrase: the stored armour reads with none.
      auto stored = secrets->get("pgp_secret:" + std::to_string(ann));
      ASSERT_TRUE(stored && *stored);
      EXPECT_TRUE(pgp::read_secret(**stored, std::nullopt));
      ok("pgp_remove", {{"account_id", ann}});
    } else {
      EXPECT_EQ(error_text(r), c.error);
      EXPECT_EQ(ok("pgp_status", {{"account_id", ann}})["has_key"], false) << "nothing kept";
    }
  }
}

TEST_F(PgpCommands, UnknownAccountsAndAStoppedKeyringWriteNothing) {
  auto memory = std::make_shared<testing::MemorySecretStore>();
  Engine other(testing::open_store(), memory);
  const auto id = testing::add_account(other.store(), "c@example.test");
  const auto folder = testing::add_folder(other.store(), id, "INBOX", "inbox");
  testing::MessageRow m;
  m.folder_id = folder;
  const auto message = testing::add_message(other.store(), m);
  testing::sql(other.store(), "INSERT INTO bodies (message_id, text, attachments_json, pgp_json) VALUES (?1, 'x', '[]', '{}')",
               message);

  for (const char* command : {"pgp_status", "pgp_generate", "pgp_remove"}) {
    SCOPED_TRACE(command);
    auto unknown = other.call(command, {{"account_id", id + 100}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(unknown.error().text(), "account");

    memory->fail_reads = memory->fail_writes = true;
    auto stopped = other.call(command, {{"account_id", id}});
    memory->fail_reads = memory->fail_writes = false;
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), CoreError::Kind::Secret);
    EXPECT_TRUE(memory->items.empty());
    EXPECT_EQ(testing::sql_value<std::int64_t>(other.store(), "SELECT COUNT(*) FROM bodies"), 1) << "no body forgotten";
  }
  testing::expect_invariants(other.store());
}

TEST_F(PgpCommands, KeyChangesForgetOnlyTheBodiesTheyConcern) {
  const std::string fpr = gpg.make("Ann <ann@example.test>", "ed25519", "cert,sign");
  gpg.add_subkey(fpr, "cv25519", "encr");
  const std::string pub = gpg.make("Cor <cor@example.test>", "ed25519", "cert,sign");
  gpg.add_subkey(pub, "cv25519", "encr");

  struct Step {
    const char* name;
    std::string command;
    Json args;
    bool ann_forgotten, bob_forgotten;
  };
  const std::vector<Step> steps = {
      {"generate", "pgp_generate", {{"account_id", bob}}, false, true},
      {"remove", "pgp_remove", {{"account_id", bob}}, false, true},
      {"remove without a key", "pgp_remove", {{"account_id", bob}}, false, true},
      {"import secret", "pgp_import_secret", {{"account_id", ann}, {"armored", gpg.secret_armor(fpr)}}, true, false},
      {"import public", "pgp_key_import", {{"armored", gpg.public_armor(pub)}}, true, true},
      {"delete public", "pgp_key_delete", {{"address", "cor@example.test"}}, false, false},
  };
  std::uint32_t uid = 1;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto ann_pgp = message_with_body(ann, uid++, true), ann_plain = message_with_body(ann, uid++, false);
    const auto bob_pgp = message_with_body(bob, uid++, true), bob_plain = message_with_body(bob, uid++, false);
    ok(s.command, s.args);
    EXPECT_EQ(has_body(ann_pgp), !s.ann_forgotten);
    EXPECT_EQ(has_body(bob_pgp), !s.bob_forgotten);
    EXPECT_TRUE(has_body(ann_plain) && has_body(bob_plain));
    testing::expect_invariants(engine.store());
  }

  // Accepting an offer forgets every account's.
  ASSERT_TRUE(store::pgp_save_key(engine.store(), "cor@example.test", "old", "OLD", "autocrypt", true, 5));
  ASSERT_TRUE(store::pgp_offer_key(engine.store(), "cor@example.test", gpg.public_armor(pub), pub));
  const auto a = message_with_body(ann, uid++, true), b = message_with_body(bob, uid++, true);
  ok("pgp_key_accept_change", {{"address", "cor@example.test"}});
  EXPECT_FALSE(has_body(a));
  EXPECT_FALSE(has_body(b));
}

TEST_F(PgpCommands, CorrespondentsKeys) {
  const std::string two = gpg.make("Cor <cor@example.test>", "ed25519", "cert,sign");
  gpg.add_subkey(two, "cv25519", "encr");
  gpg.ok({"--passphrase", "", "--quick-add-uid", two, "Cor Work <COR@work.test>"});
  const std::string signing = gpg.make("S <s@example.test>", "ed25519", "sign");

  // One key naming two addresses: two rows, two objects, in order.
  const Json saved = ok("pgp_key_import", {{"armored", gpg.public_armor(two)}});
  EXPECT_EQ(saved, (Json{{{"address", "cor@example.test"}, {"fingerprint", two}},
                         {{"address", "cor@work.test"}, {"fingerprint", two}}}));
  auto row = store::pgp_key(engine.store(), "COR@WORK.test");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->source, "imported");
  EXPECT_TRUE((*row)->armored.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----"));

  EXPECT_EQ(error_text(call("pgp_key_import", {{"armored", gpg.public_armor(signing)}})),
            "No public keys with an email address were found in what you pasted. Paste the whole key, including the "
            "BEGIN and END lines.");

  // An offer beside a saved key; importing over it clears it.
  ASSERT_TRUE(store::pgp_offer_key(engine.store(), "cor@example.test", "new armour", "NEWFPR"));
  ASSERT_TRUE(store::pgp_save_key(engine.store(), "b@example.test", "b armour", "BFPR", "autocrypt", true, 1));
  ASSERT_TRUE(store::pgp_save_key(engine.store(), "ä@example.test", "ä armour", "UFPR", "autocrypt", false, 1));
  ASSERT_TRUE(store::pgp_save_key(engine.store(), "z@example.test", "z armour", "ZFPR", "imported", false, 1));
  ASSERT_TRUE(store::pgp_offer_key(engine.store(), "B@example.test", "b2 armour", "B2FPR"));
  const Json list = {
      {{"address", "b@example.test"}, {"fingerprint", "BFPR"}, {"source", "autocrypt"}, {"changed", true},
       {"old_fingerprint", "BFPR"}, {"new_fingerprint", "B2FPR"}},
      {{"address", "cor@example.test"}, {"fingerprint", two}, {"source", "imported"}, {"changed", true},
       {"old_fingerprint", two}, {"new_fingerprint", "NEWFPR"}},
      {{"address", "cor@work.test"}, {"fingerprint", two}, {"source", "imported"}, {"changed", false}},
      {{"address", "z@example.test"}, {"fingerprint", "ZFPR"}, {"source", "imported"}, {"changed", false}},
      {{"address", "ä@example.test"}, {"fingerprint", "UFPR"}, {"source", "autocrypt"}, {"changed", false}},
  };
  for (const Json& args : {Json(), Json::array({1, 2}), Json("anything"), Json::object()})
    EXPECT_EQ(ok("pgp_keys_list", args), list) << args.dump();
  ok("pgp_key_import", {{"armored", gpg.public_armor(two)}});
  EXPECT_EQ(ok("pgp_keys_list", nullptr)[1]["changed"], false);

  // Accepting: only with an offer; the offer becomes the key, from Autocrypt, prefer_encrypt 0.
  EXPECT_EQ(error_text(call("pgp_key_accept_change", {{"address", "z@example.test"}})),
            "There's no new key waiting for that address.");
  EXPECT_EQ(store::pgp_fingerprint(engine.store(), "z@example.test").value(), "ZFPR") << "nothing changed";
  EXPECT_EQ(ok("pgp_key_accept_change", {{"address", "  B@Example.TEST "}}),
            (Json{{"address", "b@example.test"}, {"fingerprint", "B2FPR"}}));
  auto accepted = store::pgp_key(engine.store(), "b@example.test");
  ASSERT_TRUE(accepted && *accepted);
  EXPECT_EQ((*accepted)->armored, "b2 armour");
  EXPECT_EQ((*accepted)->source, "autocrypt");
  EXPECT_EQ(testing::sql_value<std::int64_t>(engine.store(),
                                             "SELECT prefer_encrypt FROM pgp_keys WHERE address = 'b@example.test'"),
            0);
  EXPECT_FALSE(store::pgp_offered_key(engine.store(), "b@example.test").value());

  // Deleting finds the lower-cased row through capitals and spaces; a second time there is none.
  EXPECT_EQ(ok("pgp_key_delete", {{"address", "  COR@Work.Test\t"}}), (Json{{"deleted", true}}));
  auto gone = call("pgp_key_delete", {{"address", "cor@work.test"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(gone.error().text(), "There's no saved key for that address.");

  EXPECT_FALSE(store::is_own_address(engine.store(), "cor@example.test").value());
  EXPECT_TRUE(store::is_own_address(engine.store(), "ANN@example.TEST").value());
}

// Two calls that each make a key for one inbox at once: one key is kept, the other call refused.
TEST_F(PgpCommands, TwoKeysAtOnceInOneProgram) {
  const std::string fpr = gpg.make("Ann <ann@example.test>", "ed25519", "cert,sign");
  gpg.add_subkey(fpr, "cv25519", "encr");
  const std::string secret = gpg.secret_armor(fpr);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Result<Json>> answers(2, fail(CoreError::invalid("not run")));
    std::thread first([&] { answers[0] = engine.call("pgp_generate", {{"account_id", ann}}); });
    std::thread second([&] {
      answers[1] = round == 0 ? engine.call("pgp_generate", {{"account_id", ann}})
                              : engine.call("pgp_import_secret", {{"account_id", ann}, {"armored", secret}});
    });
    first.join();
    second.join();
    const int kept = (answers[0] ? 1 : 0) + (answers[1] ? 1 : 0);
    EXPECT_EQ(kept, 1);
    for (const auto& a : answers) {
      if (a) {
        EXPECT_EQ(ok("pgp_status", {{"account_id", ann}}), *a);
      } else {
        EXPECT_EQ(a.error().text(), kSecondKey);
      }
    }
    ok("pgp_remove", {{"account_id", ann}});
  }
}

#ifdef VELMIO_CALL
// A program runs one command with its arguments on standard input; returns (exit status, stdout,
// stderr), and the command line as the system showed it while the program waited for its input.
struct Called {
  int status = -1;
  std::string out, err, cmdline;
};

Called velmio_call(const std::filesystem::path& data_dir, const std::string& command, const std::string& input,
                   const std::vector<std::string>& env) {
  const auto out_path = data_dir.parent_path() / ("out." + command), err_path = data_dir.parent_path() / ("err." + command);
  int in[2];
  EXPECT_EQ(::pipe(in), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    std::FILE* o = std::freopen(out_path.c_str(), "w", stdout);
    std::FILE* e = std::freopen(err_path.c_str(), "w", stderr);
    (void)o;
    (void)e;
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    ::execl(VELMIO_CALL, VELMIO_CALL, "--data-dir", data_dir.c_str(), command.c_str(), "-", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  Called c;
  c.cmdline = GpgHome::read("/proc/" + std::to_string(pid) + "/cmdline");
  std::size_t at = 0;
  while (at < input.size()) {
    const auto n = ::write(in[1], input.data() + at, input.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  c.out = GpgHome::read(out_path);
  c.err = GpgHome::read(err_path);
  return c;
}

// The app's data folder with one account, opened as the app opens it.
class TwoPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("velmio-pgp-programs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    host::HostOptions options;
    options.data_dir = dir / "data";
    options.log = [](std::string_view) {};
    auto started = host::EngineHost::start(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    app = std::move(*started);
    account = testing::add_account(app->engine().store(), "ann@example.test");
  }
  void TearDown() override {
    app.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<host::EngineHost> app;
  std::int64_t account = 0;
  GpgHome gpg;
};

TEST_F(TwoPrograms, AKeyMadeAtOnceBesideTheAppIsKeptOnce) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Result<Json> in_app = fail(CoreError::invalid("not run"));
    std::thread inside([&] { in_app = app->engine().call("pgp_generate", {{"account_id", account}}); });
    const Called beside = velmio_call(dir / "data", "pgp_generate", Json{{"account_id", account}}.dump(), {});
    inside.join();
    const bool beside_kept = beside.status == 0;
    EXPECT_NE(beside_kept, in_app.has_value()) << beside.out << " / " << error_text(in_app);
    if (in_app) {
      EXPECT_NE(beside.out.find(std::string(kSecondKey)), std::string::npos) << beside.out;
    } else {
      EXPECT_EQ(in_app.error().text(), kSecondKey);
    }
    auto status = app->engine().call("pgp_status", {{"account_id", account}});
    ASSERT_TRUE(status);
    EXPECT_TRUE((*status)["has_key"].get<bool>());
    if (in_app) {
      EXPECT_EQ(*status, *in_app);
    }
    ASSERT_TRUE(app->engine().call("pgp_remove", {{"account_id", account}}));
  }
}

TEST_F(TwoPrograms, ImportFromStandardInputShowsNoSecretAnywhere) {
  const std::string fpr = gpg.make("Ann <ann@example.test>", "ed25519", "cert,sign", "never", "kept words");
  gpg.add_subkey(fpr, "cv25519", "encr", "never", "kept words");
  const std::string armor = gpg.secret_armor(fpr, "kept words");
  app.reset();  // the data folder is the program's alone while it runs

  const Json args = {{"account_id", account}, {"armored", armor}, {"passphrase", "kept words"}};
  const Called c = velmio_call(dir / "data", "pgp_import_secret", args.dump(), {"VELMIO_TIMING=1"});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  auto answer = Json::parse(c.out, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << c.out;
  EXPECT_EQ(answer["has_key"], true);
  EXPECT_EQ(answer["fingerprint"], fpr);
  EXPECT_NE(c.err.find("pgp_import_secret"), std::string::npos) << "the timing line was written: " << c.err;

  for (const std::string* where : {&c.err, &c.cmdline}) {
    EXPECT_EQ(where->find("kept words"), std::string::npos);
    std::size_t at = 0;
    while (at < armor.size()) {
      auto end = armor.find('\n', at);
      if (end == std::string::npos) end = armor.size();
      const std::string line = armor.substr(at, end - at);
      at = end + 1;
      if (line.size() < 8) continue;  // the empty line and short tails say nothing
      EXPECT_EQ(where->find(line), std::string::npos) << line;
    }
  }
}
#endif

}  // namespace
}  // namespace velmio
