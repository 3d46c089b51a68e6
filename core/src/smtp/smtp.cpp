// SMTP on libcurl. Design notes:
//
// - Authentication: curl picks among the mechanisms we allow with "AUTH=" login options, in its
//   own order, which puts PLAIN before LOGIN; a password account allows exactly those two, every
//   other account only XOAUTH2. A server offering none of them ends the connection phase with a
//   client error (no reply code), which reads as "could not reach".
// - Reading failures: curl's error codes do not say whether the server refused; the reply code of
//   the last server answer (CURLINFO_RESPONSE_CODE) does. A failure whose last reply is 4xx/5xx is
//   a server reply; everything else is the connection. The server's own words come from the debug
//   stream, read by smtp/reply.h; of the outgoing lines (AUTH carries the secret) only the verb is
//   looked at, and nothing is kept.
// - International addresses: domains go as A-labels (smtp/envelope.h), so the client's own
//   conversion, which depends on the process locale, never has anything to do. A local part beyond
//   ASCII needs the server's SMTPUTF8, known only after EHLO; the pre-request callback runs between
//   the connection phase and MAIL FROM, and stops the exchange there when it wasn't offered.
// - The checked address: when addresses are checked the URL keeps the host name (so TLS verifies
//   the name as given) and CURLOPT_RESOLVE pins it to the checked IP, so curl never resolves again.
#include "smtp/smtp.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "net/host_name.h"
#include "net/http.h"
#include "smtp/reply.h"

