// The account-server client: where the maker's account server is, how a request to it is built,
// and how every answer becomes a reply record or a CoreError. Every service-account, team and
// cloud AI request goes through here.
//
// The convention the server and the program share: JSON over HTTPS; "Authorization: Bearer
// <session token>" on every signed-in request; "x-team-id: <decimal id>" on a request made for a
// team; a success is a 2xx status with a JSON body; a failure is any other status with the JSON
// object {"code", "message"}. What the program makes of an answer:
//
//   answer                                          result
//   no connection, TLS refused, time limit passed   cloud::unreachable ("offline")
//   a body that is empty or not JSON, any status    cloud::unreachable
//   2xx whose value does not fit the reply record   cloud::unreachable
//   2xx whose value fits                            the record
//   another status                                  CoreError::Cloud {"code" when a non-empty
//                                                   text, else "server"; "message" when a
//                                                   non-empty text, else "The account server
//                                                   reported a problem."}
//
// The status number is never shown: the user reads the server's own words or "offline". Nothing
// here writes the address, the token or a body to an error text or a log line, and no redirect
// is followed, so the token never goes to an address a Location names.
//
// A CloudClient is fixed once made and may be used from any threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/secret_text.h"
#include "model/read.h"
#include "net/http.h"

namespace velmio {

namespace cloud {

// CoreError::Cloud "offline": the account server could not be reached, or what it answered could
// not be read.
CoreError unreachable();

// CoreError::Cloud "signed_out" "You are signed out.": account-server work asked for while this
// computer holds no session, whichever feature asked; nothing was sent.
CoreError signed_out();

// Whether `base` may be the account server's address: an absolute https URL, or http to exactly
// "localhost", "127.0.0.1" or "[::1]" (any port); never with a backslash, a user name or a
// password. No network.
bool base_allowed(std::string_view base);

// What one answer means (the table at the top): the parsed value of a 2xx answer, which also
// knows which of its objects repeated a key, or the error of any other.
[[nodiscard]] Result<rd::StrictDoc> read_answer(long status, std::string_view body);

// A 2xx answer's value as the reply record T, read by the record rules (model/read.h): unknown
// members skipped, a repeated member or a required one missing refuses it, integers are JSON
// integers in the signed 64-bit range, and the array form of a record is taken. T may be Json
// (any value), a record, or an optional record (null reads as none). None when it does not fit.
template <class T>
std::optional<T> decode(const rd::StrictDoc& doc) {
  T out{};
  if (!rd::read_value(rd::In{&doc.root(), &doc.repeated()}, out)) return std::nullopt;
  return out;
}

}  // namespace cloud

struct CloudClient {
  // The configured address with its trailing slashes removed (the text itself, never a parsed and
  // rewritten form); a path ("/vault") is appended to it.
  std::string base;
  // The program's TLS rules, no redirects followed, and the client's limit for each whole
  // exchange, from sending the request until the last byte of the answer.
  http::Client http;

  // A client for `base` whose exchanges each end within `limit`. An address cloud::base_allowed
  // refuses is CoreError::Invalid "The account server must use an encrypted connection." (the
  // address is not repeated: a refused one may hold a password). `tls` adds trust anchors (tests).
  [[nodiscard]] static Result<CloudClient> with_timeout(std::string_view base, std::chrono::milliseconds limit,
                                                        const tls::Options& tls = {});

  // One request and its answer (the table at the top), the answer's value left unread:
  //   - the URL is `base` followed directly by `path` (which starts with "/");
  //   - "x-team-id" only with a team, "Authorization: Bearer <token>" only with a token;
  //   - `body`, when given, as compact JSON with content type application/json (a generic
  //     value: object members in byte order). GET and DELETE callers give none, except the one
  //     DELETE /account that carries the mailed code;
  //   - `limit`, when given and shorter than the client's, bounds this exchange instead.
  // `method` is one of GET, POST, PUT and DELETE.
  [[nodiscard]] Result<rd::StrictDoc> exchange(std::string_view method, std::string_view path, const SecretText* token,
                                               std::optional<std::int64_t> team_id, const Json* body,
                                               std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

  // One request of `exchange_first`: the same parts as `exchange` takes.
  struct Call {
    std::string_view method;
    std::string_view path;
    std::optional<std::int64_t> team_id;
    const Json* body = nullptr;
    std::optional<std::chrono::milliseconds> limit{};
  };
  struct FirstAnswer {
    std::size_t index = 0;
    Result<rd::StrictDoc> answer;
  };
  // Sends every call at once and answers with the first to end, read as `exchange` reads it,
  // with its place in the list; the others are abandoned unanswered (http::Client::send_first).
  [[nodiscard]] FirstAnswer exchange_first(std::span<const Call> calls, const SecretText* token) const;

  // `exchange`, with the answer read as the reply record T (cloud::decode); a 2xx value that does
  // not fit is cloud::unreachable.
  template <class T = Json>
  [[nodiscard]] Result<T> send_for_team(std::string_view method, std::string_view path, const SecretText* token,
                                        std::optional<std::int64_t> team_id, const Json* body) const {
    auto answer = exchange(method, path, token, team_id, body);
    if (!answer) return fail(answer.error());
    auto reply = cloud::decode<T>(*answer);
    if (!reply) return fail(cloud::unreachable());
    return std::move(*reply);
  }
  // The same without a team: the sign-in requests under /auth/ go this way with no token.
  template <class T = Json>
  [[nodiscard]] Result<T> send(std::string_view method, std::string_view path, const SecretText* token,
                               const Json* body) const {
    return send_for_team<T>(method, path, token, std::nullopt, body);
  }

 private:
  http::Request request_for(const Call& call, const SecretText* token) const;
};

namespace cloud {

// The time limit of the account server's calls, and the longer one of the cloud AI service.
inline constexpr std::chrono::seconds kTimeLimit{20};
inline constexpr std::chrono::seconds kAiTimeLimit{90};

}  // namespace cloud
}  // namespace velmio
