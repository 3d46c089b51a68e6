// velmio-fake-account-server: the tests' fake account server (support/fake_account_server.h) for
// the front end's end-to-end runs, on 127.0.0.1, driven over JSON lines. Test-only.
//
//   velmio-fake-account-server [--http] [--session TOKEN] [--mail-codes-to PORT:USER:PASSWORD]
//
// HTTPS with a CA made for the run, or plain http with --http. --session: a device signed in from
// the start with that token (an approved device of "paid@example.org"). --mail-codes-to: every
// sign-in code is also APPENDed as its mail to the INBOX of USER on the plain IMAP port PORT of
// 127.0.0.1 (the run's Dovecot).
//
// First line out: {"base": "https://127.0.0.1:N", "ca_pem": the CA's certificate (HTTPS only),
// "pid": N}. Then one request per input line, each answered {"ok": true, ...} or {"error": text}:
//   {"script": path, "method": M (any when absent), "replies": [reply, ...]}   the answers to
//       that path's next requests in place of the server's own, where a reply is
//       {"status": N (200), "json": any value} or {"status": N, "text": body} or
//       {"status": N, "html": true} or {"status": N, "empty": true} or {"stall_ms": N}
//   {"expect_body": path, "bytes": text}   the exact body that path's requests must carry
//   {"requests": true}       {"requests": [{method, path, headers, body}], "problems": [text]}
//   {"clear_log": true}
//   {"set_now": N} / {"advance": N}        the server's clock, in Unix seconds
//   {"code_for": email}      {"code": the last code mailed there, or null}
//   {"seed_device": {"email", "token", "status" ("approved"), "name"}}   {"id": N}
//   {"devices": email}       {"devices": [{id, name, status, nonce, public_key, salt,
//                            sealed_key, return_hash}]}
//   {"vault": email}         {"vault": {version, blob} or null}
//   {"revoke": token}  {"force_vault_changed": N}  {"race_nonce": nonce}
//   {"google_client_id": text or null}  {"allow_google": code, "email"}
//   {"allow_google_proof": id_token, "email"}  {"reset_delay": seconds}
// The server goes away when standard input closes, or when the process is told to stop (its pid).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "model/read.h"
#include "support/code_mailer.h"
#include "support/fake_account_server.h"

