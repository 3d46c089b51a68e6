#include "corpus.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace velmio::bench {
namespace fs = std::filesystem;

namespace {

// splitmix64: tiny, fast and fully specified, so every platform draws the same numbers.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n > 0), by multiply-shift: no modulo bias worth speaking of and no division.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }
  bool per_mille(std::uint32_t p) { return below(1000) < p; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[below(static_cast<std::uint32_t>(N))];
  }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(static_cast<std::uint32_t>(v.size()))];
  }
};

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  Rng r{a * 0x100000001B3ULL ^ (b + 0x632BE59BD9B4E019ULL)};
  return r.next();
}

// ---------------------------------------------------------------- vocabulary

constexpr auto kWords = std::to_array<std::string_view>({
    "the", "and", "that", "have", "for", "not", "with", "you", "this", "but", "from", "they", "will", "would",
    "there", "their", "what", "about", "which", "when", "make", "can", "like", "time", "just", "know", "take",
    "people", "into", "year", "good", "some", "could", "them", "see", "other", "than", "then", "now", "look",
    "only", "come", "over", "think", "also", "back", "after", "use", "two", "how", "our", "work", "first",
    "well", "way", "even", "new", "want", "because", "any", "these", "give", "day", "most", "patch", "build",
    "release", "branch", "merge", "test", "failure", "kernel", "driver", "memory", "server", "client",
    "config", "option", "default", "change", "version", "update", "issue", "problem", "question", "answer",
    "thanks", "please", "proposal", "draft", "document", "design", "module", "package", "library", "feature",
    "support", "network", "storage", "cache", "index", "query", "latency", "thread", "process", "signal",
    "commit", "tree", "upstream", "backport", "regression", "benchmark", "profile", "review", "agree",
    "disagree", "suggest", "consider", "maybe", "probably", "actually", "really", "still", "already",
    "tomorrow", "yesterday", "week", "month", "quarter", "team", "project", "customer", "invoice", "contract",
    "travel", "hotel", "flight", "dinner", "lunch", "office", "remote", "holiday", "weekend", "deadline",
    "priority", "status", "report", "summary", "notes", "agenda", "minutes", "slides", "figures", "numbers",
    "estimate"});

// Long-tail words built from syllables that cannot spell any of the query words.
constexpr auto kSyllables = std::to_array<std::string_view>({"ka", "lo", "mi", "ne", "to", "ru", "pa", "vi",
                                                         "do", "fe", "gu", "hi", "ja", "ko", "le", "mo",
                                                         "nu", "pi", "ra", "se", "ti", "ve", "wo", "ye"});

// Words with letters beyond ASCII: those within Latin-1, those only windows-1252 adds, and those
// only UTF-8 can carry.
constexpr auto kLatin1Words = std::to_array<std::string_view>({"café", "naïve", "façade", "über", "Müller", "señor",
                                                            "jalapeño", "smörgåsbord", "crème", "déjà", "fiancée",
                                                            "rôle"});
constexpr auto kCp1252Words = std::to_array<std::string_view>({"40 €", "2–3", "it’s"});
constexpr auto kUtf8Words = std::to_array<std::string_view>({"Grüße", "東京", "Привет", "Ελλάδα", "🙂", "Łódź"});

constexpr auto kFirst = std::to_array<std::string_view>({
    "Anna", "Ben", "Carla", "David", "Elena", "Felix", "Greta", "Hugo", "Ines", "Jonas", "Karin", "Lars",
    "Maya", "Nils", "Olga", "Paul", "Rosa", "Sven", "Tara", "Uwe", "Vera", "Walter", "Xenia", "Yusuf",
    "Zoë", "José", "Łukasz", "Søren", "Amélie", "Björn", "Chloé", "Dmitri", "Emeka", "Fatima", "Giulia",
    "Hiro", "Ingrid", "Jamal", "Kenji", "Leila"});
