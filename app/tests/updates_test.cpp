// The update rules: versions, feeds, signatures made by the key tool, and the check's steps over a
// recording fetcher.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "support/scripted_server.h"
#include "updates/check.h"
#include "updates/download.h"
#include "updates/feed.h"
#include "updates/install.h"
#include "updates/signature.h"
#include "updates/version.h"

namespace velmio::updates {
namespace {

namespace fs = std::filesystem;

// A text that does not parse fails the test but still returns an empty version, since a fatal
// assertion cannot be used in a function that returns a value.
SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}

TEST(UpdateVersions, RuleTable) {
  struct Row {
    const char* running;
    const char* offered;
    bool update, newer, older;
  };
  // An update is offered whenever the two texts differ in meaning, even to an older version, while
  // newer and older follow semantic precedence. Numeric parts compare as numbers (beta.2 before
  // beta.10), a number ranks below a word (1 before alpha), and a longer list ranks above its own
  // beginning (beta before beta.1). Build metadata has no rank, so +b1 to +b2 is an update that is
  // neither newer nor older.
  const Row rows[] = {
      {"1.1.0", "1.1.0", false, false, false},
      {"1.1.0", "1.2.0", true, true, false},
      {"1.1.0", "1.0.9", true, false, true},
      {"1.1.0", "1.1.0-beta.2", true, false, true},
      {"1.1.0-beta.2", "1.1.0", true, true, false},
      {"1.1.0-beta.2", "1.1.0-beta.10", true, true, false},
      {"1.1.0-beta", "1.1.0-beta.1", true, true, false},
      {"1.1.0-1", "1.1.0-alpha", true, true, false},
      {"1.1.0+b1", "1.1.0+b2", true, false, false},
      {"1.9.0", "1.10.0", true, true, false},
  };
  for (const auto& row : rows) {
    const auto verdict = judge(v(row.running), v(row.offered));
    EXPECT_EQ(verdict.update, row.update) << row.running << " -> " << row.offered;
    EXPECT_EQ(verdict.newer, row.newer) << row.running << " -> " << row.offered;
    EXPECT_EQ(verdict.older, row.older) << row.running << " -> " << row.offered;
  }
}

TEST(UpdateVersions, NotSemantic) {
  // Leading zeros are refused in the numbers and in a numeric pre-release part, and a number too
  // large for 64 bits is refused rather than wrapped. Refusing slashes and dots out of place
  // matters because the version also names a folder of the install.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                           "v1.2.3", "1.2.3-a/b", "1.2.x", "99999999999999999999.0.0", "../1.2.3", "1.2.3 "}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
  const auto full = v("1.2.3-rc.1+build.007");
  EXPECT_EQ(full.pre, (std::vector<std::string>{"rc", "1"}));
  // Build parts stay text and may start with zeros, unlike pre-release numbers.
  EXPECT_EQ(full.build, (std::vector<std::string>{"build", "007"}));
}

// Used as the key in a feed and as the platform word in a trusted comment. The feed builders in
// these tests spell the same name out, so they have to change together with it.
constexpr const char* kPlatform = "linux-x86_64";

// The members are pasted in before a comma, so at least one has to be given.
std::string feed(const std::string& members, const std::string& entry) {
  return "{" + members + R"(, "platforms": {"linux-x86_64": )" + entry + "}}";
}

TEST(UpdateFeeds, ReadsOrRefuses) {
  const std::string entry = R"({"url": "https://u.example/p.tar.gz", "signature": "c2ln"})";
  // No key is passed here, so the signature is carried along and not checked; that happens when
  // the package is installed.
  const auto good = read_feed(feed(R"("version": "1.2.0", "notes": "Faster.", "rollback": true)", entry), kPlatform);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->version_text, "1.2.0");
  EXPECT_EQ(good->notes, "Faster.");
  EXPECT_TRUE(good->rollback);
  EXPECT_EQ(good->url, "https://u.example/p.tar.gz");

