// velmio-e2e-dovecot: the tests' throw-away Dovecot (support/dovecot_fixture.h) for the front
// end's end-to-end run, driven over JSON lines. Test-only.
//
// First line out: {"imap_port": N}. Then one request per input line, each answered {"ok": true}
// or {"error": text}:
//   {"add_user": name, "password": text}
//   {"deliver": user, "folder": name, "message": raw RFC 822 text}
//   {"add_folder": user, "folder": name}
//   {"fill": user, "folder": name (not INBOX), "count": N, "date": RFC 5322 date (optional)}
//     N small messages written straight into the folder's maildir, for first downloads of
//     thousands; all carry the date given (7 Dec 2026 unless told)
//   {"status": user}   answered {"ok": true, "folders": {name: message count}} (doveadm's view)
// The server and its folder go away when standard input closes.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dovecot_fixture.h"

int main() {
  velmio::testing::Dovecot dovecot;
  if (!dovecot.ok()) {
    std::cout << velmio::Json{{"error", dovecot.error()}}.dump() << std::endl;
    return 1;
  }
  std::cout << velmio::Json{{"imap_port", dovecot.imap_port()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = velmio::Json::parse(line, nullptr, false);
    velmio::Json answer = {{"ok", true}};
    if (request.is_object() && request.contains("add_user") && request["add_user"].is_string() &&
        request.value("password", velmio::Json()).is_string()) {
      dovecot.add_user(request["add_user"].get<std::string>(), request["password"].get<std::string>());
    } else if (request.is_object() && request.contains("deliver") && request["deliver"].is_string() &&
               request.value("folder", velmio::Json()).is_string() && request.value("message", velmio::Json()).is_string()) {
      dovecot.add_message(request["deliver"].get<std::string>(), request["folder"].get<std::string>(),
                          request["message"].get<std::string>());
    } else if (request.is_object() && request.contains("add_folder") && request["add_folder"].is_string() &&
               request.value("folder", velmio::Json()).is_string()) {
      dovecot.add_folder(request["add_folder"].get<std::string>(), request["folder"].get<std::string>());
    } else if (request.is_object() && request.contains("fill") && request["fill"].is_string() &&
               request.value("folder", velmio::Json()).is_string() && request.value("count", velmio::Json()).is_number_unsigned() &&
               request.value("date", velmio::Json("")).is_string()) {
      std::vector<std::string> messages;
      const auto count = request["count"].get<std::size_t>();
      const auto date = request.value("date", std::string("Mon, 7 Dec 2026 10:00:00 +0000"));
      for (std::size_t i = 0; i < count; ++i)
        messages.push_back("From: Bulk <bulk@example.org>\r\nTo: someone@example.org\r\nSubject: Bulk " + std::to_string(i) +
                           "\r\nDate: " + date + "\r\nMessage-ID: <bulk-" + std::to_string(i) +
                           "@example.org>\r\n\r\nNumber " + std::to_string(i) + ".\r\n");
      dovecot.add_maildir_messages(request["fill"].get<std::string>(), request["folder"].get<std::string>(), messages);
    } else if (request.is_object() && request.contains("status") && request["status"].is_string()) {
      // "doveadm mailbox status" prints one line per folder: `Name messages=N`.
      velmio::Json folders = velmio::Json::object();
      std::istringstream lines(dovecot.doveadm("mailbox status -u '" + request["status"].get<std::string>() + "' messages '*'"));
      for (std::string row; std::getline(lines, row);) {
        const auto at = row.rfind(" messages=");
        if (at != std::string::npos) folders[row.substr(0, at)] = std::stoll(row.substr(at + 10));
      }
      answer["folders"] = folders;
    } else {
      answer = {{"error", "bad request line"}};
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