constexpr auto kLast = std::to_array<std::string_view>({
    "Andersen", "Baker", "Costa", "Dubois", "Eriksen", "Fischer", "Garcia", "Hansen", "Ivanova", "Jensen",
    "Kowalski", "Larsen", "Moreau", "Nakamura", "Olsen", "Petrov", "Quinn", "Rossi", "Schmidt", "Tanaka",
    "Umar", "Virtanen", "Weber", "Xu", "Yilmaz", "Zimmermann", "Müller", "Novák", "O'Brien", "Peña",
    "Öztürk", "Brandt", "Castillo", "Dahl", "Engel", "Ferreira", "Grün", "Holm", "Iversen", "Juhl"});
constexpr auto kDomains = std::to_array<std::string_view>({
    "example.org", "mail.example.com", "uni-nord.example", "devhouse.example", "fjordline.example",
    "acme-corp.example", "postbox.example", "lists.example.net", "research.example.edu", "studio.example",
    "kernel-team.example", "cloudops.example", "atelier.example.fr", "netz.example.de", "yamato.example.jp",
    "harbor.example.io"});
constexpr auto kLists = std::to_array<std::string_view>({"dev", "users", "announce", "security", "docs",
                                                     "infra", "design", "release", "i18n", "perf"});
constexpr auto kZones = std::to_array<std::string_view>({"+0000", "+0100", "+0200", "-0500", "+0530", "+0900"});
constexpr auto kZoneMinutes = std::to_array<int>({0, 60, 120, -300, 330, 540});

constexpr std::string_view kMe = "me@velmio-bench.example";

struct Person {
  std::string name;  // UTF-8
  std::string address;
  std::size_t zone = 0;
};

std::string ascii_lower(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if (c < 0x80 && c != '\'') out += static_cast<char>(c);
    else if (c >= 0xC0) out += 'x';  // the first byte of a non-ASCII letter; its tail is dropped
  }
  return out;
}

std::vector<Person> make_people(Rng& rng) {
  std::vector<Person> people;
  for (std::size_t i = 0; i < 1200; ++i) {
    const auto first = rng.pick(kFirst);
    const auto last = rng.pick(kLast);
    Person p;
    p.name = std::string(first) + " " + std::string(last);
    p.address = ascii_lower(first) + "." + ascii_lower(last) + (i < 40 ? "" : std::to_string(i)) + "@" +
                std::string(rng.pick(kDomains));
    p.zone = rng.below(static_cast<std::uint32_t>(kZones.size()));
    people.push_back(std::move(p));
  }
  people[7] = Person{"Nora Lindqvist", kBusySender, 1};
  return people;
}

std::vector<std::string> make_tail(Rng& rng) {
  std::vector<std::string> tail;
  for (int i = 0; i < 30'000; ++i) {
    std::string w;
    const std::uint32_t n = 2 + rng.below(3);
    for (std::uint32_t k = 0; k < n; ++k) w += rng.pick(kSyllables);
    tail.push_back(std::move(w));
  }
  return tail;
}

// ---------------------------------------------------------------- dates

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar, valid for all dates here).
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

std::string rfc5322_date(std::int64_t t, std::size_t zone) {
  static constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t local = t + kZoneMinutes[zone] * 60;
  const std::int64_t days = local / 86400;
  const std::int64_t secs = local % 86400;
  int y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %u %s %d %02lld:%02lld:%02lld %s", kDays[static_cast<std::size_t>(days % 7)], d,
                kMonths[m - 1], y, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60), std::string(kZones[zone]).c_str());
  return buf;
}

// ---------------------------------------------------------------- encodings

enum class Charset { Ascii, Latin1, Cp1252, Utf8 };
enum class Transfer { SevenBit, EightBit, QuotedPrintable, Base64 };

const char* charset_name(Charset c) {
  switch (c) {
    case Charset::Ascii: return "us-ascii";
    case Charset::Latin1: return "iso-8859-1";
    case Charset::Cp1252: return "windows-1252";
    case Charset::Utf8: return "utf-8";
  }
  return "utf-8";
}

const char* transfer_name(Transfer t) {
  switch (t) {
    case Transfer::SevenBit: return "7bit";
    case Transfer::EightBit: return "8bit";
    case Transfer::QuotedPrintable: return "quoted-printable";
    case Transfer::Base64: return "base64";
  }
  return "7bit";
}

