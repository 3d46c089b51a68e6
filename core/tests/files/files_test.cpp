// The files saved for the user, without a mail server: which attachments preview and which files
// may be opened, the exclusive choice of a free name (never replacing or following anything), a
// failed write leaving nothing behind, names cut to fit, the attributes written, and
// "use_saved_file" reaching the shell's hook only for files this run saved.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "engine/engine.h"
#include "files/files.h"
#include "services/host.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using files::PreviewKind;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::optional<std::string> attribute(const fs::path& p, const char* name) {
  char value[1024];
  const ssize_t n = ::getxattr(p.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

TEST(SavedFileRules, PreviewKindByExtensionElseByContentType) {
  struct Case {
    const char* name;
    const char* type;
    std::optional<PreviewKind> want;
  };
  const PreviewKind jpeg{"image", "image/jpeg"}, pdf{"pdf", "application/pdf"}, text{"text", "text/plain"};
  const Case cases[] = {
      {"Photo.JPG", "application/octet-stream", jpeg},  // the extension decides, whatever is declared
      {"photo.jpeg", "", jpeg},
      {"a.png", "", PreviewKind{"image", "image/png"}},
      {"a.gif", "", PreviewKind{"image", "image/gif"}},
      {"a.webp", "", PreviewKind{"image", "image/webp"}},
      {"a.heic", "", PreviewKind{"image", "image/heic"}},
      {"a.pdf", "text/plain", pdf},
      {"scan", "application/pdf", pdf},
      {"scan.", "APPLICATION/PDF", pdf},  // nothing after the stop: no extension
      {"noext", "Image/PNG", PreviewKind{"image", "image/png"}},
      {"noext", "text/plain", text},
      {"noext", "text/plain; charset=utf-8", std::nullopt},  // compared whole
      {"noext", "image/webp", std::nullopt},
      {"notes.docx", "application/pdf", std::nullopt},  // an extension outside the table decides too
      {"invite.ICS", "", text},
      {"a.txt", "", text}, {"a.csv", "", text}, {"a.log", "", text}, {"a.md", "", text},
      {"a.vcf", "", text}, {"a.json", "", text},
      {"page.html", "text/plain", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(files::preview_kind(c.name, c.type), c.want) << c.name << " " << c.type;
}

TEST(SavedFileRules, CanOpenOnlyKindsThatRunNothing) {
  const char* allowed[] = {"pdf",  "txt",  "text", "md",   "rtf",  "csv", "tsv", "log", "docx", "xlsx", "pptx",
                           "odt",  "ods",  "odp",  "pages", "numbers", "key", "epub", "jpg", "jpeg", "png",
                           "gif",  "heic", "heif", "webp", "tif",  "tiff", "bmp", "avif", "mp3", "m4a", "aac",
                           "wav",  "aif",  "aiff", "flac", "ogg",  "mp4", "m4v", "mov", "avi", "webm"};
  for (const char* ext : allowed) EXPECT_TRUE(files::can_open(std::string("/d/file.") + ext)) << ext;
  EXPECT_TRUE(files::can_open("/d/Report.PDF"));
  const char* refused[] = {"/d/page.html", "/d/old.doc", "/d/files.zip", "/d/run.sh", "/d/app.desktop",
                           "/d/Makefile", "/d/.bashrc", "/d/trailing.", "/d/a.pdf.exe", "/d/x.svg"};
  for (const char* path : refused) EXPECT_FALSE(files::can_open(path)) << path;
}

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override { make_engine(nullptr); }
  void make_engine(FileOpener opener) {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    Host host;
    host.downloads_dir = downloads();
    host.file_opener = std::move(opener);
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), std::move(host));
  }
  fs::path downloads() const { return dir_.path() / "Downloads" / "nested"; }
  Result<Json> save(std::string_view name, std::string_view bytes, const files::FileOrigin* origin = nullptr) {
    auto saved = files::save_to_downloads(engine_->saved_files(), name, bytes, origin);
    if (!saved) return fail(saved.error());
    return files::to_json(*saved);
  }
  std::string saved_name(std::string_view name, std::string_view bytes) {
    auto r = save(name, bytes);
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->at("name").get<std::string>() : "";
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(downloads())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir_{"velmio-saved"};
  std::unique_ptr<Engine> engine_;
};

TEST_F(SaveTest, ChoosesTheNextFreeNameAndNeverMakesAFileExecutable) {
  const ::mode_t old_mask = ::umask(0);  // the mode asked for shows whole
  auto first = save("report.pdf", "one");
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (Json{{"path", (downloads() / "report.pdf").string()}, {"name", "report.pdf"}, {"can_open", true}}));
  EXPECT_EQ(saved_name("report.pdf", "two"), "report (1).pdf");
  EXPECT_EQ(saved_name("report.pdf", "three"), "report (2).pdf");
  EXPECT_EQ(read_file(downloads() / "report.pdf"), "one");
  EXPECT_EQ(read_file(downloads() / "report (2).pdf"), "three");

  EXPECT_EQ(saved_name("notes", ""), "notes");
  EXPECT_EQ(saved_name("notes", ""), "notes (1)");
  EXPECT_EQ(saved_name("archive.tar.gz", ""), "archive.tar.gz");
  EXPECT_EQ(saved_name("archive.tar.gz", ""), "archive.tar (1).gz");

  struct stat st {};
  ASSERT_EQ(::stat((downloads() / "report.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  for (const auto& name : folder_names()) {
    ASSERT_EQ(::stat((downloads() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << name;
  }

  auto page = save("../page.html", "<p>");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->at("name"), "page.html");
  EXPECT_EQ(page->at("can_open"), false);
}

TEST_F(SaveTest, LeavesLinksAloneWhateverTheyPointAt) {
  fs::create_directories(downloads());
  const fs::path target = dir_.path() / "outside.pdf";
  fs::create_symlink(target, downloads() / "report.pdf");  // dangling
  const fs::path kept = dir_.path() / "kept.txt";
  write_file(kept, "keep me");
  fs::create_symlink(kept, downloads() / "kept.txt");

  EXPECT_EQ(saved_name("report.pdf", "new"), "report (1).pdf");
  EXPECT_EQ(saved_name("kept.txt", "new"), "kept (1).txt");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(downloads() / "report.pdf"));
  EXPECT_EQ(read_file(kept), "keep me");
  // The answer for this moment agrees: a dangling link counts as taken.
  EXPECT_EQ(files::unique_path(downloads(), "report.pdf"), downloads() / "report (2).pdf");
}

TEST_F(SaveTest, TheRandomFallbackIsExclusiveToo) {
  fs::create_directories(downloads());
  for (int n = 0; n <= files::kMaxNumberedNames; ++n) write_file(downloads() / files::numbered_name("r.pdf", n), "");
  write_file(downloads() / "aaaaaaaa-r.pdf", "already here");
  const int dir = ::open(downloads().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);

  // Every prefix taken: refused after the last try, nothing overwritten.
  int tries = 0;
  auto refused = files::create_new_file(dir, "r.pdf", [&] { ++tries; return std::string("aaaaaaaa"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid("Could not save the file: File exists"));
  EXPECT_EQ(tries, files::kRandomNameTries);
  EXPECT_EQ(read_file(downloads() / "aaaaaaaa-r.pdf"), "already here");

  // A taken prefix moves on to a new one.
  std::vector<std::string> prefixes = {"aaaaaaaa", "bbbbbbbb"};
  auto made = files::create_new_file(dir, "r.pdf", [&] { auto p = prefixes.front(); prefixes.erase(prefixes.begin()); return p; });
  ASSERT_TRUE(made) << made.error().message();
  ::close(made->fd);
  EXPECT_EQ(made->name, "bbbbbbbb-r.pdf");
  EXPECT_EQ(read_file(downloads() / "aaaaaaaa-r.pdf"), "already here");
  ::close(dir);

  // The engine's own fallback: a random prefix of 8 hex digits.
  auto saved = save("r.pdf", "x");
  ASSERT_TRUE(saved) << saved.error().message();
  const std::string name = saved->at("name");
  EXPECT_EQ(name.size(), 9u + 5u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 8u);
  EXPECT_EQ(name.substr(8), "-r.pdf");
}

TEST_F(SaveTest, AFailedWriteLeavesNoFileAndRegistersNothing) {
  // The kernel refuses bytes past the file-size limit (EFBIG once SIGXFSZ is ignored).
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = save("big.pdf", std::string(5000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::invalid("Could not save the file: File too large"));
  EXPECT_TRUE(folder_names().empty());
  EXPECT_FALSE(engine_->saved_files().contains((downloads() / "big.pdf").string()));

  // A folder that cannot be made: a file stands where it should be.
  fs::remove_all(dir_.path() / "Downloads");
  write_file(dir_.path() / "Downloads", "");
  auto blocked = save("a.pdf", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), CoreError::Kind::Invalid);
  EXPECT_TRUE(blocked.error().message().starts_with("Could not save the file: ")) << blocked.error().message();
}

TEST_F(SaveTest, ALongJapaneseNameIsSavedShortenedToFit) {
  std::string name;
  for (int i = 0; i < 196; ++i) name += "\xe8\xab\x8b";  // 196 characters of 3 bytes
  name += ".pdf";                                        // 200 characters, 592 bytes
  auto r = save(name, "%PDF");
  ASSERT_TRUE(r) << r.error().message();
  const std::string saved = r->at("name");
  EXPECT_LE(saved.size(), files::kMaxSavedNameBytes);
  EXPECT_TRUE(utf8::is_valid(saved));
  EXPECT_TRUE(saved.ends_with(".pdf"));
  EXPECT_EQ(read_file(downloads() / saved), "%PDF");
  // Even its 9,999th sibling and the random fallback still fit a file system's 255 bytes.
  EXPECT_LE(files::numbered_name(saved, 9999).size(), 255u);
  EXPECT_EQ(r->at("can_open"), true);
}

TEST_F(SaveTest, WritesTheDownloadAttributes) {
  fs::create_directories(downloads());
  if (::setxattr(downloads().c_str(), "user.velmio-probe", "1", 1, 0) != 0 && (errno == ENOTSUP || errno == EPERM))
    GTEST_SKIP() << "this file system keeps no user attributes";

  const files::FileOrigin origin{"ann@example.test", "Plan für Q3", "<q3@example.test>"};
  auto from_mail = save("plan.pdf", "x", &origin);
  ASSERT_TRUE(from_mail);
  const fs::path mail_file = downloads() / "plan.pdf";
  EXPECT_EQ(attribute(mail_file, "user.xdg.publisher"), "Velmio");
  EXPECT_EQ(attribute(mail_file, "user.xdg.origin.email.from"), "ann@example.test");
  EXPECT_EQ(attribute(mail_file, "user.xdg.origin.email.subject"), "Plan für Q3");
  EXPECT_EQ(attribute(mail_file, "user.xdg.origin.email.message-id"), "<q3@example.test>");

  auto plain = save("contacts.csv", "x");
  ASSERT_TRUE(plain);
  EXPECT_EQ(attribute(downloads() / "contacts.csv", "user.xdg.publisher"), "Velmio");
  EXPECT_EQ(attribute(downloads() / "contacts.csv", "user.xdg.origin.email.from"), std::nullopt);
}

TEST_F(SaveTest, UseSavedFileReachesTheHookOnlyForFilesSavedInThisRun) {
  std::vector<std::pair<fs::path, bool>> calls;
  make_engine([&](const fs::path& p, bool open) { calls.emplace_back(p, open); });
  auto use = [&](const std::string& path, bool open) { return engine_->call("use_saved_file", Json{{"path", path}, {"open", open}}); };

  const std::string pdf = testing::ok(save("a.pdf", "x")).at("path");
  const std::string zip = testing::ok(save("b.zip", "x")).at("path");
  const std::string bare = testing::ok(save("run", "x")).at("path");

  // On disk in the folder, but not saved by this engine.
  write_file(downloads() / "other.pdf", "x");
  EXPECT_EQ(use((downloads() / "other.pdf").string(), true).error(), CoreError::invalid("That file isn't one this app saved."));
  // Compared exactly: another spelling of a saved path is another path.
  EXPECT_EQ(use((downloads() / "." / "a.pdf").string(), false).error(), CoreError::invalid("That file isn't one this app saved."));

  const CoreError runnable = CoreError::invalid("This kind of file can run programs, so it can only be shown in its folder.");
  EXPECT_EQ(use(zip, true).error(), runnable);
  EXPECT_EQ(use(bare, true).error(), runnable);
  EXPECT_TRUE(calls.empty());

  EXPECT_EQ(*use(zip, false), (Json{{"ok", true}}));
  EXPECT_EQ(*use(bare, false), (Json{{"ok", true}}));
  EXPECT_EQ(*use(pdf, true), (Json{{"ok", true}}));
  EXPECT_EQ(*use(pdf, false), (Json{{"ok", true}}));
  const std::vector<std::pair<fs::path, bool>> want = {{zip, false}, {bare, false}, {pdf, true}, {pdf, false}};
  EXPECT_EQ(calls, want);

  // A new engine (a new start) remembers nothing; without a hook nothing can be opened.
  make_engine(nullptr);
  EXPECT_EQ(use(pdf, false).error(), CoreError::invalid("That file isn't one this app saved."));
  const std::string again = testing::ok(save("c.pdf", "x")).at("path");
  EXPECT_EQ(use(again, true).error(), CoreError::invalid("This app can't open files."));
  EXPECT_EQ(engine_->call("use_saved_file", Json{{"path", again}}).error(), CoreError::bad_request());
}

}  // namespace
}  // namespace velmio
