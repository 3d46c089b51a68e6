// Connecting outside AI apps, over fixture home folders (one per case) holding their files in the
// apps' real formats: which apps are listed, the link states of JSON and TOML files, the exact
// files written, and the safety rules (unreadable files untouched, links kept, modes kept,
// nothing followed at the temporary name, a failed write leaving the file as it was, other apps'
// numbers kept as written). Every Codex file written is read back by toml11, every JSON file by
// Python's json module.
#include "connections/connections.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <toml.hpp>

#include "support/golden.h"
#include "support/store_fixture.h"

// POSIX leaves this variable for the program to declare. It stands outside the namespaces so that
// it names the C library's own variable, which `python_read` hands to `posix_spawn` to give the
// child the environment of the tests.
extern "C" char** environ;

namespace velmio {
namespace {

namespace fs = std::filesystem;
using connections::Link;
using testing::file_bytes;

// Nothing is run at either path. They are texts that get written into settings files and compared,
// and they differ so that an entry holding one reads as outdated when checked against the other.
const std::string kCommand = "/opt/velmio/bin/velmio";
const std::string kMoved = "/usr/local/bin/velmio";

// GoogleTest builds a new fixture object for each test, so every case starts with its own
// temporary folder, an empty home and an empty applications folder.
class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(apps_dir);
    // The fixture's applications folder is the one place given for desktop entries, so the result
    // does not depend on which apps the machine running the tests has installed.
    places = connections::Places{dir.path() / "home", {apps_dir}};
    fs::create_directories(places.home);
  }

  fs::path at(const std::string& rel) const { return places.home / rel; }
  // Making the parent folders has a side effect to keep in mind: an app's folder alone is enough
  // for `list` to count the app as present.
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories(at(rel).parent_path());
    testing::write_file(at(rel), text);
  }
  std::string bytes(const std::string& rel) const { return file_bytes(at(rel)); }
  // The first dereference takes the pointer out of the lookup's result, the second follows it, and
  // nothing is checked in between. Pass ids that exist; the unknown ids are tested through
  // `connect` and `disconnect` instead.
  const connections::AiApp& app(std::string_view id) { return **connections::find(id); }
  // Reads the state straight from the file's path in the fixture home, without going through
  // `places` as `connect` and `disconnect` do. The command matters because the same entry can be
  // connected for one path and outdated for another.
  Link link(std::string_view id, const std::string& command = kCommand) {
    return connections::link_of(app(id), at(std::string(app(id).file)), command);
  }
  Result<void> connect(std::string_view id, const std::string& command = kCommand) {
    return connections::connect(places, id, command);
  }
  Result<void> disconnect(std::string_view id, const std::string& command = kCommand) {
    return connections::disconnect(places, id, command);
  }

  // Python's json module read of a written file: compact, keys sorted, numbers as "number <text>".
  std::string python_read(const std::string& rel) {
    // The answer is written beside the home folder, not in it, so it cannot be taken for an app's
    // file.
    const fs::path out = dir.path() / "python.json";
    // `VELMIO_SOURCE_DIR` has to be defined by the build as a string literal, since it is joined
    // to the path by literal concatenation.
    std::vector<std::string> argv{"/usr/bin/python3", VELMIO_SOURCE_DIR "/core/tests/peers/json_peer.py",
                                  at(rel).string(), out.string()};
    // `posix_spawn` wants an array of plain pointers ended by a null one. The pointers lead into
    // the strings of `argv`, so that vector must stay alive and unchanged until the spawn is done.
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // The order of the tests counts. `posix_spawn` returns an error number instead of -1,
    // `waitpid` may run only once there is a child, and the exit status has a meaning only if the
    // child ended normally. A child killed by a signal is thus a failure too.
    if (::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // A fatal assertion can't be used in a function that returns a value, so the failure is
      // recorded and an empty text goes back, which then fails the caller's comparison as well.
      ADD_FAILURE() << "Python's json did not read " << rel;
      return {};
    }
    return file_bytes(out);
  }

  // toml11's read of the Codex file: the entry's command and arguments.
  std::pair<std::string, std::vector<std::string>> toml_entry() {
    // toml11 reports a bad file, a missing key and a wrong type by throwing. Catching here names
    // the reason and lets the test go on with an empty entry.
    try {
      const auto data = toml::parse(at(".codex/config.toml").string());
      const auto& entry = toml::find(data, "mcp_servers", "velmio");
      return {toml::find<std::string>(entry, "command"), toml::find<std::vector<std::string>>(entry, "args")};
    } catch (const std::exception& e) {
      ADD_FAILURE() << "toml11: " << e.what();
      return {};
    }
  }

  // Must stay declared before `apps_dir`: members are initialised in the order of declaration, and
  // `apps_dir` takes its path from this one.
  testing::TempDir dir{"velmio-connections"};
  fs::path apps_dir = dir.path() / "applications";
  connections::Places places;
};

