// A deterministic corpus of realistic mail for the side-by-side benchmarks: mailing-list style
// conversations of 1 to 40 messages with proper Message-ID, In-Reply-To and References, several
// senders per conversation, top-, bottom-posted and interleaved replies with nested quotes, plain,
// HTML and multipart/alternative bodies in many languages, charsets and transfer encodings, some
// attachments from a few KB to a few MB, list headers on part of it, newsletters, spam, and dates
// from years back, from the future and malformed. The mix is described at the top of corpus.cpp.
//
// Written as one Maildir (cur/new/tmp). File names sort in arrival order, and each file's times
// are the message's arrival, so an IMAP server that reads the folder gives the same UIDs and
// INTERNALDATEs on every machine. Everything comes from our own seeded generator (no standard-
// library distributions, whose results differ between implementations, and no charset converter
// of the machine: the legacy charsets' bytes come from tables in the source): the same seed and
// size give byte-identical files everywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmio::bench {

// The words the search comparison asks for. The generator plants them at known rates so every
// size has matches: the common word in roughly one message in six, the rare word in about one in
// 2,500, the pair in a few percent, the prefix through several endings.
inline constexpr const char* kCommonWord = "meeting";
inline constexpr const char* kRareWord = "zanzibar";
inline constexpr const char* kPairFirst = "budget";
inline constexpr const char* kPairSecond = "review";
inline constexpr const char* kPrefix = "schedul";  // schedule, scheduled, scheduling
// The prolific sender of the sender query (writes in many conversations).
inline constexpr const char* kBusySender = "nora.lindqvist@fjordline.example";

struct CorpusOptions {
  std::int64_t messages = 20'000;
  std::uint64_t seed = 20'261'213;
  // The newest message's date (Unix seconds); the corpus spans three years before it.
  std::int64_t newest = 1'780'000'000;
};

struct CorpusSummary {
  std::int64_t messages = 0;
  std::int64_t conversations = 0;
  std::int64_t with_attachments = 0;
  std::int64_t list_messages = 0;
  std::int64_t newsletters = 0;
  std::int64_t spam = 0;
  std::int64_t legacy_charsets = 0;  // bodies in a charset other than ASCII, Latin-1, windows-1252, UTF-8
  std::int64_t unknown_labels = 0;   // bodies under a charset label no decoder knows
  std::int64_t rtl_messages = 0;     // in a right-to-left language
  std::int64_t odd_dates = 0;        // a Date header in the future, malformed, empty or missing
  std::int64_t old_messages = 0;     // arrived before the three years the rest spans
  std::int64_t bottom_posted = 0;    // replies below the quoted history
  std::int64_t interleaved = 0;      // replies in turns with the quoted paragraphs
  std::uint64_t bytes = 0;
};

// The summary as one line: the counts of each shape, and the size.
std::string describe(const CorpusSummary& summary);

// Writes the corpus into `maildir` (created; must not hold messages yet). Returns what it wrote,
// or an error text.
struct CorpusResult {
  CorpusSummary summary;
  std::string error;  // empty on success
};
CorpusResult write_corpus(const std::filesystem::path& maildir, const CorpusOptions& options);

// The corpus conversation a Message-ID belongs to ("<...t123.m4@...>" -> 123), or -1 for one
// that is not from the corpus. Both sides of the search comparison name conversations this way.
std::int64_t conversation_of(std::string_view message_id);

// The files of a Maildir (cur and new), sorted by name: arrival order for the corpus.
std::vector<std::filesystem::path> maildir_files(const std::filesystem::path& maildir);

}  // namespace velmio::bench