  // Notes made of nothing but white space count as no notes, and a missing rollback member means
  // false.
  const auto blank = read_feed(feed(R"("version": "1.2.0", "notes": "  \n\r\n\t ")", entry), kPlatform);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->notes, std::nullopt);
  EXPECT_FALSE(blank->rollback);

  // In order: another platform's entry, no address, no signature, a version that is not semantic,
  // three members of the wrong type, and two documents that are not a JSON object. A wrong type is
  // refused rather than converted, so the text "true" does not turn on a rollback.
  const std::string refused[] = {
      R"({"version": "1.2.0", "platforms": {"linux-aarch64": {"url": "https://x/p", "signature": "c2ln"}}})",
      feed(R"("version": "1.2.0")", R"({"signature": "c2ln"})"),
      feed(R"("version": "1.2.0")", R"({"url": "https://x/p"})"),
      feed(R"("version": "1.2")", entry),
      feed(R"("version": 1)", entry),
      feed(R"("version": "1.2.0", "rollback": "true")", entry),
      feed(R"("version": "1.2.0", "notes": 5)", entry),
      "not json",
      "[]",
  };
  for (const auto& doc : refused) EXPECT_FALSE(read_feed(doc, kPlatform)) << doc;
}

TEST(UpdateFeeds, Address) {
  // The base may end in a slash or not; the result has one slash before the channel's file name
  // either way.
  EXPECT_EQ(feed_address("https://updates.example/velmio/", Channel::Beta, false),
            "https://updates.example/velmio/beta.json");
  EXPECT_EQ(feed_address("https://updates.example", Channel::Stable, false), "https://updates.example/stable.json");
  EXPECT_EQ(feed_address("http://127.0.0.1:8443/f", Channel::Stable, true), "http://127.0.0.1:8443/f/stable.json");
  // Without the loopback switch plain http is refused. An empty host, a space, a user name and a
  // query are refused as well.
  for (const char* bad : {"", "http://updates.example", "ftp://x", "https://", "https://a b", "https://u@x/",
                          "https://x/a?b"}) {
    EXPECT_FALSE(feed_address(bad, Channel::Stable, false)) << bad;
  }
  // The switch opens plain http to the loopback address and to no other host.
  EXPECT_FALSE(feed_address("http://updates.example", Channel::Stable, true));
  EXPECT_EQ(channel_of("beta"), Channel::Beta);
  // Only the exact word "beta" selects beta, so an unknown or misspelt setting falls back to
  // stable.
  for (const char* other : {"", "stable", "Beta", "nightly"}) EXPECT_EQ(channel_of(other), Channel::Stable) << other;
}

// Redirects of a package are followed by hand, each hop held to this rule.
TEST(UpdateFeeds, AllowedAddresses) {
  const struct {
    const char* url;
    bool loopback_http, allowed;
  } rows[] = {
      {"https://mirror.example/p.tar.gz", false, true},
      {"http://mirror.example/p.tar.gz", false, false},
      {"http://mirror.example/p.tar.gz", true, false},
      {"http://127.0.0.1:8443/p.tar.gz", false, false},
      {"http://127.0.0.1:8443/p.tar.gz", true, true},
      {"http://127.0.0.1.example/p", true, false},
      {"file:///etc/passwd", true, false},
      {"https://", false, false},
  };
  for (const auto& row : rows) EXPECT_EQ(allowed_address(row.url, row.loopback_http), row.allowed) << row.url;
}

// A package is held whole in memory: one past the cap is a failed download, not a larger buffer.
TEST(UpdateFeeds, PackageSizeCap) {
  const std::string twenty = "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n01234567890123456789";
  DownloadRules rules;
  rules.allow_loopback_http = true;
  // One byte below the body's 20, so the download fails. With the cap at 20 the same answer is
  // accepted, which makes the limit inclusive.
  rules.package_max_bytes = 19;
  testing::ScriptedServer over({testing::send(twenty), testing::hold()});
  EXPECT_EQ(package_fetcher(rules)("http://127.0.0.1:" + std::to_string(over.port()) + "/p.tar.gz"), std::nullopt);
  rules.package_max_bytes = 20;
  testing::ScriptedServer at({testing::send(twenty), testing::hold()});
  const auto fetched = package_fetcher(rules)("http://127.0.0.1:" + std::to_string(at.port()) + "/p.tar.gz");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->body, "01234567890123456789");
}