// ---- which apps are here

TEST_F(Home, ListsTheAppsPresentInTableOrder) {
  EXPECT_TRUE(connections::list(places, kCommand).empty());
  // An empty home path must also be taken without trouble and list nothing. The applications
  // folder is still empty at this point.
  EXPECT_TRUE(connections::list(connections::Places{{}, {apps_dir}}, kCommand).empty());

  // There is no `.cursor` folder yet, so this desktop entry alone is what makes the app present.
  testing::write_file(apps_dir / "cursor.desktop", "[Desktop Entry]\nName=Cursor\n");
  const std::vector<connections::AppLink> cursor_only{
      {"cursor", "Cursor", "not_connected", "Restart Cursor to finish."}};
  EXPECT_EQ(connections::list(places, kCommand), cursor_only);
  ASSERT_TRUE(connect("cursor"));
  EXPECT_EQ(connections::list(places, kCommand)[0].link, "connected");
  // The file has not changed since the line above; only the command it is compared with has.
  EXPECT_EQ(connections::list(places, kMoved)[0].link, "outdated");

  // Its folder, or its file alone, counts too; a file where the folder should be does not.
  fs::create_directories(at(".codex"));
  // This settings file lies directly in the home folder, so the app has no folder of its own that
  // could show its presence.
  put(".claude.json", "{}");
  // This makes `.config/Code` a folder and `User` inside it a plain file, which is why VS Code
  // must be missing from the rows below.
  put(".config/Code/User", "not a folder");
  std::vector<std::string> ids;
  for (const auto& row : connections::list(places, kCommand)) ids.push_back(row.id + " " + row.link);
  // Cursor was set up first and still comes last, which shows that the rows follow the table and
  // not the order in which the apps appeared.
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code not_connected", "codex not_connected", "cursor connected"}));

  // With both settings null, the defaults apply: the user's own folder first, then the two
  // system-wide ones.
  EXPECT_EQ(connections::application_dirs("/home/u", nullptr, nullptr),
            (std::vector<fs::path>{"/home/u/.local/share/applications", "/usr/local/share/applications",
                                   "/usr/share/applications"}));
  // A given data folder replaces the one under the home. Of the four parts in "/a:relative::/b",
  // the relative one and the empty one are dropped, which leaves /a and /b in their order.
  EXPECT_EQ(connections::application_dirs("/home/u", "/data", "/a:relative::/b"),
            (std::vector<fs::path>{"/data/applications", "/a/applications", "/b/applications"}));
  // A relative data folder and an empty list are treated as if they were not set, so the result is
  // the same as with two null values.
  EXPECT_EQ(connections::application_dirs("/home/u", "relative", ""),
            (std::vector<fs::path>{"/home/u/.local/share/applications", "/usr/local/share/applications",
                                   "/usr/share/applications"}));
}

// ---- link states