namespace velmio::smtp {
namespace {

constexpr std::string_view kAuthMessage = "The outgoing mail server rejected this email address or password.";

bool local_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// What one exchange saw of the server, and what the pre-MAIL check found.
struct Exchange {
  ReplyReader replies;
  const EnvelopePath* international = nullptr;  // an address that needs SMTPUTF8
  bool stopped = false;                          // stopped before MAIL FROM: no SMTPUTF8 for it
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // Outgoing lines are only shown their verb: the rest of AUTH's line is a secret.
  if (type == CURLINFO_HEADER_OUT) ex->replies.sent(std::string_view(data, std::min<std::size_t>(size, 5)));
  if (type == CURLINFO_HEADER_IN) ex->replies.feed(std::string_view(data, size));
  return 0;
}

// Runs once the connection phase (greeting, EHLO, STARTTLS, AUTH) is done and before MAIL FROM:
// the one point where the server's extensions are known and nothing of the message has gone.
int on_prereq(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->international && !ex->replies.smtputf8()) {
    ex->stopped = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

struct Upload {
  std::string_view data;
  std::size_t offset = 0;
  const BeforeData* before_data = nullptr;
  bool started = false;
  std::optional<CoreError> stopped;  // before_data's failure
};

// The client asks for the message's bytes only once the server has answered DATA.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  if (!up->started) {
    up->started = true;
    if (up->before_data && *up->before_data) {
      if (auto ready = (*up->before_data)(); !ready) {
        up->stopped = ready.error();
        return CURL_READFUNC_ABORT;
      }
    }
  }
  const std::size_t n = std::min(size * count, up->data.size() - up->offset);
  std::memcpy(buffer, up->data.data() + up->offset, n);
  up->offset += n;
  return n;
}

size_t on_write(char*, size_t size, size_t count, void*) { return size * count; }

// "smtp://[::1]:25/ehlo" style URL; the path is curl's EHLO name, percent-encoded.
std::string url_for(const Transport& t) {
  std::string u = t.security == SmtpSecurity::Tls ? "smtps://" : "smtp://";
  const bool v6 = t.host.find(':') != std::string::npos;
  if (v6) {
    u.append("[").append(t.host).append("]");
  } else {
    u += t.host;
  }
  u.append(":").append(std::to_string(t.port)).append("/");
  char* path = curl_easy_escape(nullptr, t.ehlo.data(), static_cast<int>(t.ehlo.size()));
  if (path) {
    u += path;
    curl_free(path);
  }
  return u;
}

// A failed exchange as a send error: a server reply when the last reply code is 4xx/5xx and its
// words were read, else the client's own.
CoreError failure(CURL* c, const Transport& t, const Exchange& ex, CURLcode rc, const char* errbuf) {
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  const std::string& words = ex.replies.refusal();
  const bool reply = code >= 400 && code < 600 && words.starts_with(std::to_string(code));
  return explain(t.host, reply ? Failure{static_cast<int>(code), words}
                               : Failure{0, errbuf[0] ? errbuf : curl_easy_strerror(rc)});
}

enum class Mode { Send, Check };

Result<void> run(const Transport& t, Mode mode, const Envelope* envelope) {
  http::global_init();
  CurlPtr curl(curl_easy_init());
  if (!curl) return fail(explain(t.host, Failure{0, "the SMTP client could not start"}));
  CURL* c = curl.get();
  Exchange ex;
  Upload up;
  char errbuf[CURL_ERROR_SIZE] = {};

  const std::string url = url_for(t);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  const long secs = static_cast<long>(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(t.time_limit).count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.time_limit.count()));
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, secs);
  // A DATA upload that stalls is bounded too: under one byte per second for the limit ends it.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, secs);

  ListPtr resolve;
  if (t.dial != t.host) {
    const bool v6 = t.dial.find(':') != std::string::npos;
    const std::string entry = t.host + ":" + std::to_string(t.port) + ":" + (v6 ? "[" + t.dial + "]" : t.dial);
    resolve.reset(curl_slist_append(nullptr, entry.c_str()));
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  }

  if (t.security == SmtpSecurity::Plain) {
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  } else {
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    http::secure_curl_handle(c, *t.tls);
  }

  curl_easy_setopt(c, CURLOPT_USERNAME, t.username.c_str());
  if (t.password) {
    curl_easy_setopt(c, CURLOPT_PASSWORD, t.secret.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  } else {
    curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, t.secret.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
  }

  ListPtr rcpt;
  if (mode == Mode::Send) {
    for (const auto& r : envelope->to) {
      curl_slist* head = curl_slist_append(rcpt.get(), ("<" + r.wire + ">").c_str());
      if (!head) return fail(explain(t.host, Failure{0, "out of memory"}));
      if (!rcpt) rcpt.reset(head);
    }
    // Every domain is ASCII by now, so the client adds SMTPUTF8 to MAIL FROM exactly when a local
    // part is not and the server offered it; when it didn't, on_prereq stops before MAIL FROM.
    const std::string from = "<" + envelope->from.wire + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    ex.international = envelope->first_international();
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &ex);
    // The data's line ends are CRLF already (envelope), so the client's stuffing of lines
    // starting with "." (it looks for CRLF "." only) catches them all: a bare LF or CR followed by
    // ".", CRLF would otherwise reach a relay that takes it as the end of the data.
    up.data = envelope->data;
    up.before_data = &t.before_data;
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &up);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(up.data.size()));
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return {};
    if (up.stopped) return fail(*up.stopped);
    if (ex.stopped) {
      return fail(send_error(std::string(kRefused),
                             "The outgoing mail server doesn't accept international email addresses such as " +
                                 ex.international->given + "."));
    }
    return fail(failure(c, t, ex, rc, errbuf));
  }

  // check: with no envelope curl sends the custom command after authenticating, then QUIT when
  // the handle closes.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK || ex.replies.noop_sent()) return {};  // NOOP's own answer is not judged
  return fail(failure(c, t, ex, rc, errbuf));
}


}  // namespace

