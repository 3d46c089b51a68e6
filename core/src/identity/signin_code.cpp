/*
 * Searches a mailbox for the latest sign-in code over one connection. newest_code picks the
 * folders and hands the same Best to search_folder for each, so arrival times compete across
 * folders and not just within one. Each folder is filtered by headers first, and only the messages
 * left have their bodies downloaded and passed to code_in.
 */
#include "identity/signin_code.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "imap/connection.h"
#include "model/derived.h"
#include "parse/parse.h"
#include "services/mail_access.h"
#include "sync/pass.h"

namespace velmio::identity {
namespace {

constexpr std::string_view kPhrase = "Your sign-in code is ";

bool is_code_subject(std::string_view subject) {
  return std::find(kCodeSubjects.begin(), kCodeSubjects.end(), subject) != kCodeSubjects.end();
}

struct Best {
  std::int64_t at = 0;
  std::optional<std::string> code;
};

// One folder's share of the search: the newest messages that count, their codes weighed.
Result<void> search_folder(ImapConnection& conn, std::string_view path, std::string_view sender,
                           std::int64_t earliest, std::optional<Best>& best) {
  auto status = conn.open_folder(path);
  if (!status) return fail(status.error());
  if (status->exists == 0) return {};
  // Positions start at 1 and both ends count. With 40 messages the first is 40 - 14 = 26, and 26
  // to 40 is 15 messages. With 15 it is 1, and with fewer the test keeps the unsigned subtraction
  // from wrapping round.
  const std::uint32_t first = status->exists > kCodeMailsRead - 1 ? status->exists - (kCodeMailsRead - 1) : 1;
  auto headers = conn.headers_from_position(first);
  if (!headers) return fail(headers.error());
  std::vector<std::uint32_t> uids;
  std::vector<std::int64_t> times;
  for (const RemoteHeader& h : *headers) {
    const std::int64_t at = h.internal_date.value_or(0);
    if (at < earliest) continue;
    const ParsedHeaders parsed = parse::parse_headers(h.header);
    if (!is_code_subject(parsed.subject)) continue;
    if (!parsed.from || !ascii::iequals(parsed.from->address, sender)) continue;
    // The two lists grow together: times[i] belongs to uids[i], which the loop over the bodies
    // relies on.
    uids.push_back(h.uid);
    times.push_back(at);
  }
  if (uids.empty()) return {};
  auto bodies = conn.bodies(uids);
  if (!bodies) return fail(bodies.error());
  // The server may answer in any order: each body is weighed by its header's arrival time, in
  // the order the headers were read.
  for (std::size_t i = 0; i < uids.size(); ++i) {
    const auto body = std::find_if(bodies->begin(), bodies->end(), [&](const RemoteBody& b) { return b.uid == uids[i]; });
    // A message whose body did not come back is passed over, not treated as a failure.
    if (body == bodies->end()) continue;
    if (best && times[i] < best->at) continue;
    const auto text = parse::plain_text_part(body->bytes);
    // The mail takes the lead even when no code can be read from it. An older code is then
    // dropped, and the answer is none unless a later or equally late mail replaces it.
    best = Best{times[i], code_in(text.value_or(std::string()))};
  }
  return {};
}

}  // namespace

std::optional<std::string> code_in(std::string_view text) {
  const auto at = text.find(kPhrase);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + kPhrase.size());
  // Anything after the sixth character is ignored, so "123456." gives 123456, while "12 3456"
  // fails the digit test below.
  if (rest.size() < 6) return std::nullopt;
  const std::string_view six = rest.substr(0, 6);
  if (!std::all_of(six.begin(), six.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(six);
}

Result<std::optional<std::string>> newest_code(MailAccess& mail, const Account& account, std::string_view credential,
                                               std::string_view sender, std::int64_t earliest) {
  // Without a sender no mail could count, so the mailbox is not even opened.
  if (sender.empty()) return std::optional<std::string>{};
  auto conn = mail.open(account, credential);
  if (!conn) return fail(conn.error());
  auto folders = sync::list_folders(*conn, account);
  if (!folders) return fail(folders.error());
  std::vector<std::string> paths{"INBOX"};
  for (const auto& f : *folders) {
    if (f.role == "junk") paths.push_back(f.path);
  }
  std::optional<Best> best;
  for (const std::string& path : paths) {
    if (auto done = search_folder(*conn, path, sender, earliest, best); !done) return fail(done.error());
  }
  std::move(*conn).logout();
  if (!best) return std::optional<std::string>{};
  return best->code;
}

}  // namespace velmio::identity