// A scratch folder with key pairs made by the key tool, without a password.
class KeyTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velmio-updates-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    // The environment variable names the key tool to run; without it the shell looks up minisign
    // on the path.
    const char* tool = std::getenv("VELMIO_MINISIGN");
    tool_ = tool != nullptr ? tool : "minisign";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The arguments go through a shell, so callers quote what contains spaces. Input comes from
  // /dev/null, so the tool cannot wait for an answer.
  std::string run(const std::string& args) {
    const std::string line = tool_ + " " + args + " >/dev/null 2>&1 </dev/null";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return line;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static std::string b64(const std::string& bytes) {
    // The length macro counts the closing zero byte, which the encoder writes and the resize below
    // drops: 3 bytes need 5 characters here and leave 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  }
  // The built-in key's form of key pair `name`.
  std::string key_line(const std::string& name) {
    const auto pub = dir_ / (name + ".pub");
    // The pair is made on first use and reused afterwards, so a public key read earlier still
    // matches signatures made later under the same name.
    if (!fs::exists(pub)) run("-G -W -p " + pub.string() + " -s " + (dir_ / (name + ".key")).string());
    return b64(read(pub));
  }
  // The feed's form of a signature over `package` with key `name`.
  std::string sign(const std::string& name, const std::string& package, const std::string& comment, bool legacy) {
    // Called for its side effect: the secret key has to exist before the tool can sign with it.
    key_line(name);
    const auto file = dir_ / "package";
    // The temporary stream is closed at the end of this statement, so the whole package is on disk
    // before the tool reads it. The package and its signature are overwritten by the next call.
    std::ofstream(file, std::ios::binary) << package;
    // With -l the tool signs the bytes themselves, otherwise a hash of them. The trusted comment
    // contains spaces and is quoted for the shell.
    run(std::string("-S") + (legacy ? " -l" : "") + " -s " + (dir_ / (name + ".key")).string() + " -m " +
        file.string() + " -x " + (dir_ / "package.sig").string() + " -t '" + comment + "'");
    return b64(read(dir_ / "package.sig"));
  }

  fs::path dir_;
  std::string tool_;
};

TEST_F(KeyTool, Signatures) {
  const auto key = read_public_key(key_line("release"));
  ASSERT_TRUE(key);
  // Base64 gives 4 characters for each started group of 3 bytes, so 152 characters stand for a key
  // file of 112 to 114 bytes.
  EXPECT_EQ(key_line("release").size(), 152u);
  const std::string package = "the package's bytes";
  const std::string comment = "velmio 1.2.0 linux-x86_64";

  // Both signature forms have to verify, and a successful check returns the trusted comment, which
  // is read later to decide whether the package may be installed.
  for (const bool legacy : {false, true}) {
    const auto good = verify(*key, package, sign("release", package, comment, legacy));
    ASSERT_TRUE(good) << good.error() << (legacy ? " (plain)" : " (prehashed)");
    EXPECT_EQ(*good, comment);

    std::string changed = package;
    // Flips one bit: the space after "the" becomes an exclamation mark. The signature below is
    // still made over the unchanged text.
    changed[3] ^= 1;
    EXPECT_FALSE(verify(*key, changed, sign("release", package, comment, legacy)));
    // A sound signature from another key pair is refused as well.
    EXPECT_FALSE(verify(*key, package, sign("other", package, comment, legacy)));
  }

  // A trusted comment changed after signing breaks the global signature.
  auto forged = read(dir_ / "package.sig");
  ASSERT_TRUE(verify(*key, package, sign("release", package, comment, false)));
  // Read again because the line above has just written a good signature with the release key; the
  // text read before came from the other key.
  forged = read(dir_ / "package.sig");
  const auto at = forged.find("1.2.0");
  // The replacement has the same length, so nothing but the version in the comment changes.
  forged.replace(at, 5, "1.3.0");
  EXPECT_FALSE(verify(*key, package, b64(forged)));
  EXPECT_FALSE(verify(*key, package, "not base64!"));
  EXPECT_FALSE(read_public_key("short"));
}

TEST(UpdateSignatures, TrustedComment) {
  const auto running = v("1.1.0");
  struct Row {
    const char* comment;
    const char* entry;
    bool allowed;
  };
  // Judged against the running 1.1.0. The comment has to name the same version as the feed entry
  // and this platform, and an older version also needs the word rollback. 1.1.0+b2 passes without
  // it, because build metadata does not make a version older. Comments in another form are
  // refused.
  const Row rows[] = {
      {"velmio 1.2.0 linux-x86_64", "1.2.0", true},
      {"velmio 1.1.9 linux-x86_64", "1.2.0", false},
      {"velmio 1.2.0 linux-aarch64", "1.2.0", false},
      {"velmio 1.0.9 linux-x86_64", "1.0.9", false},
      {"velmio 1.0.9 linux-x86_64 rollback", "1.0.9", true},
      {"velmio 1.1.0+b2 linux-x86_64", "1.1.0+b2", true},
      {"timestamp:1700000000\tfile:p.tar.gz", "1.2.0", false},
      {"velmio 1.2.0", "1.2.0", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(comment_allows(row.comment, row.entry, kPlatform, running), row.allowed) << row.comment;
  }
}

// A feed server in memory that counts what was asked.
struct FakeServer {
  std::map<std::string, Fetched> answers;
  std::vector<std::string> asked;
  // The function returned keeps a pointer to this server, so the server has to stay in place while
  // a setup uses it. An address without an answer counts as a failed request.
  Fetch fetch() {
    return [this](const std::string& url) -> std::optional<Fetched> {
      asked.push_back(url);
      const auto it = answers.find(url);
      if (it == answers.end()) return std::nullopt;
      return it->second;
    };
  }
};

constexpr const char* kBase = "https://updates.example";

// The extra text goes in right after the version and has to start with its own comma. The package
// address ends in the version, so the answers in the test below are keyed by it.
std::string release(const char* version, const char* extra = "") {
  return std::string(R"({"version": ")") + version + "\"" + extra +
         R"(, "notes": "New.", "platforms": {"linux-x86_64": {"url": "https://updates.example/)" + version +
         R"(.tar.gz", "signature": "c2ln"}}})";
}

