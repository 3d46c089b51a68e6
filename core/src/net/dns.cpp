// DNS look-ups with c-ares: one resolver per look-up, driven by poll() until the answer or the
// look-up's limit.
#include "net/dns.h"

#include <arpa/nameser.h>
#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

namespace velmio::net {
namespace {

struct ChannelDeleter {
  void operator()(ares_channeldata* c) const { ares_destroy(c); }
};
using Channel = std::unique_ptr<ares_channeldata, ChannelDeleter>;

// Filled by on_answer through the pointer given to ares_query, so it has to outlive the query.
struct Answer {
  bool done = false;
  int status = ARES_ENOTFOUND;
  std::vector<unsigned char> bytes;
};

// c-ares owns abuf and releases it after the callback, so the bytes are copied here.
void on_answer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* a = static_cast<Answer*>(arg);
  a->done = true;
  a->status = status;
  if (status == ARES_SUCCESS && abuf && alen > 0) a->bytes.assign(abuf, abuf + alen);
}

}  // namespace

std::optional<std::vector<unsigned char>> dns_query(const std::string& name, int type, const Dns& dns) {
  // ares_library_init is not thread-safe, hence the single guarded call. Its result is kept, so
  // after a failed start every look-up gives none.
  static std::once_flag once;
  static int init_status = ARES_SUCCESS;
  std::call_once(once, [] { init_status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (init_status != ARES_SUCCESS) return std::nullopt;

  const auto deadline = std::chrono::steady_clock::now() + dns.time_limit;
  ares_options opts{};
  // This is the wait for one try, while the deadline above bounds the look-up as a whole. The
  // floor of 1 keeps a zero or negative limit from reaching c-ares.
  opts.timeout = static_cast<int>(std::max<long long>(1, dns.time_limit.count()));
  opts.tries = 2;
  ares_channeldata* raw = nullptr;
  if (ares_init_options(&raw, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) return std::nullopt;
  Channel channel(raw);
  if (!dns.servers.empty() && ares_set_servers_ports_csv(raw, dns.servers.c_str()) != ARES_SUCCESS) return std::nullopt;

  Answer answer;
  // The callback may already run inside this call, for example for a name that cannot be encoded;
  // the loop is then skipped.
  ares_query(raw, name.c_str(), ns_c_in, type, on_answer, &answer);
  while (!answer.done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    // Asked anew in each round, because c-ares may open or close sockets while it processes
    // events, such as when it turns to TCP.
    const int bits = ares_getsock(raw, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back(pollfd{socks[i], events, 0});
    }
    timeval max_tv{};
    // The time left caps the wait c-ares asks for; 2,500,000 microseconds become 2 seconds and
    // 500,000 microseconds.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    max_tv.tv_sec = static_cast<time_t>(left / 1000000);
    max_tv.tv_usec = static_cast<suseconds_t>(left % 1000000);
    timeval tv{};
    const timeval* wait = ares_timeout(raw, &max_tv, &tv);
    // Rounded up by one: a wait of 0.4 ms would otherwise become 0, and poll() would spin until it
    // had passed.
    const int ms = static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000) + 1;
    const int ready = poll(fds.data(), fds.size(), ms);
    // An interrupted poll() is no failure. It is handled like a time-out, and the loop checks the
    // deadline again.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      ares_process_fd(raw, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // lets c-ares handle its time-outs
      continue;
    }
    for (const auto& p : fds) {
      // Errors and hang-ups are passed on as readable, so that c-ares reads the socket, sees the
      // failure and can try again or give up.
      ares_process_fd(raw, (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD,
                      (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
    }
  }
  // Destroying the channel cancels an unfinished query (its callback runs with ARES_EDESTRUCTION
  // while `answer` is still alive).
  channel.reset();
  if (!answer.done || answer.status != ARES_SUCCESS) return std::nullopt;
  return std::move(answer.bytes);
}

std::optional<std::vector<std::string>> txt_records(std::string_view name, const Dns& dns) {
  auto bytes = dns_query(std::string(name), ns_t_txt, dns);
  if (!bytes) return std::nullopt;
  ares_txt_ext* txt = nullptr;
  const int parsed = ares_parse_txt_reply_ext(bytes->data(), static_cast<int>(bytes->size()), &txt);
  if (parsed != ARES_SUCCESS) return std::nullopt;
  std::vector<std::string> records;
  for (auto* r = txt; r; r = r->next) {
    // A record longer than 255 bytes comes as several strings, which make one text.
    if (r->record_start || records.empty()) records.emplace_back();
    // Appended by length, since a character-string may hold zero bytes.
    if (r->txt) records.back().append(reinterpret_cast<const char*>(r->txt), r->length);
  }
  // Frees the whole list, so it comes after the last record has been copied.
  ares_free_data(txt);
  return records;
}

}  // namespace velmio::net
