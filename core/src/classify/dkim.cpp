// Signature verification over libopendkim, with its key retrieval and its choice of signatures
// handed to us: the library asks our callbacks for each key record and lets the prescreen drop
// the signatures of other domains before any key is looked up.
#include "classify/dkim.h"

// The library's header is C99 and spells its flag type _Bool, which C++ knows as bool.
#pragma push_macro("_Bool")
#define _Bool bool
#include <dkim.h>
#pragma pop_macro("_Bool")

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/ascii.h"
#include "classify/domains.h"

namespace velmio::spam {
namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks of one check share, reached through the handle's user context.
struct Check {
  std::string sender_domain;
  const TxtLookup* lookup = nullptr;
  Clock::time_point deadline;
};

std::string lower(const unsigned char* text) {
  return text ? ascii::lower(reinterpret_cast<const char*>(text)) : std::string();
}

bool aligned(std::string_view signer, std::string_view sender) {
  return !signer.empty() && !sender.empty() && (is_within(signer, sender) || is_within(sender, signer));
}

Check* check_of(DKIM* dkim) { return static_cast<Check*>(dkim_get_user_context(dkim)); }

DKIM_CBSTAT prescreen(DKIM* dkim, DKIM_SIGINFO** sigs, int nsigs) {
  const Check* check = check_of(dkim);
  std::size_t kept = 0;
  for (int i = 0; i < nsigs; ++i) {
    if (check && kept < kMostSignatures && aligned(lower(dkim_sig_getdomain(sigs[i])), check->sender_domain)) {
      ++kept;
    } else {
      dkim_sig_ignore(sigs[i]);
    }
  }
  return DKIM_CBSTAT_CONTINUE;
}

DKIM_CBSTAT key_lookup(DKIM* dkim, DKIM_SIGINFO* sig, u_char* buf, size_t buflen) {
  const Check* check = check_of(dkim);
  if (!check || !check->lookup || !*check->lookup) return DKIM_CBSTAT_ERROR;
  const std::string domain = lower(dkim_sig_getdomain(sig));
  const unsigned char* selector = dkim_sig_getselector(sig);
  // The prescreen already left out every other domain; this keeps a look-up from ever leaving it.
  if (!aligned(domain, check->sender_domain) || !selector || !*selector) return DKIM_CBSTAT_NOTFOUND;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(check->deadline - Clock::now());
  if (left.count() <= 0) return DKIM_CBSTAT_ERROR;
  const std::string name = std::string(reinterpret_cast<const char*>(selector)) + "._domainkey." + domain;
  const auto records = (*check->lookup)(name, left);
  if (!records) return DKIM_CBSTAT_ERROR;
  if (records->empty()) return DKIM_CBSTAT_NOTFOUND;
  const std::string& record = records->front();
  if (record.size() + 1 > buflen) return DKIM_CBSTAT_ERROR;
  std::memcpy(buf, record.data(), record.size());
  buf[record.size()] = '\0';
  return DKIM_CBSTAT_CONTINUE;
}

// Errors that say the key could not be had, not that the signature is wrong.
bool key_unavailable(int error) {
  return error == DKIM_SIGERROR_NOKEY || error == DKIM_SIGERROR_KEYFAIL || error == DKIM_SIGERROR_DNSSYNTAX ||
         error == DKIM_SIGERROR_MULTIREPLY;
}

std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

struct LibDeleter {
  void operator()(DKIM_LIB* lib) const { dkim_close(lib); }
};
struct HandleDeleter {
  void operator()(DKIM* dkim) const { dkim_free(dkim); }
};

}  // namespace

TxtLookup txt_lookup(const net::Dns& dns) {
  return [dns](const std::string& name, std::chrono::milliseconds left) {
    net::Dns bounded = dns;
    bounded.time_limit = std::min(dns.time_limit, left);
    return net::txt_records(name, bounded);
  };
}

std::string signature_verdict(std::string_view source, std::string_view sender_domain, const TxtLookup& lookup,
                              std::chrono::milliseconds time_limit) {
  Check check{ascii::lower(sender_domain), &lookup, Clock::now() + time_limit};
  if (check.sender_domain.empty() || source.empty()) return "none";

  std::unique_ptr<DKIM_LIB, LibDeleter> lib(dkim_init(nullptr, nullptr));
  if (!lib) return "none";
  if (dkim_set_prescreen(lib.get(), prescreen) != DKIM_STAT_OK) return "none";
  if (dkim_set_key_lookup(lib.get(), key_lookup) != DKIM_STAT_OK) return "none";

  DKIM_STAT status = DKIM_STAT_OK;
  static const unsigned char kId[] = "check";
  std::unique_ptr<DKIM, HandleDeleter> dkim(dkim_verify(lib.get(), kId, nullptr, &status));
  if (!dkim || status != DKIM_STAT_OK) return "none";
  if (dkim_set_user_context(dkim.get(), &check) != DKIM_STAT_OK) return "none";

  // The library wants the wire form: every line ended by CRLF (a stored or saved copy may have
  // bare line feeds).
  std::string wire = crlf_lines(source);
  auto* bytes = reinterpret_cast<u_char*>(wire.data());
  if (dkim_chunk(dkim.get(), bytes, wire.size()) != DKIM_STAT_OK) return "none";
  if (dkim_chunk(dkim.get(), nullptr, 0) != DKIM_STAT_OK) return "none";
  (void)dkim_eom(dkim.get(), nullptr);  // its status sums up all signatures; each is read below
  if (Clock::now() > check.deadline) return "none";

  DKIM_SIGINFO** sigs = nullptr;
  int nsigs = 0;
  if (dkim_getsiglist(dkim.get(), &sigs, &nsigs) != DKIM_STAT_OK || !sigs) return "none";
  bool failed = false;
  for (int i = 0; i < nsigs; ++i) {
    DKIM_SIGINFO* sig = sigs[i];
    const unsigned int flags = dkim_sig_getflags(sig);
    if (flags & DKIM_SIGFLAG_IGNORE) continue;
    if (!aligned(lower(dkim_sig_getdomain(sig)), check.sender_domain)) continue;
    if (DKIM_SIG_CHECK(sig)) return "pass";
    if ((flags & DKIM_SIGFLAG_PROCESSED) && !key_unavailable(dkim_sig_geterror(sig))) failed = true;
  }
  return failed ? "fail" : "none";
}

}  // namespace velmio::spam