// UTF-8 text into the charset's bytes. The generator only gives each charset words it can carry;
// anything else would become '?', as a sending client does.
std::string to_charset(std::string_view utf8, Charset cs) {
  if (cs == Charset::Utf8) return std::string(utf8);
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) cp = c & 0x07u, len = 4;
    else if (c >= 0xE0) cp = c & 0x0Fu, len = 3;
    else if (c >= 0xC0) cp = c & 0x1Fu, len = 2;
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += len;
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cs == Charset::Ascii) out += '?';
    else if (cp <= 0xFF) out += static_cast<char>(cp);
    else if (cs == Charset::Cp1252 && cp == 0x20AC) out += '\x80';
    else if (cs == Charset::Cp1252 && cp == 0x2013) out += '\x96';
    else if (cs == Charset::Cp1252 && cp == 0x2019) out += '\x92';
    else out += '?';
  }
  return out;
}

std::string base64(std::string_view in, bool wrap) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(in.size() * 4 / 3 + in.size() / 57 + 8);
  std::size_t line = 0;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    if (wrap && (line += 4) >= 76) {
      out += '\n';
      line = 0;
    }
  }
  if (wrap && line != 0) out += '\n';
  return out;
}

std::string quoted_printable(std::string_view in) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t col = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '\n') {
      out += '\n';
      col = 0;
      continue;
    }
    const bool at_line_end = i + 1 == in.size() || in[i + 1] == '\n';
    std::string piece;
    if (c == '=' || c >= 0x7F || (c < 0x20 && c != '\t') || ((c == ' ' || c == '\t') && at_line_end)) {
      piece = {'=', kHex[c >> 4], kHex[c & 15]};
    } else {
      piece = std::string(1, static_cast<char>(c));
    }
    if (col + piece.size() > 75) {
      out += "=\n";
      col = 0;
    }
    out += piece;
    col += piece.size();
  }
  return out;
}