TEST_F(Home, JsonLinkStates) {
  // The raw string is closed and reopened around the command. This gives valid JSON because the
  // path holds no character that would need an escape.
  const std::string ours = R"({"args": ["--mcp"], "command": ")" + kCommand + R"("})";
  struct Case {
    const char* name;
    std::string file;  // "" for none
    Link link;
  };
  // The arguments decide whose entry it is: exactly ["--mcp"] makes it ours, and only then is the
  // command compared. So kCommand gives Connected, kMoved or no command gives Outdated, and
  // ["--mcp", "-v"] under our name gives Taken. An older name with our arguments counts as
  // Outdated, because connecting should replace it. An older name with other arguments leaves our
  // own name free, hence NotConnected. Whatever strict JSON refuses, or a value of the wrong shape
  // on the way to the servers, is Unreadable.
  const Case cases[] = {
      {"no file", "", Link::NotConnected},
      {"only white space", " \n\t", Link::NotConnected},
      {"no servers yet", R"({"theme": "dark"})", Link::NotConnected},
      {"ours", R"({"mcpServers": {"velmio": )" + ours + "}}", Link::Connected},
      {"ours, typed and with more members", R"({"mcpServers": {"velmio": {"type": "stdio", "args": ["--mcp"], )"
                                            R"("command": ")" + kCommand + R"(", "env": {}}}})",
       Link::Connected},
      {"ours, from a moved executable", R"({"mcpServers": {"velmio": {"args": ["--mcp"], "command": ")" + kMoved + R"("}}})",
       Link::Outdated},
      {"ours without a command", R"({"mcpServers": {"velmio": {"args": ["--mcp"]}}})", Link::Outdated},
      {"only tobri, ours", R"({"mcpServers": {"tobri": {"args": ["--mcp"], "command": "/x"}}})", Link::Outdated},
      {"only the former name, ours", R"({"mcpServers": {"zibbo": {"args": ["--mcp"], "command": "/x"}}})",
       Link::Outdated},
      {"tobri with other arguments", R"({"mcpServers": {"tobri": {"args": ["serve"], "command": "/x"}}})",
       Link::NotConnected},
      {"another program's velmio", R"({"mcpServers": {"velmio": {"args": ["--mcp", "-v"], "command": "/x"}}})",
       Link::Taken},
      {"velmio that is no object", R"({"mcpServers": {"velmio": "npx velmio"}})", Link::Taken},
      {"a comment", "{\n  // mine\n  \"mcpServers\": {}\n}", Link::Unreadable},
      {"a trailing comma", R"({"mcpServers": {},})", Link::Unreadable},
      {"a repeated key", R"({"mcpServers": {}, "mcpServers": {}})", Link::Unreadable},
      {"a top value that is an array", "[]", Link::Unreadable},
      {"servers that are no object", R"({"mcpServers": []})", Link::Unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the case before, so that a case with an empty text really runs without a
    // file. On the first round there is nothing to remove, and `fs::remove` then just returns
    // false.
    fs::remove(at(".cursor/mcp.json"));
    if (!c.file.empty()) put(".cursor/mcp.json", c.file);
    EXPECT_EQ(link("cursor"), c.link);
  }
  put(".config/Code/User/mcp.json", R"({"mcpServers": {"velmio": )" + ours + "}}");
  EXPECT_EQ(link("vscode"), Link::NotConnected);  // VS Code's servers are under "servers"
  fs::create_directories(at(".claude.json"));
  EXPECT_EQ(link("claude-code"), Link::Unreadable);  // a folder where the file should be
}

TEST_F(Home, TomlLinkStates) {
  const std::string ours = "[mcp_servers.velmio]\ncommand = \"" + kCommand + "\"\nargs = [\"--mcp\"]\n";
  struct Case {
    const char* name;
    std::string file;
    Link link;
  };
  // Comments and spacing around our table make no difference, but arguments that stand only in a
  // comment do not count, so that entry is Taken. The cases from the dotted key on use the name in
  // other TOML spellings. Each must be noticed, because TOML does not let a table be defined
  // twice: if one were missed, connecting could add a second definition and leave a file that the
  // app refuses.
  const Case cases[] = {
      {"no file", "", Link::NotConnected},
      {"other servers", "model = \"o3\"\n[mcp_servers.docs]\ncommand = \"docs\"\n", Link::NotConnected},
      {"ours", ours, Link::Connected},
      {"ours, with comments and spaces",
       "[mcp_servers.velmio]  # ours\n  command = \"" + kCommand + "\"\nargs = [ \"--mcp\" ] # the bridge\n",
       Link::Connected},
      {"ours, from a moved executable", "[mcp_servers.velmio]\ncommand = \"" + kMoved + "\"\nargs = [\"--mcp\"]\n",
       Link::Outdated},
      {"only tobri, ours", "[mcp_servers.tobri]\ncommand = \"/x\"\nargs = [\"--mcp\"]\n", Link::Outdated},
      {"tobri with other arguments", "[mcp_servers.tobri]\ncommand = \"/x\"\nargs = []\n", Link::NotConnected},
      {"another program's velmio", "[mcp_servers.velmio]\ncommand = \"npx\"\nargs = [\"velmio\"]\n", Link::Taken},
      {"our arguments only in a comment", "[mcp_servers.velmio]\ncommand = \"npx\"\n# args = [\"--mcp\"]\n",
       Link::Taken},
      {"a dotted key", "mcp_servers.velmio.command = \"npx\"\n", Link::Taken},
      {"a key of [mcp_servers]", "[mcp_servers]\nvelmio = { command = \"npx\" }\n", Link::Taken},
      {"a quoted key of [mcp_servers]", "[mcp_servers]\n\"velmio\" = { command = \"npx\" }\n", Link::Taken},
      {"a header with spaces", "[ mcp_servers . velmio ]\ncommand = \"npx\"\n", Link::Taken},
      {"a quoted header", "[mcp_servers.\"velmio\"]\ncommand = \"npx\"\n", Link::Taken},
      {"its sub-table alone", "[mcp_servers.velmio.env]\nKEY = \"1\"\n", Link::Taken},
      {"an inline table", "mcp_servers = { velmio = { command = \"npx\" } }\n", Link::Taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(at(".codex/config.toml"));
    if (!c.file.empty()) put(".codex/config.toml", c.file);
    EXPECT_EQ(link("codex"), c.link);
  }
  // The last case left a regular file here, and `create_directories` can't put a folder in its
  // place.
  fs::remove(at(".codex/config.toml"));
  fs::create_directories(at(".codex/config.toml"));
  EXPECT_EQ(link("codex"), Link::Unreadable);
}

// ---- the files written

TEST_F(Home, GoldenFilesOfEachFormat) {
  // Claude without a file: the folder made, exactly the entry, and no backup of nothing.
  ASSERT_TRUE(connect("claude"));
  // The golden file fixes the exact layout, while the Python read below fixes the meaning.
  // Python's output has sorted keys, so it would not notice a change of order or spacing.
  golden::expect_file("connections/claude_new.json", bytes(".config/Claude/claude_desktop_config.json"));
  EXPECT_FALSE(fs::exists(at(".config/Claude/claude_desktop_config.json.before-tobri")));
  EXPECT_EQ(python_read(".config/Claude/claude_desktop_config.json"),
            R"({"mcpServers":{"velmio":{"args":["--mcp"],"command":"/opt/velmio/bin/velmio"}}})");
  // The setup text must be the same bytes that connecting writes into a new file, so the two can't
  // drift apart.
  EXPECT_EQ(connections::setup_text(kCommand), bytes(".config/Claude/claude_desktop_config.json"));

  // Claude Code's and VS Code's typed entries beside the user's own, an older entry of ours gone.
  put(".claude.json", R"({"numStartups": 41, "mcpServers": {"tobri": {"command": "/old", "args": ["--mcp"]},)"
                      R"( "github": {"command": "gh-mcp", "env": {"GITHUB_TOKEN": "ghp_x"}}}})");
  // The tobri entry has our arguments and goes, although its command is another path. The github
  // entry must come through with its environment, and so must the unrelated `numStartups`.
  ASSERT_TRUE(connect("claude-code"));
  golden::expect_file("connections/claude_code.json", bytes(".claude.json"));
  // The backup holds the bytes from before the change, with their original spacing, even though
  // the file itself is written out anew in our own layout.
  EXPECT_EQ(bytes(".claude.json.before-tobri"),
            R"({"numStartups": 41, "mcpServers": {"tobri": {"command": "/old", "args": ["--mcp"]},)"
            R"( "github": {"command": "gh-mcp", "env": {"GITHUB_TOKEN": "ghp_x"}}}})");
  put(".config/Code/User/mcp.json", "{\n\t\"servers\": {}, \"inputs\": []\n}\n");
  ASSERT_TRUE(connect("vscode"));
  golden::expect_file("connections/vscode.json", bytes(".config/Code/User/mcp.json"));
  EXPECT_EQ(link("vscode"), Link::Connected);

  // Disconnecting keeps the servers object, even left empty.
  put(".cursor/mcp.json", R"({"mcpServers": {"velmio": {"command": "/x", "args": ["--mcp"]}}})");
  // The entry names "/x", not our command. It is removed all the same, because the arguments alone
  // make it ours.
  ASSERT_TRUE(disconnect("cursor"));
  EXPECT_EQ(bytes(".cursor/mcp.json"), "{\n  \"mcpServers\": {}\n}\n");
  EXPECT_EQ(python_read(".cursor/mcp.json"), R"({"mcpServers":{}})");
}

TEST_F(Home, CodexLosesExactlyOurTable) {
  // The comment at the top, the one after the model and the double space before it would be lost
  // if the file were parsed and written out again. They are here to show that the text is cut, not
  // rebuilt.
  const std::string theirs =
      "# Codex settings\nmodel = \"o3\"  # fast\n\n[mcp_servers.docs]\ncommand = \"docs-mcp\"\n";
  const std::string after = "\n[profiles.work]\nmodel = \"o4\"\n";
  // Our table is followed by its own `env` sub-table, which has to go with it. There is a blank
  // line before our table and another at the start of `after`. Removing takes the first along and
  // leaves the second, so the result is exactly `theirs + after`, with one blank line between the
  // user's tables.
  put(".codex/config.toml", theirs + "\n[mcp_servers.velmio]\ncommand = \"" + kMoved +
                                "\" # moved\nargs = [\"--mcp\"]\n\n[mcp_servers.velmio.env]\nLOG = \"1\"\n" + after);
  EXPECT_EQ(link("codex"), Link::Outdated);
  ASSERT_TRUE(disconnect("codex"));
  EXPECT_EQ(bytes(".codex/config.toml"), theirs + after);

  ASSERT_TRUE(connect("codex"));
  golden::expect_file("connections/codex.toml", bytes(".codex/config.toml"));
  // The golden file could hold a mistake of our own making, so an independent parser also has to
  // find the entry in it.
  EXPECT_EQ(toml_entry(), (std::pair<std::string, std::vector<std::string>>{kCommand, {"--mcp"}}));
  // Our table at the end, and the blank line before it, go again; the rest stays byte for byte.
  ASSERT_TRUE(disconnect("codex"));
  EXPECT_EQ(bytes(".codex/config.toml"), theirs + after);

  // An empty file gets just the table; our older table goes when connecting.
  put(".codex/config.toml", "");
  ASSERT_TRUE(connect("codex"));
  // With no text before it, the table gets no blank line in front, so the file equals the bare
  // entry.
  EXPECT_EQ(bytes(".codex/config.toml"), connections::codex_entry(kCommand));
  put(".codex/config.toml", "[mcp_servers.tobri]\ncommand = \"/x\"\nargs = [\"--mcp\"]\n");
  ASSERT_TRUE(connect("codex"));
  // Taking out the old table leaves nothing behind, so the outcome is the same as for an empty
  // file.
  EXPECT_EQ(bytes(".codex/config.toml"), connections::codex_entry(kCommand));
  ASSERT_TRUE(disconnect("codex"));
  EXPECT_EQ(bytes(".codex/config.toml"), "");
}

TEST_F(Home, ConnectingTwiceChangesNothingTheSecondTime) {
  // Another server is in the file from the start, so the first connect has something worth backing
  // up.
  put(".cursor/mcp.json", R"({"mcpServers": {"docs": {"command": "docs"}}})");
  ASSERT_TRUE(connect("cursor"));
  const std::string once = bytes(".cursor/mcp.json");
  const std::string backup = bytes(".cursor/mcp.json.before-tobri");
  // Saving by way of a temporary file and a rename would give the path a new inode number.
  // Comparing the numbers therefore shows a rewrite even where the bytes come out the same.
  struct stat before {};
  ASSERT_EQ(::stat(at(".cursor/mcp.json").c_str(), &before), 0);
  ASSERT_TRUE(connect("cursor"));
  struct stat after {};
  ASSERT_EQ(::stat(at(".cursor/mcp.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not even replaced by the same bytes
  EXPECT_EQ(bytes(".cursor/mcp.json"), once);
  // The backup must still hold the settings from before the first connect. Taking a new one on the
  // second call would overwrite them with the connected file.
  EXPECT_EQ(bytes(".cursor/mcp.json.before-tobri"), backup);

  ASSERT_TRUE(connect("codex"));
  const std::string codex = bytes(".codex/config.toml");
  ASSERT_TRUE(connect("codex"));
  EXPECT_EQ(bytes(".codex/config.toml"), codex);
}

TEST_F(Home, RefusalsLeaveFilesByteForByte) {
  // This file holds an entry of ours, so `disconnect` would have something to remove. It must
  // refuse anyway, because writing the file back from parsed values would lose the comment.
  const std::string commented = "{\n  // my servers\n  \"mcpServers\": {\"velmio\": {\"command\": \"/x\", \"args\": [\"--mcp\"]}}\n}\n";
  // A reader that lets the last key win would see no servers here, and saving would then drop the
  // first object with all it holds.
  const std::string repeated = R"({"mcpServers": {"velmio": {"command": "/x", "args": ["--mcp"]}}, "mcpServers": {}})";
  const std::string unreadable = "We couldn't safely read Cursor's settings, so we left them alone. Use Copy setup instead.";
  for (const std::string& file : {commented, repeated}) {
    put(".cursor/mcp.json", file);
    EXPECT_EQ(connect("cursor").error(), CoreError::invalid(unreadable));
    EXPECT_EQ(disconnect("cursor").error(), CoreError::invalid(unreadable));
    EXPECT_EQ(bytes(".cursor/mcp.json"), file);
    // A refusal has to come before anything is written, so neither a backup nor a temporary file
    // may appear.
    EXPECT_FALSE(fs::exists(at(".cursor/mcp.json.before-tobri")));
    EXPECT_FALSE(fs::exists(at(".cursor/mcp.json.tobri-saving")));
  }

  const std::string theirs = R"({"mcpServers": {"velmio": {"command": "npx", "args": ["velmio-mcp"]}}})";
  put(".cursor/mcp.json", theirs);
  EXPECT_EQ(connect("cursor").error(),
            CoreError::invalid("Cursor, already has a different connection called \"velmio\", so we left it alone."));
  // Disconnecting succeeds here. The entry is not ours, so there is nothing to remove, and that is
  // no error.
  EXPECT_TRUE(disconnect("cursor"));
  EXPECT_EQ(bytes(".cursor/mcp.json"), theirs);

  const std::string dotted = "mcp_servers.velmio.command = \"npx\"\n";
  put(".codex/config.toml", dotted);
  // The dotted key is valid TOML, so the refusal comes from the name being in use and not from an
  // unreadable file.
  EXPECT_FALSE(connect("codex"));
  EXPECT_TRUE(disconnect("codex"));
  EXPECT_EQ(bytes(".codex/config.toml"), dotted);

  EXPECT_EQ(connect("emacs").error(), CoreError::invalid("Unknown AI app."));
  // Ids are matched with their case: "Cursor" is the name shown to the user, while the id is
  // "cursor".
  EXPECT_EQ(disconnect("Cursor").error(), CoreError::invalid("Unknown AI app."));
}

// ---- writing safely

TEST_F(Home, OtherAppsSettingsKeepTheirMeaning) {
  // Each number would change if it passed through a double or an integer: the seed needs more than
  // 53 bits, the rate would round to 0.1, 1e400 would overflow, 2.50 would lose its zero and -0
  // its sign. The name tests an escape and a surrogate pair, and the last text a NUL inside a
  // string.
  const std::string theirs =
      R"({"mcpServers": {"calc": {"command": "calc", "env": {"SEED": 12345678901234567890, "RATE": 0.10000000000000000001,)"
      R"( "BIG": 1e400, "NAME": "caf\u00e9 \ud83d\ude00", "NUL": "a\u0000b"}}}, "z": [1, 2.50, -0]})";
  put(".cursor/mcp.json", theirs);
  ASSERT_TRUE(connect("cursor"));
  // The peer script gives numbers as texts, so this compares how they were written. Comparing
  // values would let 2.5 pass for 2.50.
  EXPECT_EQ(python_read(".cursor/mcp.json"),
            R"({"mcpServers":{"calc":{"command":"calc","env":{"BIG":"number 1e400","NAME":"café 😀","NUL":"a\u0000b",)"
            R"("RATE":"number 0.10000000000000000001","SEED":"number 12345678901234567890"}},)"
            R"("velmio":{"args":["--mcp"],"command":"/opt/velmio/bin/velmio"}},"z":["number 1","number 2.50","number -0"]})");
  ASSERT_TRUE(disconnect("cursor"));
  EXPECT_EQ(python_read(".cursor/mcp.json"),
            R"({"mcpServers":{"calc":{"command":"calc","env":{"BIG":"number 1e400","NAME":"café 😀","NUL":"a\u0000b",)"
            R"("RATE":"number 0.10000000000000000001","SEED":"number 12345678901234567890"}}},)"
            R"("z":["number 1","number 2.50","number -0"]})");

  // A command holding DEL, a quote, a backslash and a tab still gives a file TOML readers take.
  const std::string odd = "/opt/vel\x7fmio \"x\"\\\t/velmio";
  // The hex escape in the command ends after 7f because the next letter, m, is no hex digit.
  ASSERT_TRUE(connect("codex", odd));
  EXPECT_EQ(toml_entry(), (std::pair<std::string, std::vector<std::string>>{odd, {"--mcp"}}));
  // Our own reader must undo the escapes that the writer made. If it compared the raw text, the
  // entry would read as outdated right after connecting.
  EXPECT_EQ(link("codex", odd), Link::Connected);
  ASSERT_TRUE(connect("cursor", odd));
  EXPECT_EQ(link("cursor", odd), Link::Connected);
}

TEST_F(Home, LinksModesAndLeftoversAtTheTemporaryName) {
  // A link to the real file: the file changes, the link stays a link.
  put("dotfiles/cursor.json", "{}");
  // `create_symlink` does not make the folder that holds the link.
  fs::create_directories(at(".cursor"));
  fs::create_symlink(at("dotfiles/cursor.json"), at(".cursor/mcp.json"));
  ASSERT_TRUE(connect("cursor"));
  // Renaming the new file onto the link's own path would turn the link into a plain file and leave
  // the real settings unchanged.
  EXPECT_TRUE(fs::is_symlink(at(".cursor/mcp.json")));
  EXPECT_EQ(link("cursor"), Link::Connected);
  EXPECT_NE(bytes("dotfiles/cursor.json").find("velmio"), std::string::npos);
  // The backup is made beside the real file, not beside the link.
  EXPECT_EQ(bytes("dotfiles/cursor.json.before-tobri"), "{}");

  // Owner-only settings stay owner-only, and so does their backup.
  put(".claude.json", R"({"oauthAccount": {"token": "t"}})");
  ::chmod(at(".claude.json").c_str(), 0600);
  // A link planted at the temporary name is removed, never written through.
  put("victim", "untouched");
  // If the save opened this name and followed the link, the new settings would land in `victim`.
  // The backup name below has the same trap.
  fs::create_symlink(at("victim"), at(".claude.json.tobri-saving"));
  fs::create_symlink(at("victim"), at(".claude.json.before-tobri"));
  ASSERT_TRUE(connect("claude-code"));
  EXPECT_EQ(bytes("victim"), "untouched");
  // `symlink_status` looks at the link itself. A check that follows links would report on `victim`
  // instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at(".claude.json.tobri-saving"))));
  EXPECT_FALSE(fs::is_symlink(at(".claude.json.before-tobri")));
  // The backup holds the same token as the settings, so looser permissions on it would give the
  // token away.
  for (const char* name : {".claude.json", ".claude.json.before-tobri"}) {
    EXPECT_EQ(fs::status(at(name)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  // A group-readable file keeps its mode; a new file is owner-only.
  put(".codeium/windsurf/mcp_config.json", "{}");
  ::chmod(at(".codeium/windsurf/mcp_config.json").c_str(), 0640);
  ASSERT_TRUE(connect("windsurf"));
  EXPECT_EQ(fs::status(at(".codeium/windsurf/mcp_config.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(connect("claude"));
  EXPECT_EQ(fs::status(at(".config/Claude/claude_desktop_config.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Runs `work` as a user who has no way around file permissions (root's would ignore a read-only
// folder): in a child process as "nobody" when the tests run as root. The child's answer comes
// back through a pipe.
std::string as_plain_user(const std::function<std::string()>& work) {
  // Without root the file permissions already apply, so no child is needed and the work runs right
  // here.
  if (::geteuid() != 0) return work();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  // Failures that GoogleTest records in the child never reach the parent's results. The work
  // therefore returns its finding as text and the parent does the checking.
  const pid_t pid = ::fork();
  // The child must not return from this branch, or it would run the rest of the tests a second
  // time and delete the shared temporary folder. That is why it ends with `_exit`.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // This text is what the parent receives if giving up root fails, so the test then fails with a
    // clear reason instead of running the work as root.
    std::string answer = "could not become nobody";
    // The group has to change first, because a process that has given up the root user may no
    // longer change its group. Setting the real, effective and saved ids together leaves no way
    // back.
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) answer = work();
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[512];
  // The loop ends when `read` returns 0, which happens once every writing end is closed. The
  // parent closed its own just before; with that one open it would wait forever.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return answer;
}

TEST_F(Home, AReadOnlyFolderLeavesTheFileAsItWas) {
  const std::string file = R"({"mcpServers": {}})";
  put(".cursor/mcp.json", file);
  if (::geteuid() == 0) {
    // The plain user must reach the folders and own the file's folder.
    ::chmod(dir.path().c_str(), 0755);
    // The files were made by root. Without a change of owner, the save could be refused for that
    // reason, and the folder's mode would not be what is tested.
    for (const fs::path& p : {places.home, at(".cursor"), at(".cursor/mcp.json")}) {
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    }
  }
  ::chmod(at(".cursor").c_str(), 0555);
  // In the child, `connect` works on a copy of the fixture's memory but on the same files, so the
  // parent can check the files afterwards.
  const std::string answer = as_plain_user([this] {
    auto done = connect("cursor");
    return done ? std::string("saved") : done.error().message();
  });
  ::chmod(at(".cursor").c_str(), 0755);
  // The text after the colon is the system's own wording for the refused access. By now the folder
  // is writable again, so that the fixture can delete it.
  EXPECT_EQ(answer, "Couldn't save the connection: Permission denied");
  EXPECT_EQ(bytes(".cursor/mcp.json"), file);
  EXPECT_FALSE(fs::exists(at(".cursor/mcp.json.before-tobri")));
}

}  // namespace
}  // namespace velmio