TEST(UpdateCheck, Steps) {
  FakeServer server;
  // The feed and the package go through two fetchers, but both record into the same list, so its
  // size counts all requests.
  CheckSetup setup{kBase, false, kPlatform, v("1.1.0"), server.fetch(), server.fetch()};
  Ready ready;
  server.answers["https://updates.example/stable.json"] = {200, release("1.2.0")};
  server.answers["https://updates.example/1.2.0.tar.gz"] = {200, "package"};

  auto first = update_check(ready, Channel::Stable, setup);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (UpdateInfo{"1.2.0", "New."}));
  // One request for the feed and one for the package. The package's bytes are not checked against
  // the signature at this stage, so any text will do.
  EXPECT_EQ(server.asked.size(), 2u);

  // The kept one answers at once.
  EXPECT_EQ(update_check(ready, Channel::Stable, setup), first);
  EXPECT_EQ(server.asked.size(), 2u);

  // Beta drops the stable download before asking; a dead beta feed leaves nothing kept.
  auto beta = update_check(ready, Channel::Beta, setup);
  ASSERT_FALSE(beta);
  EXPECT_EQ(beta.error(), kCheckFailed);
  EXPECT_EQ(server.asked.back(), "https://updates.example/beta.json");
  EXPECT_TRUE(ready.empty());

  struct Row {
    std::string feed;
    long status;
    bool has_package;
    tl::expected<std::optional<UpdateInfo>, std::string> answer;
  };
  // The same version and an older one without rollback both mean there is nothing to install,
  // which is an answer and not an error, and so does status 204. Status 500 fails even with a
  // readable feed, and a package that cannot be fetched has an error of its own.
  const std::vector<Row> rows = {
      {release("1.1.0"), 200, true, std::nullopt},
      {release("1.0.9"), 200, true, std::nullopt},
      {release("1.0.9", R"(, "rollback": true)"), 200, true, UpdateInfo{"1.0.9", "New."}},
      {release("1.2.0"), 500, true, tl::unexpected(std::string(kCheckFailed))},
      {"{}", 200, true, tl::unexpected(std::string(kCheckFailed))},
      {"", 204, true, std::nullopt},
      {release("1.2.0"), 200, false, tl::unexpected(std::string(kDownloadFailed))},
  };
  for (const auto& row : rows) {
    FakeServer s;
    CheckSetup st{kBase, false, kPlatform, v("1.1.0"), s.fetch(), s.fetch()};
    s.answers["https://updates.example/stable.json"] = {row.status, row.feed};
    if (row.has_package) {
      s.answers["https://updates.example/1.0.9.tar.gz"] = {200, "old"};
      s.answers["https://updates.example/1.2.0.tar.gz"] = {200, "new"};
    }
    // A new slot for each row, since a release kept from the row before would answer without
    // asking.
    Ready slot;
    EXPECT_EQ(update_check(slot, Channel::Stable, st), row.answer) << row.feed << " " << row.status;
    // Something is kept only when the check succeeded and also found an update; an error and
    // "nothing new" both leave the slot empty.
    EXPECT_EQ(slot.empty(), !(row.answer && *row.answer)) << row.feed;
  }

  Ready empty;
  // No address at all and an address that is not allowed give different errors.
  CheckSetup nofeed{"", false, kPlatform, v("1.1.0"), server.fetch(), server.fetch()};
  EXPECT_EQ(update_check(empty, Channel::Stable, nofeed), tl::unexpected(std::string(kNoFeed)));
  CheckSetup plain_http{"http://updates.example", false, kPlatform, v("1.1.0"), server.fetch(), server.fetch()};
  EXPECT_EQ(update_check(empty, Channel::Stable, plain_http), tl::unexpected(std::string(kBadAddress)));
}