namespace {

using velmio::Json;
using velmio::testing::CloudReply;
using velmio::testing::FakeAccountServer;

std::optional<CloudReply> reply_of(const Json& r) {
  if (!r.is_object()) return std::nullopt;
  const Json status = r.value("status", Json(200));
  if (!status.is_number_integer()) return std::nullopt;
  const long code = status.get<long>();
  if (r.contains("json")) return CloudReply::json(code, r["json"]);
  if (r.contains("text") && r["text"].is_string()) return CloudReply::text(code, r["text"].get<std::string>());
  if (r.value("html", false) == true) return CloudReply::html(code);
  if (r.value("empty", false) == true) return CloudReply::empty(code);
  if (r.contains("stall_ms") && r["stall_ms"].is_number_unsigned()) {
    return CloudReply::stalled(std::chrono::milliseconds(r["stall_ms"].get<std::int64_t>()));
  }
  return std::nullopt;
}

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

bool text_at(const Json& request, const char* key) { return request.contains(key) && request[key].is_string(); }

Json handle(FakeAccountServer& server, const Json& request) {
  if (!request.is_object()) return {{"error", "not an object"}};
  const Json ok{{"ok", true}};
  if (text_at(request, "script") && request.value("replies", Json()).is_array()) {
    std::vector<CloudReply> replies;
    for (const Json& r : request["replies"]) {
      auto reply = reply_of(r);
      if (!reply) return {{"error", "bad reply: " + r.dump()}};
      replies.push_back(*reply);
    }
    const std::string path = request["script"].get<std::string>();
    if (text_at(request, "method")) {
      server.script(request["method"].get<std::string>(), path, std::move(replies));
    } else {
      server.script(path, std::move(replies));
    }
    return ok;
  }
  if (text_at(request, "expect_body") && text_at(request, "bytes")) {
    server.expect_body(request["expect_body"].get<std::string>(), request["bytes"].get<std::string>());
    return ok;
  }
  if (request.value("requests", false) == true) {
    Json seen = Json::array();
    for (const auto& r : server.requests()) {
      seen.push_back({{"method", r.method}, {"path", r.path}, {"headers", r.headers}, {"body", r.body}});
    }
    return {{"ok", true}, {"requests", seen}, {"problems", server.problems()}};
  }
  if (request.value("clear_log", false) == true) {
    server.clear_log();
    return ok;
  }
  if (request.contains("set_now") && request["set_now"].is_number_integer()) {
    server.set_now(request["set_now"].get<std::int64_t>());
    return ok;
  }
  if (request.contains("advance") && request["advance"].is_number_integer()) {
    server.advance(request["advance"].get<std::int64_t>());
    return ok;
  }
  if (text_at(request, "code_for")) {
    return {{"ok", true}, {"code", or_null(server.code_for(request["code_for"].get<std::string>()))}};
  }
  if (request.contains("seed_device") && request["seed_device"].is_object()) {
    const Json& d = request["seed_device"];
    if (!text_at(d, "email") || !text_at(d, "token")) return {{"error", "seed_device needs email and token"}};
    const auto id = server.seed_device(d["email"].get<std::string>(), d["token"].get<std::string>(),
                                       d.value("status", std::string("approved")), d.value("name", std::string("Seeded device")));
    return {{"ok", true}, {"id", id}};
  }
  if (text_at(request, "devices")) {
    Json list = Json::array();
    for (const auto& d : server.devices(request["devices"].get<std::string>())) {
      list.push_back({{"id", d.id}, {"name", d.name}, {"status", d.status}, {"nonce", or_null(d.nonce)},
                      {"public_key", or_null(d.public_key)}, {"salt", or_null(d.salt)},
                      {"sealed_key", or_null(d.sealed_key)}, {"return_hash", or_null(d.return_hash)}});
    }
    return {{"ok", true}, {"devices", list}};
  }
  if (text_at(request, "vault")) {
    auto vault = server.vault(request["vault"].get<std::string>());
    return {{"ok", true}, {"vault", vault ? Json{{"version", vault->version}, {"blob", vault->blob}} : Json(nullptr)}};
  }
  if (text_at(request, "revoke")) {
    server.revoke(request["revoke"].get<std::string>());
    return ok;
  }
  if (request.contains("force_vault_changed") && request["force_vault_changed"].is_number_integer()) {
    server.force_vault_changed(request["force_vault_changed"].get<int>());
    return ok;
  }
  if (text_at(request, "race_nonce")) {
    server.race_nonce(request["race_nonce"].get<std::string>());
    return ok;
  }
  if (request.contains("google_client_id")) {
    const Json& id = request["google_client_id"];
    if (!id.is_null() && !id.is_string()) return {{"error", "google_client_id is text or null"}};
    server.set_google_client_id(id.is_null() ? std::nullopt : std::optional<std::string>(id.get<std::string>()));
    return ok;
  }
  if (text_at(request, "allow_google") && text_at(request, "email")) {
    server.allow_google(request["allow_google"].get<std::string>(), request["email"].get<std::string>());
    return ok;
  }
  if (text_at(request, "allow_google_proof") && text_at(request, "email")) {
    server.allow_google_proof(request["allow_google_proof"].get<std::string>(), request["email"].get<std::string>());
    return ok;
  }
  if (request.contains("reset_delay") && request["reset_delay"].is_number_integer()) {
    server.set_reset_delay(request["reset_delay"].get<std::int64_t>());
    return ok;
  }
  return {{"error", "unknown request"}};
}

int usage() {
  std::cerr << "usage: velmio-fake-account-server [--http] [--session TOKEN] [--mail-codes-to PORT:USER:PASSWORD]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool http = false;
  std::string session;
  std::vector<std::string> mail_to;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--http") == 0) {
      http = true;
    } else if (std::strcmp(argv[i], "--session") == 0 && i + 1 < argc) {
      session = argv[++i];
    } else if (std::strcmp(argv[i], "--mail-codes-to") == 0 && i + 1 < argc) {
      std::stringstream given(argv[++i]);
      for (std::string part; std::getline(given, part, ':');) mail_to.push_back(part);
      if (mail_to.size() != 3) return usage();
    } else {
      return usage();
    }
  }
  std::unique_ptr<velmio::testing::TestCa> ca;
  std::unique_ptr<FakeAccountServer> server;
  if (http) {
    server = std::make_unique<FakeAccountServer>();
  } else {
    ca = std::make_unique<velmio::testing::TestCa>("Velmio e2e account server CA");
    server = std::make_unique<FakeAccountServer>(*ca);
  }
  if (!session.empty()) server->seed_device("paid@example.org", session);
  if (!mail_to.empty()) {
    const int port = std::atoi(mail_to[0].c_str());
    if (port <= 0 || port > 65535) return usage();
    server->on_code(velmio::testing::imap_code_mailer(static_cast<std::uint16_t>(port), mail_to[1], mail_to[2]));
  }
  Json hello{{"base", server->base()}, {"pid", ::getpid()}};
  if (ca) hello["ca_pem"] = ca->cert_pem();
  std::cout << hello.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << handle(*server, Json::parse(line, nullptr, false)).dump() << std::endl;
  }
  return 0;
}