Transport::~Transport() {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

std::string ehlo_name(std::string_view email) {
  const auto at = email.find('@');
  if (at != std::string_view::npos && email.find('@', at + 1) == std::string_view::npos) {
    if (auto ascii = net::host_ascii(email.substr(at + 1))) return *ascii;
  }
  return "[127.0.0.1]";
}

CoreError send_error(std::string code, std::string message) { return CoreError::send(std::move(code), std::move(message)); }

CoreError explain(std::string_view host, const Failure& failure) {
  const int code = failure.reply_code;
  if (code < 400 || code > 599) {
    return send_error(std::string(kConnect), "Could not reach the outgoing mail server " + std::string(host) +
                                                 ". Check your internet connection and the outgoing server settings.");
  }
  if (code == 530 || code == 534 || code == 535 || code == 538) return send_error(std::string(kAuth), std::string(kAuthMessage));
  if (code >= 500) return send_error(std::string(kRefused), "The mail server refused this message: " + failure.description);
  return send_error(std::string(kBusy), "The mail server can't take this message right now. Try again shortly. (" +
                                            failure.description + ")");
}

Result<Transport> transport(const Server& server, const Credential& credential, const Options& options) {
  const std::string_view host = server.host;
  const std::uint16_t port = server.port;
  const SmtpSecurity security = server.security;
  if (security == SmtpSecurity::Plain && !local_host(host)) {
    return fail(CoreError::invalid("Unencrypted connections are only allowed to this computer."));
  }

  // The host goes into the client's address: only a host name or an address literal may, so a
  // typed "host:port/path" can't move the connection or the greeting.
  std::string name;
  if (net::IpAddress::parse(host)) {
    name = std::string(host);
  } else if (auto ascii = net::host_ascii(host)) {
    name = std::move(*ascii);
  } else {
    return fail(CoreError::invalid("This isn't a valid outgoing mail server name: " + std::string(host)));
  }

  Transport t;
  t.host = name;
  t.port = port;
  t.security = security;
  t.time_limit = options.time_limit;
  t.before_data = options.before_data;
  const auto deadline = net::Clock::now() + options.time_limit;
  auto dial = options.resolver ? net::server_to_dial(name, port, options.check_address, deadline, *options.resolver)
                               : net::server_to_dial(name, port, options.check_address, deadline);
  if (!dial) {
    if (dial.error().text() == net::kTimedOut) {
      return fail(send_error(std::string(kConnect), "Looking up " + std::string(host) + " timed out."));
    }
    return fail(send_error(std::string(kConnect), dial.error().message()));
  }
  t.dial = std::move(*dial);

  if (security != SmtpSecurity::Plain) {
    auto config = tls::client_config(options.tls);
    if (!config) return fail(CoreError::network(config.error().text()));
    t.tls = std::move(*config);
  }
  t.ehlo = ehlo_name(credential.email);
  t.username = credential.username;
  t.secret = credential.secret;
  t.password = credential.kind == Credential::Kind::Password;
  return t;
}

Result<void> send(const Transport& transport, const Message& message) {
  auto e = envelope(message);
  if (!e) return fail(e.error());
  return run(transport, Mode::Send, &*e);
}

Result<void> check(const Transport& transport) {
  auto r = run(transport, Mode::Check, nullptr);
  if (!r && r.error().code() == kRefused) return fail(send_error(std::string(kAuth), std::string(kAuthMessage)));
  return r;
}

Result<void> send(const Server& server, const Credential& credential, const Message& message, const Options& options) {
  if (auto e = envelope(message); !e) return fail(e.error());
  auto t = transport(server, credential, options);
  if (!t) return fail(t.error());
  return send(*t, message);
}

Result<void> check(const Server& server, const Credential& credential, const Options& options) {
  auto t = transport(server, credential, options);
  if (!t) return fail(t.error());
  return check(*t);
}

std::vector<Server> candidates(std::string_view h) {
  if (local_host(h)) return {Server{std::string(h), 1025, SmtpSecurity::Plain}};
  struct Known {
    std::string_view imap, smtp;
    std::uint16_t port;
    SmtpSecurity security;
  };
  static constexpr Known known[] = {
      {"imap.zoho.com", "smtp.zoho.com", 465, SmtpSecurity::Tls},
      {"imap.gmail.com", "smtp.gmail.com", 465, SmtpSecurity::Tls},
      {"imap.migadu.com", "smtp.migadu.com", 465, SmtpSecurity::Tls},
      {"imap.mail.me.com", "smtp.mail.me.com", 587, SmtpSecurity::Starttls},
      {"imap.fastmail.com", "smtp.fastmail.com", 465, SmtpSecurity::Tls},
      {"imap.mail.yahoo.com", "smtp.mail.yahoo.com", 465, SmtpSecurity::Tls},
      {"outlook.office365.com", "smtp.office365.com", 587, SmtpSecurity::Starttls},
      {"imap-mail.outlook.com", "smtp.office365.com", 587, SmtpSecurity::Starttls},
  };
  for (const auto& k : known) {
    if (k.imap == h) return {Server{std::string(k.smtp), k.port, k.security}};
  }
  std::vector<std::string> names;
  if (h.starts_with("imap.")) {
    names.push_back("smtp." + std::string(h.substr(5)));
    names.push_back("mail." + std::string(h.substr(5)));
  } else if (h.starts_with("mail.")) {
    names.push_back("smtp." + std::string(h.substr(5)));
  }
  names.emplace_back(h);
  std::vector<Server> out;
  for (const auto& n : names) {
    out.push_back(Server{n, 465, SmtpSecurity::Tls});
    out.push_back(Server{n, 587, SmtpSecurity::Starttls});
  }
  return out;
}

}  // namespace velmio::smtp