TEST(UpdateReady, PutBackKeepsANewerArrival) {
  Ready ready;
  Release r;
  r.version_text = "1.2.0";
  ready.put(Waiting{r, "a", Channel::Stable});
  auto taken = ready.take();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(ready.empty());
  r.version_text = "1.3.0";
  // Fills the slot while the first release is taken out. Putting that one back must then give way
  // to the later arrival.
  ready.put(Waiting{r, "b", Channel::Stable});
  ready.put_back(std::move(*taken));
  EXPECT_EQ(ready.look(Channel::Stable)->version, "1.3.0");
  ready.forget();
  EXPECT_TRUE(ready.empty());
}

// One entry of a test package.
struct Entry {
  std::string name;
  unsigned type = AE_IFREG;
  unsigned perm = 0644;
  std::string data{};
  std::string link{};  // the target of a symbolic link
};

std::string targz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* sink, const void* data, size_t n) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(data), n);
        // The library takes the return value as the number of bytes accepted.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, 0x0103);
    // The size goes into the header and has to be set before it is written; entries other than
    // regular files have no content and record 0.
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
    archive_write_header(a, entry);
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and the rest of the gzip stream, so the string is
  // complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Carries the set-user-id bit on purpose, so the install test can show that 04755 ends up as 0755.
