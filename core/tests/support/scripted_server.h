// A scripted IMAP peer on 127.0.0.1 for failures a real server won't produce (a greeting that
// never comes, a dropped connection, odd refusal texts, CONDSTORE answers): it accepts one
// connection and plays its script, checking every line the client sends against the expected one.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmio::testing {

struct ScriptStep {
  enum class Kind { Expect, Send, Close, Hold };
  Kind kind;
  std::string text;
};
// The client must send exactly this line (CRLF added here).
inline ScriptStep expect(std::string line) { return {ScriptStep::Kind::Expect, std::move(line)}; }
// Bytes sent as they are.
inline ScriptStep send(std::string bytes) { return {ScriptStep::Kind::Send, std::move(bytes)}; }
// Closes the connection.
inline ScriptStep close_connection() { return {ScriptStep::Kind::Close, ""}; }
// Sends nothing more and waits until the client closes.
inline ScriptStep hold() { return {ScriptStep::Kind::Hold, ""}; }

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ScriptStep> script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits for the script to end; true when every step ran and every line matched. After the last
  // step the server reads on and counts anything more the client sends as a mismatch.
  bool done();
  // Every line the client sent, and what went wrong, for failure messages.
  std::string report();

 private:
  void play();
  std::vector<ScriptStep> script_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> received_;
  std::string problems_;
  bool finished_ = false;
};

}  // namespace velmio::testing