std::string encode_body(std::string_view bytes, Transfer t) {
  switch (t) {
    case Transfer::QuotedPrintable: return quoted_printable(bytes);
    case Transfer::Base64: return base64(bytes, true);
    default: return std::string(bytes);
  }
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A header text as an RFC 2047 encoded word when it is not ASCII (B for UTF-8, Q for Latin-1).
std::string header_text(std::string_view utf8, Charset cs) {
  if (is_ascii(utf8)) return std::string(utf8);
  if (cs == Charset::Latin1 || cs == Charset::Cp1252) {
    const std::string bytes = to_charset(utf8, cs);
    if (bytes.find('?') == std::string::npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string out = std::string("=?") + charset_name(cs) + "?Q?";
      for (unsigned char c : bytes) {
        if (c == ' ') out += '_';
        else if (c >= 0x80 || c == '=' || c == '?' || c == '_' || c < 0x20) out += {'=', kHex[c >> 4], kHex[c & 15]};
        else out += static_cast<char>(c);
      }
      return out + "?=";
    }
  }
  return "=?UTF-8?B?" + base64(utf8, false) + "?=";
}

std::string mailbox(const Person& p, Charset cs) {
  if (is_ascii(p.name) && p.name.find('\'') != std::string::npos) return "\"" + p.name + "\" <" + p.address + ">";
  return header_text(p.name, cs) + " <" + p.address + ">";
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// ---------------------------------------------------------------- text

struct Writer {
  Rng& rng;
  const std::vector<std::string>& tail;
  Charset cs;

  std::string word() {
    // Mostly everyday words; a long tail with a skewed (roughly Zipf-like) choice.
    if (rng.per_mille(620)) return std::string(rng.pick(kWords));
    if (rng.per_mille(15)) {
      if (cs == Charset::Utf8 && rng.per_mille(400)) return std::string(rng.pick(kUtf8Words));
      if (cs == Charset::Cp1252 && rng.per_mille(400)) return std::string(rng.pick(kCp1252Words));
      if (cs != Charset::Ascii) return std::string(rng.pick(kLatin1Words));
    }
    const auto n = static_cast<std::uint32_t>(tail.size());
    return tail[rng.below(rng.below(n) + 1)];
  }

  std::string sentence(std::vector<std::string> planted) {
    const std::uint32_t n = 6 + rng.below(11);
    std::vector<std::string> words;
    for (std::uint32_t i = 0; i < n; ++i) words.push_back(word());
    for (auto& p : planted) {
      const auto at = rng.below(static_cast<std::uint32_t>(words.size()) + 1);
      words.insert(words.begin() + at, std::move(p));
    }
    std::string s;
    for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s + (rng.per_mille(150) ? "?" : ".");
  }

  // The message's own text: paragraphs of sentences wrapped at 72 columns, with the query words
  // planted at their rates.
  std::string paragraphs() {
    std::vector<std::vector<std::string>> plants;
    if (rng.per_mille(150)) plants.push_back({rng.per_mille(700) ? "meeting" : "meetings"});
    if (rng.below(2500) == 0) plants.push_back({"Zanzibar"});
    if (rng.per_mille(50)) plants.push_back({"budget"});
    if (rng.per_mille(50)) plants.push_back({"review"});
    if (rng.per_mille(20)) plants.push_back({"budget", "review"});
    if (rng.per_mille(80)) {
      static constexpr auto kForms = std::to_array<std::string_view>({"schedule", "scheduled", "scheduling", "schedules"});
      plants.push_back({std::string(rng.pick(kForms))});
    }
    std::string out;
    const std::uint32_t paras = 1 + rng.below(5);
    std::size_t plant = 0;
    for (std::uint32_t p = 0; p < paras; ++p) {
      std::string para;
      const std::uint32_t sentences = 2 + rng.below(4);
      for (std::uint32_t s = 0; s < sentences; ++s) {
        std::vector<std::string> words;
        if (plant < plants.size() && rng.per_mille(500)) words = plants[plant++];
        para += (para.empty() ? "" : " ") + sentence(std::move(words));
      }
      while (p + 1 == paras && plant < plants.size()) para.append(" ").append(sentence(plants[plant++]));
      out += wrap(para) + "\n\n";
    }
    return out;
  }

  static std::string wrap(const std::string& para) {
    std::string out, line;
    std::size_t start = 0;
    while (start <= para.size()) {
      std::size_t end = para.find(' ', start);
      if (end == std::string::npos) end = para.size();
      const std::string w = para.substr(start, end - start);
      if (!line.empty() && line.size() + 1 + w.size() > 72) {
        out += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + w;
      start = end + 1;
    }
    return out + line;
  }
};

std::string quoted(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    out += line.empty() ? ">\n" : "> " + line + "\n";
    start = end + 1;
  }
  return out;
}

std::string text_to_html(const std::string& text) {
  std::string out = "<html><head><meta charset=\"utf-8\"></head><body>\n";
  bool in_quote = false;
  std::size_t start = 0;
  std::string para;
  const auto flush = [&] {
    if (!para.empty()) out += "<p>" + para + "</p>\n";
    para.clear();
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const bool q = line.rfind(">", 0) == 0;
    if (q != in_quote) {
      flush();
      out += q ? "<blockquote>\n" : "</blockquote>\n";
      in_quote = q;
    }
    if (q) line = line.substr(line.size() > 1 ? 2 : 1);
    if (line.empty()) flush();
    else para += (para.empty() ? "" : " ") + html_escape(line);
  }
  flush();
  if (in_quote) out += "</blockquote>\n";
  return out + "</body></html>\n";
}

struct Attachment {
  std::string name, type, bytes;
};

Attachment make_attachment(Rng& rng, std::int64_t serial) {
  // Sizes spread evenly over powers of two from 4 KB to 2 MB, as real attachments are.
  const std::size_t base = std::size_t{4096} << rng.below(9);
  const std::size_t size = base + rng.below(static_cast<std::uint32_t>(base));
  Attachment a;
  const auto kind = rng.below(4);
  if (kind == 0) {
    a.name = "figures-" + std::to_string(serial) + ".csv";
    a.type = "text/csv";
    while (a.bytes.size() < size) a.bytes += std::to_string(rng.below(100000)) + "," + std::to_string(rng.below(1000)) + "\n";
    return a;
  }
  a.name = (kind == 1 ? "report-" : kind == 2 ? "photo-" : "archive-") + std::to_string(serial) +
           (kind == 1 ? ".pdf" : kind == 2 ? ".jpg" : ".zip");
  a.type = kind == 1 ? "application/pdf" : kind == 2 ? "image/jpeg" : "application/zip";
  a.bytes.resize(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = rng.next();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) a.bytes[i + k] = static_cast<char>(v >> (8 * k));
  }
  return a;
}

struct Msg {
  std::string id;  // without brackets
  std::vector<std::string> refs;
  std::size_t sender = 0;
  std::string subject;
  std::string own_text;
  std::int64_t date = 0;
};

}  // namespace