const Entry kProgram{"bin/velmio", AE_IFREG, 04755, "#!/bin/sh\nexit 0\n"};

class Install : public KeyTool {
 protected:
  void SetUp() override {
    KeyTool::SetUp();
    root_ = dir_ / "install";
    fs::create_directories(root_ / "versions" / "1.1.0" / "bin");
    std::ofstream(root_ / "versions" / "1.1.0" / "bin" / "velmio") << "old";
    // The link's target is relative, as the install keeps it, so it is resolved from the root
    // folder.
    fs::create_directory_symlink("versions/1.1.0", root_ / "current");
    // The same key pair that waiting() signs with, made here if it does not exist yet.
    setup_.key = *read_public_key(key_line("release"));
    setup_.platform = kPlatform;
    setup_.running = v("1.1.0");
    setup_.root = root_;
  }
  // Builds a release that is correctly signed whatever its entries are, so a refusal comes from
  // the contents or the comment. An empty comment stands for the matching one, such as "velmio
  // 1.2.0 linux-x86_64".
  Waiting waiting(const std::string& version, const std::vector<Entry>& entries, const std::string& comment = "") {
    Waiting w;
    w.release.version_text = version;
    w.release.version = v(version.c_str());
    w.bytes = targz(entries);
    w.release.signature =
        sign("release", w.bytes, comment.empty() ? "velmio " + version + " " + kPlatform : comment, false);
    return w;
  }
  std::vector<std::string> versions() {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(root_ / "versions")) names.push_back(item.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  void expect_untouched(const std::string& why) {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.1.0") << why;
    EXPECT_EQ(versions(), std::vector<std::string>{"1.1.0"}) << why;
    // The top folder is listed as well, so a temporary folder or link left behind by a refused
    // install is noticed.
    std::vector<std::string> top;
    for (const auto& item : fs::directory_iterator(root_)) top.push_back(item.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"current", "versions"})) << why;
  }

  fs::path root_;
  InstallSetup setup_;
};

