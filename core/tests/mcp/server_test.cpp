// The MCP server over its real socket and a real store, spoken to by a raw client that sends
// what no MCP client sends: the framing table (blank lines, non-JSON, arrays, notifications,
// odd ids, CRLF, long lines), initialize and the client name, the gates as the wire shows them,
// the socket file and its folder, peers of another user, the connection cap, a spell of no file
// descriptors, and the stdio bridge over pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "mcp/bridge.h"
#include "mcp/calls.h"
#include "mcp/desk.h"
#include "mcp/line_client.h"
#include "mcp/server.h"
#include "mcp/wire.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
using testing::LineClient;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class Wire : public testing::Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    socket = data.path() / "home" / ".local" / "share" / "com.brenic.zibbo" / "mcp.sock";
    agent = make_agent();
  }
  void TearDown() override {
    server.reset();
    Desk::TearDown();
  }
  void start(mcp::ServeOptions options = {}) {
    auto listener = mcp::Listener::open(socket);
    ASSERT_TRUE(listener) << listener.error().message();
    server = std::make_unique<mcp::Server>(
        std::move(*listener),
        [methods = mcp::methods_of(*agent)](std::string_view line, std::string& client) {
          return mcp::answer_line(methods, line, client);
        },
        std::move(options));
  }
  // The activity log's app name of the newest row.
  std::string logged_app() {
    auto rows = engine->call("agent_activity", Json::object());
    return rows && !rows->empty() ? (*rows)[0]["app"].get<std::string>() : "";
  }

  std::filesystem::path socket;
  std::unique_ptr<mcp::Agent> agent;
  std::unique_ptr<mcp::Server> server;
};

const std::string kPong = R"({"id":"p","jsonrpc":"2.0","result":{}})";

TEST_F(Wire, LinesWithoutAReplyAndTheRepliesOfTheOthers) {
  start();
  LineClient c(socket);
  ASSERT_TRUE(c.connected());
  struct Case {
    const char* name;
    std::string line;
    std::string reply;  // "" for no reply
  };
  const std::string big(20'000, 'x');
  const Case cases[] = {
      {"a blank line", "", ""},
      {"spaces", "   ", ""},
      {"not JSON", "hello", ""},
      {"JSON with a tail", R"({"id":1,"method":"ping"} x)", ""},
      {"an array (a batch)", R"([{"id":1,"method":"ping"}])", ""},
      {"a number", "7", ""},
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"initialize without an id", R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"X"}}})", ""},
      {"nested past the limit", std::string(200, '[') + std::string(200, ']'), ""},
      {"ping", R"({"id":1,"jsonrpc":"2.0","method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"a null id", R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {"an object id, members sorted", R"({"id":{"z":1,"a":[true]},"method":"ping"})",
       R"({"id":{"a":[true],"z":1},"jsonrpc":"2.0","result":{}})"},
      {"CRLF", "{\"id\":\"crlf\",\"method\":\"ping\"}\r", R"({"id":"crlf","jsonrpc":"2.0","result":{}})"},
      {"a line of 20,000 bytes", R"({"id":"big","method":"ping","params":{"pad":")" + big + R"("}})",
       R"({"id":"big","jsonrpc":"2.0","result":{}})"},
      {"a prompts method", R"({"id":2,"method":"prompts/list"})",
       R"({"error":{"code":-32601,"message":"Unknown method."},"id":2,"jsonrpc":"2.0"})"},
      {"a notification's method with an id", R"({"id":3,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"Unknown method."},"id":3,"jsonrpc":"2.0"})"},
      {"no method", R"({"id":4})", R"({"error":{"code":-32601,"message":"Unknown method."},"id":4,"jsonrpc":"2.0"})"},
      {"a method that is no string", R"({"id":5,"method":["ping"]})",
       R"({"error":{"code":-32601,"message":"Unknown method."},"id":5,"jsonrpc":"2.0"})"},
      {"initialize with another version", R"({"id":6,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2099-01-01",)"
       R"("serverInfo":{"name":"velmio","version":"1.1.0"}}})"},
      {"initialize with a number for the version", R"({"id":7,"method":"initialize","params":{"protocolVersion":5}})",
       R"({"id":7,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",)"
       R"("serverInfo":{"name":"velmio","version":"1.1.0"}}})"},
      {"tools/list with agent access off", R"({"id":8,"method":"tools/list"})",
       R"({"id":8,"jsonrpc":"2.0","result":{"tools":[]}})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A ping after each line: a line without a reply is followed by the ping's reply at once.
    ASSERT_TRUE(c.send(k.line + "\n" + R"({"id":"p","method":"ping"})" + "\n"));
    if (!k.reply.empty()) {
      EXPECT_EQ(c.line(), k.reply);
    }
    EXPECT_EQ(c.line(), kPong);
  }
}

