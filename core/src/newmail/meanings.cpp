// Meaning vectors for search by meaning: the quantiser, the background run that works them out
// for stored mail, and the search.
//
// The vectors are stored quantised (one signed byte per component, scaled to the vector's length)
// so a few hundred thousand messages stay small on disk; a query is quantised the same way, and a
// byte dot product divided by 127 x 127 approximates the cosine of the two vectors.
#include "newmail/meanings.h"

#include "base/text.h"
#include "store/meanings.h"
#include "store/settings.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velmio::newmail {

namespace {

// Messages worked out per run, and the characters of each message's text embedded.
constexpr std::int64_t kMeaningBatch = 50;
constexpr std::size_t kMeaningChars = 600;
// The stored vectors a search takes, the least similarity it answers and how many it answers.
constexpr std::int64_t kSearchTaken = 60;
constexpr float kLeastAnswered = 0.6f;
constexpr std::size_t kMostAnswered = 5;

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

std::uint8_t as_byte(double q) {
  if (std::isnan(q)) q = 0;
  q = std::clamp(q, -127.0, 127.0);
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(q));
}

Result<bool> switched_on(const Store& store, const Embedder& embedder) {
  if (!embedder) return false;
  auto wanted = store::effective_setting(store, "search_meaning");
  if (!wanted) return fail(wanted.error());
  return *wanted == "on";
}

}  // namespace

std::vector<std::uint8_t> quantise(std::span<const float> x) {
  float s = 0.0f;
  for (float v : x)
    if (!std::isnan(v)) s += v * v;
  std::vector<std::uint8_t> out;
  out.reserve(x.size());
  if (std::isinf(s)) {
    // Finite components whose squares overflow single precision: the length in double keeps the
    // vector's direction where an infinite length would turn it into zeros.
    double d = 0;
    for (float v : x)
      if (!std::isnan(v)) d += static_cast<double>(v) * static_cast<double>(v);
    const double w = std::sqrt(d);
    for (float v : x) out.push_back(as_byte(std::round(static_cast<double>(v) / w * 127.0)));
    return out;
  }
  const float w = std::max(std::sqrt(s), 0.000001f);
  for (float v : x) out.push_back(as_byte(std::round(v / w * 127.0f)));  // halves away from zero
  return out;
}

Result<std::int64_t> work_out_meanings(const Store& store, const Embedder& embedder, std::string_view identity,
                                       std::atomic<bool>& running) {
  // The shell's idle worker and every account sync call this; one run at a time is enough.
  if (running.exchange(true, std::memory_order_acq_rel)) return 0;
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false, std::memory_order_release); }
  } release{running};

  auto on = switched_on(store, embedder);
  if (!on) return fail(on.error());
  if (!*on) return 0;
  if (!identity.empty()) {
    if (auto settled = store::settle_meaning_model(store, identity); !settled) return fail(settled.error());
  }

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

Result<MeaningFound> search_meaning(const Store& store, const Embedder& embedder, std::string_view identity,
                                    std::string_view text, const std::optional<std::vector<std::int64_t>>& folders) {
  MeaningFound found;
  auto on = switched_on(store, embedder);
  if (!on) return fail(on.error());
  if (!*on) return found;
  found.available = true;

  const auto vector = embedder(text::trim(text));
  if (!vector) return found;
  found.scores.emplace();
  const std::vector<std::uint8_t> query = quantise(*vector);
  if (query.empty()) return found;
  // Until a run under this model has worked the store's vectors out again, they are another
  // model's: comparing them would answer nonsense.
  auto comparable = store::meanings_are_of(store, identity);
  if (!comparable) return fail(comparable.error());
  if (!*comparable) return found;

  auto closest = store::closest_meanings(store, query, kSearchTaken, folders);
  if (!closest) return fail(closest.error());
  for (const auto& m : *closest) {
    if (found.ids.size() >= kMostAnswered) break;
    if (!(m.similarity >= kLeastAnswered)) continue;
    found.ids.push_back(m.message_id);
    found.scores->push_back(m.similarity);
  }
  return found;
}

}  // namespace velmio::newmail