TEST_F(Install, PutsInPlaceAndKeepsThePrevious) {
  EXPECT_EQ(install_root(root_ / "current" / "bin" / "velmio"), root_);
  EXPECT_EQ(install_root(dir_ / "elsewhere" / "bin" / "velmio"), std::nullopt);
  // A path inside one version's folder is turned into the path through the current link, which
  // still works after that version is removed. A program outside an install keeps its path.
  EXPECT_EQ(lasting_program(root_ / "versions" / "1.1.0" / "bin" / "velmio"), root_ / "current" / "bin" / "velmio");
  EXPECT_EQ(lasting_program(dir_ / "build" / "velmio"), dir_ / "build" / "velmio");

  // A folder of the new version's name that is not the running one is replaced whole.
  fs::create_directories(root_ / "versions" / "1.2.0" / "bin");
  std::ofstream(root_ / "versions" / "1.2.0" / "stale.txt") << "left from before";
  const auto w = waiting("1.2.0", {{"bin", AE_IFDIR, 0700}, kProgram, {"share/velmio/x.txt", AE_IFREG, 0666, "x"}});
  const auto done = verify_and_install(w, setup_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.2.0");
  EXPECT_FALSE(fs::exists(root_ / "versions" / "1.2.0" / "stale.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "current/bin/velmio").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id bit
  ASSERT_EQ(::stat((root_ / "current/share/velmio/x.txt").c_str(), &st), 0);
  // The packed 0666 is not taken over: write access for group and others is gone.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // The next one keeps 1.2.0 for a way back and removes 1.1.0.
  setup_.running = v("1.2.0");
  ASSERT_TRUE(verify_and_install(waiting("1.3.0", {kProgram}), setup_));
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.2.0", "1.3.0"}));
}

TEST_F(Install, RefusesAndLeavesNothing) {
  std::string big(4096, 'b');
  const struct {
    const char* reason;  // the logged reason names the refused entry's fault
    std::vector<Entry> entries;
  } packages[] = {
      {"leaves the folder", {kProgram, {"../x", AE_IFREG, 0644, "x"}}},
      {"leaves the folder", {kProgram, {"/tmp/velmio-update-x", AE_IFREG, 0644, "x"}}},
      {"neither a file nor a folder", {kProgram, {"bin/sh", AE_IFLNK, 0777, "", "/bin/sh"}}},
      {"neither a file nor a folder", {kProgram, {"dev", AE_IFCHR, 0644}}},
      {"no bin/velmio", {{"share/readme", AE_IFREG, 0644, "x"}}},
      {"no bin/velmio", {{"bin/velmio", AE_IFREG, 0644, "x"}}},
      {"too many bytes", {kProgram, {"share/big", AE_IFREG, 0644, big}}},
  };
  // Small enough to refuse the 4096-byte file, while the other packages stay far below it and fail
  // for their own reasons.
  setup_.limits.max_bytes = 1024;
  for (const auto& p : packages) {
    const auto refused = verify_and_install(waiting("1.2.0", p.entries), setup_);
    ASSERT_FALSE(refused) << p.reason;
    EXPECT_NE(refused.error().find(p.reason), std::string::npos) << refused.error();
    expect_untouched(p.reason);
  }
  // The two places where the entries with an absolute path and with ".." would have landed.
  EXPECT_FALSE(fs::exists("/tmp/velmio-update-x"));
  EXPECT_FALSE(fs::exists(root_ / "versions" / "x"));

  // Back to the default byte limit, so that the number of entries decides: the program and two
  // folders make 3, against 2 allowed.
  setup_.limits = {};
  setup_.limits.max_entries = 2;
  const auto crowded = verify_and_install(waiting("1.2.0", {kProgram, {"a", AE_IFDIR}, {"b", AE_IFDIR}}), setup_);
  ASSERT_FALSE(crowded);
  EXPECT_EQ(crowded.error(), "too many entries");
  expect_untouched("too many entries");
}

TEST_F(Install, TrustedCommentMustMatchTheEntry) {
  struct Row {
    const char* version;
    const char* comment;
    bool installs;
  };
  // The row that installs comes last, because the refused rows check that the link still points at
  // 1.1.0.
  const Row rows[] = {
      {"1.2.0", "velmio 1.1.9 linux-x86_64", false},
      {"1.0.9", "velmio 1.0.9 linux-x86_64", false},
      {"1.0.9", "velmio 1.0.9 linux-x86_64 rollback", true},
  };
  for (const auto& row : rows) {
    const auto w = waiting(row.version, {kProgram}, row.comment);
    const auto done = verify_and_install(w, setup_);
    EXPECT_EQ(done.has_value(), row.installs) << row.comment << ": " << (done ? "" : done.error());
    if (!row.installs) expect_untouched(row.comment);
  }
  // A program outside a self-updating install verifies but is not put in place.
  setup_.root.reset();
  const auto elsewhere = verify_and_install(waiting("1.2.0", {kProgram}), setup_);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "this program does not run from a self-updating install");
}

// The restart's last step: the new program in place of this process, or one line and status 1.
TEST(UpdateRestart, ExecsInPlaceOrEndsWithOneLine) {
  // This style starts the test program anew for the child process instead of carrying on from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // For sh -c the first argument after the script becomes $0, so the shell ends with status 7.
  // That status can come only from the program that replaced the process.
  EXPECT_EXIT(exec_in_place("/bin/sh", {"velmio", "-c", "exit \"$0\"", "7"}), ::testing::ExitedWithCode(7), "");
  // When the program cannot be started the process still ends, with status 1 and a line on
  // standard error naming the path and the system's reason.
  EXPECT_EXIT(exec_in_place("/nonexistent/current/bin/velmio", {"velmio", "--background"}),
              ::testing::ExitedWithCode(1), "^update: could not start /nonexistent/current/bin/velmio: No such file");
}

}  // namespace
}  // namespace velmio::updates