TEST_F(Wire, TheClientNameTheToolListAndTheLockAsTheWireShowsThem) {
  start();
  LineClient c(socket);
  LineClient other(socket);
  const std::string call = R"({"id":1,"method":"tools/call","params":{"name":"list_inboxes"}})";
  // Before any initialize, and on a connection of its own, the name is empty.
  set("mcp_on", "on");
  ASSERT_TRUE(other.ask(R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"Cursor"}}})"));
  ASSERT_TRUE(c.ask(call));
  EXPECT_EQ(logged_app(), "An AI app");
  ASSERT_TRUE(c.ask(R"({"id":2,"method":"initialize","params":{"clientInfo":{"name":"claude-code"}}})"));
  ASSERT_TRUE(c.ask(call));
  EXPECT_EQ(logged_app(), "Claude Code");
  ASSERT_TRUE(other.ask(call));
  EXPECT_EQ(logged_app(), "Cursor");
  // A second initialize without a name empties it again.
  ASSERT_TRUE(c.ask(R"({"id":3,"method":"initialize","params":{}})"));
  ASSERT_TRUE(c.ask(call));
  EXPECT_EQ(logged_app(), "An AI app");

  const Json listed = Json::parse(c.ask(R"({"id":4,"method":"tools/list"})").value_or("null"));
  ASSERT_EQ(listed["result"]["tools"].size(), 4u);
  EXPECT_EQ(listed["result"]["tools"][0]["name"], "list_inboxes");

  engine->set_locked(true);
  EXPECT_EQ(Json::parse(c.ask(R"({"id":5,"method":"tools/list"})").value_or("null"))["result"]["tools"].size(), 4u);
  EXPECT_EQ(c.ask(call), R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Velmio is locked. Unlock it with )"
                         R"(your password.","type":"text"}],"isError":true}})");
  EXPECT_EQ(c.ask(R"({"id":6,"method":"ping"})"), R"({"id":6,"jsonrpc":"2.0","result":{}})");
  engine->set_locked(false);
}

