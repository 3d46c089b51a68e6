// Meaning vectors for search by meaning: the background run that works them out for stored mail.
//
// The vectors are stored quantised (one signed byte per component, scaled to the vector's length)
// so a few hundred thousand messages stay small on disk; a query is quantised the same way.
#include "newmail/meanings.h"

#include "store/meanings.h"
#include "store/settings.h"

#include <algorithm>
#include <cmath>
#include <vector>


namespace velmio::newmail {

namespace {

// Messages worked out per run, and the characters of each message's text embedded.
constexpr std::int64_t kMeaningBatch = 50;
constexpr std::size_t kMeaningChars = 600;

// The first `count` characters (UTF-8 code points) of the text; a cut never splits one.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t at = 0, seen = 0;
  while (at < text.size() && seen < count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++seen;
  }
  return text.substr(0, at);
}

// One signed byte per component, scaled so the vector's length maps to 127.
std::vector<std::uint8_t> quantise(const std::vector<float>& x) {
  float s = 0.0f;
  for (float v : x) s += v * v;
  const float w = std::max(std::sqrt(s), 0.000001f);
  std::vector<std::uint8_t> out;
  out.reserve(x.size());
  for (float v : x) {
    float q = std::round(v / w * 127.0f);  // halves away from zero
    if (std::isnan(q)) q = 0.0f;
    q = std::clamp(q, -127.0f, 127.0f);
    out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(q)));
  }
  return out;
}

}  // namespace

Result<std::int64_t> work_out_meanings(const Store& store, const Embedder& embedder, std::atomic<bool>& running) {
  // The shell's idle worker and every account sync call this; one run at a time is enough.
  if (running.exchange(true, std::memory_order_acq_rel)) return 0;
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false, std::memory_order_release); }
  } release{running};

  if (!embedder) return 0;
  auto wanted = store::effective_setting(store, "search_meaning");
  if (!wanted) return fail(wanted.error());
  if (*wanted != "on") return 0;

  auto batch = store::mail_wanting_meaning(store, kMeaningBatch);
  if (!batch) return fail(batch.error());
  std::int64_t done = 0;
  for (const auto& [id, text] : *batch) {
    std::vector<std::uint8_t> bytes;
    if (auto vector = embedder(first_chars(text, kMeaningChars)); vector && !vector->empty()) bytes = quantise(*vector);
    if (auto saved = store::save_meaning(store, id, bytes); !saved) return fail(saved.error());
    ++done;
  }
  return done;
}

}  // namespace velmio::newmail