std::int64_t conversation_of(std::string_view message_id) {
  const auto t = message_id.find(".t");
  if (t == std::string_view::npos) return -1;
  std::int64_t n = 0;
  std::size_t i = t + 2;
  if (i >= message_id.size() || message_id[i] < '0' || message_id[i] > '9') return -1;
  for (; i < message_id.size() && message_id[i] >= '0' && message_id[i] <= '9'; ++i) n = n * 10 + (message_id[i] - '0');
  if (message_id.substr(i, 2) != ".m") return -1;
  return n;
}

std::vector<fs::path> maildir_files(const fs::path& maildir) {
  std::vector<fs::path> files;
  for (const char* sub : {"cur", "new"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(maildir / sub, ec))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return files;
}

CorpusResult write_corpus(const fs::path& maildir, const CorpusOptions& options) {
  CorpusResult result;
  std::error_code ec;
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub, ec);
  if (ec) {
    result.error = "cannot create " + maildir.string() + ": " + ec.message();
    return result;
  }
  if (!maildir_files(maildir).empty()) {
    result.error = maildir.string() + " already holds messages";
    return result;
  }

  Rng world{options.seed};
  const std::vector<Person> people = make_people(world);
  const std::vector<std::string> tail = make_tail(world);
  const std::int64_t span = 3 * 365 * 86'400;
  const std::int64_t oldest = options.newest - span;

  CorpusSummary& sum = result.summary;
  std::int64_t thread = 0;
  while (sum.messages < options.messages) {
    Rng rng{mix(options.seed, static_cast<std::uint64_t>(thread))};
    // 1 to 40 messages, most conversations short (a product of three draws).
    std::int64_t length = 1 + static_cast<std::int64_t>(rng.below(41) * rng.below(41) * rng.below(41)) / 1600;
    length = std::min<std::int64_t>({length, 40, options.messages - sum.messages});
    const bool on_list = rng.per_mille(550);
    const std::string_view list = rng.pick(kLists);
    std::vector<std::size_t> cast;
    const std::uint32_t cast_size = 2 + rng.below(5);
    for (std::uint32_t i = 0; i < cast_size; ++i) cast.push_back(rng.below(static_cast<std::uint32_t>(people.size())));
    if (rng.per_mille(250)) cast.push_back(7);  // the busy sender joins one conversation in four
    Charset thread_cs = Charset::Utf8;
    {
      const auto r = rng.below(10);
      thread_cs = r < 6 ? Charset::Utf8 : r < 8 ? Charset::Latin1 : r < 9 ? Charset::Cp1252 : Charset::Ascii;
    }
    Writer subject_writer{rng, tail, thread_cs};
    std::string subject;
    for (std::uint32_t i = 0, n = 3 + rng.below(4); i < n; ++i) subject += (i ? " " : "") + subject_writer.word();
    if (rng.per_mille(50)) subject += " meeting";
    if (rng.per_mille(20)) subject += " schedule";
    subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
    if (on_list) subject = "[" + std::string(list) + "] " + subject;

    std::int64_t date = oldest + static_cast<std::int64_t>(rng.below(static_cast<std::uint32_t>(span)));
    std::vector<Msg> msgs;
    for (std::int64_t k = 0; k < length; ++k) {
      Msg m;
      m.date = std::min(date, options.newest);
      std::size_t pick = cast[rng.below(static_cast<std::uint32_t>(cast.size()))];
      if (!msgs.empty() && pick == msgs.back().sender) pick = cast[(rng.below(static_cast<std::uint32_t>(cast.size())))];
      m.sender = pick;
      char idbuf[96];
      std::snprintf(idbuf, sizeof idbuf, "%llx.%04x.t%lld.m%lld@", static_cast<unsigned long long>(m.date),
                    rng.below(65536), static_cast<long long>(thread), static_cast<long long>(k));
      const std::string& addr = people[m.sender].address;
      m.id = idbuf + addr.substr(addr.find('@') + 1);
      const Msg* parent = nullptr;
      if (!msgs.empty()) {
        // Mostly an answer to the latest message; sometimes to an earlier one (a branch).
        parent = rng.per_mille(700) ? &msgs.back() : &msgs[rng.below(static_cast<std::uint32_t>(msgs.size()))];
        m.refs = parent->refs;
        m.refs.push_back(parent->id);
        if (m.refs.size() > 20) m.refs.erase(m.refs.begin() + 1, m.refs.end() - 19);  // keep root + latest
      }
      m.subject = parent ? "Re: " + subject : subject;

      // Each message has its own charset and shape; the conversation's charset is the usual one.
      Charset cs = rng.per_mille(800) ? thread_cs : Charset::Utf8;
      Writer w{rng, tail, cs};
      m.own_text = (parent ? "Hi,\n\n" : "Hello all,\n\n") + w.paragraphs();
      std::string text = m.own_text;
      const Person& from = people[m.sender];
      text += "Regards,\n" + from.name + "\n";
      if (parent && rng.per_mille(600)) {
        text += "\nOn " + rfc5322_date(parent->date, people[parent->sender].zone) + ", " + people[parent->sender].name +
                " wrote:\n" + quoted(parent->own_text);
      }
      if (on_list) {
        text += "\n-- \n" + std::string(list) + " mailing list\n" + std::string(list) +
                "@lists.example.net\nhttps://lists.example.net/listinfo/" + std::string(list) + "\n";
      }

      // Headers.
      std::string h;
      h += "Return-Path: <" + from.address + ">\n";
      char rid[17];
      std::snprintf(rid, sizeof rid, "%016llx", static_cast<unsigned long long>(rng.next()));
      h += "Received: from mail." + from.address.substr(from.address.find('@') + 1) + " (mail." +
           from.address.substr(from.address.find('@') + 1) + " [192.0.2." + std::to_string(1 + rng.below(250)) +
           "])\n\tby mx.velmio-bench.example with ESMTPS id " + rid + "\n\tfor <" + std::string(kMe) + ">; " +
           rfc5322_date(m.date + 2, 0) + "\n";
      h += "Date: " + rfc5322_date(m.date, from.zone) + "\n";
      h += "From: " + mailbox(from, cs) + "\n";
      if (on_list) {
        h += "To: " + std::string(list) + "@lists.example.net\n";
      } else {
        h += "To: Me <" + std::string(kMe) + ">";
        if (parent && parent->sender != m.sender) h += ", " + mailbox(people[parent->sender], cs);
        h += "\n";
      }
      if (rng.per_mille(250)) h += "Cc: " + mailbox(people[cast[0]], cs) + "\n";
      h += "Subject: " + header_text(m.subject, cs) + "\n";
      h += "Message-ID: <" + m.id + ">\n";
      if (parent) {
        h += "In-Reply-To: <" + parent->id + ">\nReferences:";
        for (const auto& r : m.refs) h += "\n <" + r + ">";
        h += "\n";
      }
      if (on_list) {
        const std::string l(list);
        h += "List-Id: " + l + " discussion <" + l + ".lists.example.net>\n";
        h += "List-Post: <mailto:" + l + "@lists.example.net>\n";
        h += "List-Unsubscribe: <https://lists.example.net/options/" + l + ">, <mailto:" + l +
             "-request@lists.example.net?subject=unsubscribe>\n";
        h += "Precedence: list\n";
        ++sum.list_messages;
      }
      h += "MIME-Version: 1.0\n";
      if (rng.per_mille(300)) h += "User-Agent: Mutt/2.2.9 (2022-11-12)\n";

      // Body: plain, HTML or both, each in the message's charset and a transfer encoding.
      const auto transfer_for = [&](Charset c) {
        if (c == Charset::Ascii) return Transfer::SevenBit;
        const auto r = rng.below(4);
        if (c == Charset::Utf8) return r < 2 ? Transfer::QuotedPrintable : r < 3 ? Transfer::Base64 : Transfer::EightBit;
        return r < 3 ? Transfer::QuotedPrintable : Transfer::EightBit;
      };
      const auto leaf = [&](const std::string& type, const std::string& utf8) {
        const Transfer t = transfer_for(cs);
        return "Content-Type: " + type + "; charset=" + charset_name(cs) + "\nContent-Transfer-Encoding: " +
               transfer_name(t) + "\n\n" + encode_body(to_charset(utf8, cs), t);
      };
      char boundary[40];
      std::snprintf(boundary, sizeof boundary, "=_b%016llx", static_cast<unsigned long long>(rng.next()));
      const std::string b1 = std::string(boundary) + "a", b2 = std::string(boundary) + "m";
      const auto shape = rng.below(20);
      std::string body;
      if (shape < 8) body = leaf("text/plain", text);
      else if (shape < 18)
        body = "Content-Type: multipart/alternative; boundary=\"" + b1 + "\"\n\n--" + b1 + "\n" + leaf("text/plain", text) +
               "\n--" + b1 + "\n" + leaf("text/html", text_to_html(text)) + "\n--" + b1 + "--\n";
      else body = leaf("text/html", text_to_html(text));

      if (rng.below(1000) < 12) {
        ++sum.with_attachments;
        std::string mixed = "Content-Type: multipart/mixed; boundary=\"" + b2 + "\"\n\nThis is a multi-part message in MIME format.\n\n--" +
                            b2 + "\n" + body;
        for (std::uint32_t i = 0, n = 1 + (rng.per_mille(200) ? 1u : 0u); i < n; ++i) {
          const Attachment a = make_attachment(rng, sum.messages);
          mixed += "\n--" + b2 + "\nContent-Type: " + a.type + "; name=\"" + a.name +
                   "\"\nContent-Disposition: attachment; filename=\"" + a.name +
                   "\"\nContent-Transfer-Encoding: base64\n\n" + base64(a.bytes, true);
        }
        body = mixed + "\n--" + b2 + "--\n";
      }
      const std::string message = h + body;

      // Name: arrival order (the date, then the conversation and position); flags: most read.
      char name[96];
      std::snprintf(name, sizeof name, "%010lld.T%07lldM%02lld.velmio-bench:2,%s", static_cast<long long>(m.date),
                    static_cast<long long>(thread), static_cast<long long>(k), rng.per_mille(850) ? "S" : "");
      const fs::path file = maildir / "cur" / name;
      {
        std::ofstream out(file, std::ios::binary);
        out << message;
        if (!out) {
          result.error = "cannot write " + file.string();
          return result;
        }
      }
      // The file's times are the message's date: an IMAP server takes them as INTERNALDATE.
      const timespec times[2] = {{static_cast<time_t>(m.date), 0}, {static_cast<time_t>(m.date), 0}};
      ::utimensat(AT_FDCWD, file.c_str(), times, 0);
      sum.bytes += message.size();
      ++sum.messages;
      msgs.push_back(std::move(m));
      // Replies come minutes to two days later.
      date += 120 + rng.below(2 * 86'400);
    }
    ++sum.conversations;
    ++thread;
  }
  return result;
}

}  // namespace velmio::bench