TEST_F(Wire, ALineTooLongOrNotUtf8ClosesOnlyItsConnection) {
  start();
  LineClient big(socket);
  LineClient bad(socket);
  LineClient fine(socket);
  // 17 MiB without a line feed: the server stops reading at 16 MiB and closes.
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 17 && big.send(chunk); ++i) {
  }
  EXPECT_TRUE(big.closed());
  ASSERT_TRUE(bad.send("{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}\n"));
  EXPECT_TRUE(bad.closed());
  EXPECT_EQ(fine.ask(R"({"id":1,"method":"ping"})"), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

TEST_F(Wire, TheSocketFileAndItsFolder) {
  const auto folder = socket.parent_path();
  // A socket left by an earlier run is replaced; the new one is the owner's alone.
  start();
  server.reset();
  ASSERT_TRUE(std::filesystem::is_socket(socket));
  ::chmod(folder.c_str(), 0755);
  start();
  EXPECT_EQ(mode_of(socket), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(LineClient(socket).ask(R"({"id":1,"method":"ping"})"));
  server.reset();

  // Any other file at the path is left alone.
  std::filesystem::remove(socket);
  testing::write_file(socket, "mine");
  auto refused = mcp::Listener::open(socket);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("left alone"), std::string::npos) << refused.error().message();
  EXPECT_EQ(testing::file_bytes(socket), "mine");

  // A folder that is a link, and a path too long for a socket address, start no server.
  const auto real = data.path() / "elsewhere";
  std::filesystem::create_directories(real);
  const auto linked = data.path() / "linked";
  std::filesystem::create_directory_symlink(real, linked);
  EXPECT_FALSE(mcp::Listener::open(linked / "mcp.sock"));
  EXPECT_FALSE(std::filesystem::exists(real / "mcp.sock"));
  EXPECT_FALSE(mcp::Listener::open(data.path() / std::string(120, 'a') / "mcp.sock"));
}

TEST_F(Wire, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  start();
  // The folders are the owner's alone; the test lets the other user reach the socket file.
  for (auto p = socket.parent_path(); p != data.path().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0711);
  ::chmod(socket.c_str(), 0666);
  // Exit status 0: connected and closed unanswered; 1: answered; 4: could not connect.
  const auto script = data.path() / "peer.py";
  testing::write_file(script,
                      "import socket, sys\n"
                      "s = socket.socket(socket.AF_UNIX)\n"
                      "try:\n    s.connect(sys.argv[1])\nexcept OSError:\n    sys.exit(4)\n"
                      "s.settimeout(5)\n"
                      "try:\n    s.sendall(b'{\"id\":1,\"method\":\"ping\"}\\n')\n    got = s.recv(100)\n"
                      "except OSError:\n    got = b''\n"
                      "sys.exit(1 if got else 0)\n");
  ::chmod(script.c_str(), 0644);
  const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " + script.string() + " " +
                              socket.string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(LineClient(socket).ask(R"({"id":1,"method":"ping"})"));
}

TEST_F(Wire, TheConnectionPastTheCapIsClosedAndTheOthersStillAnswer) {
  start();
  std::vector<std::unique_ptr<LineClient>> open;
  for (std::size_t i = 0; i < mcp::kMaxConnections; ++i) {
    open.push_back(std::make_unique<LineClient>(socket));
    // Answered, so the server has taken it in before the next one comes.
    ASSERT_TRUE(open.back()->ask(R"({"id":1,"method":"ping"})")) << i;
  }
  LineClient extra(socket);
  EXPECT_TRUE(extra.closed());
  for (auto& c : open) EXPECT_TRUE(c->ask(R"({"id":2,"method":"ping"})"));
  // One closes, and a new one is served.
  open.pop_back();
  for (int i = 0; i < 100 && server->open_connections() >= mcp::kMaxConnections; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(LineClient(socket).ask(R"({"id":3,"method":"ping"})"));
}

TEST_F(Wire, NoFileDescriptorsForAMomentThenTheServerAcceptsAgain) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  mcp::ServeOptions options;
  options.first_pause = std::chrono::milliseconds(5);
  options.longest_pause = std::chrono::milliseconds(20);
  options.log = [&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  };
  start(std::move(options));
  LineClient early(socket);
  ASSERT_TRUE(early.ask(R"({"id":1,"method":"ping"})"));

  // The client's socket is made first; then every free descriptor is taken, below a lowered limit.
  LineClient during(socket, /*connect_now=*/false);
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(spare, 0);
  rlimit low = was;
  low.rlim_cur = static_cast<rlim_t>(spare + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken{spare};
  for (int fd; (fd = ::dup(spare)) >= 0;) taken.push_back(fd);
  // The connection waits in the backlog while accepting fails.
  ASSERT_TRUE(during.connect());
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(lines_mutex);
      if (!lines.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);

  EXPECT_EQ(during.ask(R"({"id":2,"method":"ping"})"), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_TRUE(early.ask(R"({"id":3,"method":"ping"})"));
  std::lock_guard lock(lines_mutex);
  ASSERT_EQ(lines.size(), 1u) << "one line per spell of failures";
  EXPECT_NE(lines[0].find("Too many open files"), std::string::npos) << lines[0];
}

// ---------------------------------------------------------------- the bridge

// Pipes standing for the AI app's end of the bridge, the bridge on a thread of its own.
struct Bridged {
  explicit Bridged(const std::filesystem::path& socket) {
    EXPECT_EQ(::pipe2(to_bridge, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_bridge, O_CLOEXEC), 0);
    thread = std::thread([this, socket] {
      result = mcp::mcp_bridge(socket, to_bridge[0], from_bridge[1]);
      ::close(from_bridge[1]);
    });
  }
  ~Bridged() {
    if (to_bridge[1] >= 0) ::close(to_bridge[1]);
    if (thread.joinable()) thread.join();
    ::close(to_bridge[0]);
    ::close(from_bridge[0]);
  }
  void write(std::string_view bytes) { ASSERT_EQ(velmio::fd::write_all(to_bridge[1], bytes), 0); }
  // Everything the bridge writes until it ends.
  std::string output() {
    std::string out;
    velmio::fd::read_all(from_bridge[0], out);
    return out;
  }
  void close_input() {
    ::close(to_bridge[1]);
    to_bridge[1] = -1;
  }
  Result<void> finished() {
    thread.join();
    return result;
  }

  int to_bridge[2] = {-1, -1};
  int from_bridge[2] = {-1, -1};
  std::thread thread;
  Result<void> result;
};

TEST_F(Wire, TheBridgeRelaysLinesBothWaysAndEndsWithEitherSide) {
  // Nobody listening: no file at all, then a file an earlier run left.
  const CoreError not_open = CoreError::invalid("Velmio isn't open. Open it and try again.");
  EXPECT_EQ(Bridged(socket).finished().error(), not_open);
  ASSERT_TRUE(mcp::Listener::open(socket));
  ASSERT_TRUE(std::filesystem::is_socket(socket));
  EXPECT_EQ(Bridged(socket).finished().error(), not_open);

  // A server whose replies are as long as asked, so a 6.7 MB reply line crosses the bridge.
  auto listener = mcp::Listener::open(socket);
  ASSERT_TRUE(listener);
  mcp::Server echo(std::move(*listener), [](std::string_view line, std::string&) -> std::optional<std::string> {
    if (line.empty()) return std::string("blank\n");
    if (line == "big") return std::string(6'700'000, 'b') + "\n";
    return "got " + std::string(line) + "\n";
  });
  {
    Bridged b(socket);
    b.write("one\r\n\nbig\ntwo\n");
    std::string seen;
    char chunk[65536];
    while (seen.size() < 8 + 6 + 6'700'001 + 8) {
      const ssize_t n = ::read(b.from_bridge[0], chunk, sizeof chunk);
      if (n <= 0) break;
      seen.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(seen, "got one\nblank\n" + std::string(6'700'000, 'b') + "\ngot two\n");
    b.close_input();
    EXPECT_TRUE(b.finished());
  }
}

TEST_F(Wire, TheBridgeEndsWhenTheAppGoes) {
  start();
  Bridged b(socket);
  b.write(R"({"id":1,"method":"ping"})" "\n");
  char chunk[256];
  const ssize_t n = ::read(b.from_bridge[0], chunk, sizeof chunk);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(chunk, static_cast<std::size_t>(n)), R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
  server.reset();
  EXPECT_TRUE(b.finished());
}

}  // namespace
}  // namespace velmio
