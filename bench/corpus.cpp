// The corpus's mix. Rates are per conversation, per message or per reply as said. At 2,000
// messages every charset label below occurs, and so do the reply styles, nested quotes,
// newsletters, spam's raw subjects, right-to-left text, and odd and old dates: bench_corpus_mix
// checks it, and that every text part decodes in the charset it is labelled with.
//
// Conversations: 20 % are one newsletter, 12 % one spam message, 68 % discussions of 1 to 40
// messages (most short), so about 4.5 % of messages are newsletters and 2.7 % spam.
//
// Discussions: 55 % on a mailing list (list headers and footer). Language: 70 % English, its
// conversations in UTF-8 (60 %), ISO-8859-1 (20 %), windows-1252 (10 %) or US-ASCII (10 %); 30 %
// spread evenly over ten others, mixed with the everyday English words as on international lists:
// Central European (iso-8859-2, windows-1250), French (iso-8859-15, windows-1252), Russian
// (koi8-r, iso-8859-5, windows-1251), Greek (iso-8859-7, windows-1253), Hebrew (iso-8859-8,
// windows-1255) and Arabic (iso-8859-6, windows-1256), both right to left (their HTML says
// dir="rtl"), simplified Chinese (gb2312, which holds GBK bytes as real senders' does, and gbk),
// traditional Chinese (big5), Japanese (shift_jis) and Korean (euc-kr). Half of those
// conversations are in UTF-8, half in the language's legacy charsets, each sender in its own.
// Per message: 20 % in UTF-8 whatever the conversation's charset, 0.5 % in UTF-7, 0.4 % under a
// label no decoder knows (unknown-8bit, x-unknown, iso-8859-99, x-user-defined) over the real
// bytes. Header texts are RFC 2047 words in the message's charset (Q for Latin-1 and
// windows-1252, B otherwise), in UTF-8 when the charset can't carry them. Bodies: 40 % plain,
// 50 % multipart/alternative, 10 % HTML only, quoted-printable, base64 or 8bit; 1.2 % carry one
// or two attachments of 4 KB to 2 MB.
//
// Replies: 35 % quote nothing; 30 % are top-posted above "On <date>, <name> wrote:" and the
// parent's text quoted, the history it quoted one level deeper (three levels at most, as long
// threads trim); 20 % are bottom-posted below that quote; 15 % interleave the parent's
// paragraphs, quoted, with their own. An attribution line longer than 76 columns wraps before
// "wrote:".
//
// Newsletters: from six senders, multipart/alternative (70 %) or HTML only, in UTF-8, windows-1252
// or iso-8859-15: nested layout tables with inline styles, 3 to 7 sections, 30 to 120 tracked
// links, a 1x1 tracking image, List-Unsubscribe with one-click.
// Spam: from made-up domains, in gb2312, gbk, big5, shift_jis, euc-kr, koi8-r, windows-1251,
// windows-1256, UTF-7, UTF-8 or ISO-8859-1; 20 % under an unknown label, 25 % with a raw 8-bit
// Subject (no encoded word), 65 % HTML with font tags and a remote image, half to
// undisclosed-recipients.
//
// Dates: a message arrives (its file's times, the server's INTERNALDATE) within the three years
// before `newest`, or, for 6 % of discussions taken from old archives, 1 to 17 years before them.
// The Date header is the arrival in the sender's zone, except for 0.8 % of discussion messages,
// 0.4 % of newsletters and 30 % of spam: a date up to five years ahead, none, an empty one, ISO
// 8601, fields out of range, the zero timestamp, or a two-digit year with a zone name.
#include "corpus.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <span>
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
  template <class T>
  const T& pick(std::span<const T> v) {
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
constexpr auto kUtf8Words =
    std::to_array<std::string_view>({"Grüße", "東京", "Привет", "Ελλάδα", "🙂", "Łódź", "שלום", "مرحبا"});

// The words of the other languages a conversation may be written in, mixed with the everyday
// English words (as on an international list). The two right-to-left scripts among them make
// paragraphs that switch direction mid-line.
constexpr auto kCentralEuropeanWords = std::to_array<std::string_view>({
    "Łódź", "Kraków", "dziękuję", "spotkanie", "wydanie", "żółć", "příliš", "žluťoučký", "děkuji", "schůzka",
    "köszönöm", "Győr"});
constexpr auto kFrenchWords = std::to_array<std::string_view>({
    "œuvre", "cœur", "40 €", "déjà", "façade", "bœuf", "Noël", "où", "Œuf", "à bientôt"});
constexpr auto kCyrillicWords = std::to_array<std::string_view>({
    "привет", "спасибо", "встреча", "отчёт", "сервер", "версия", "письмо", "неделя", "проект", "вопрос", "ответ",
    "ошибка", "сборка", "память", "сегодня", "завтра"});
constexpr auto kGreekWords = std::to_array<std::string_view>({
    "καλημέρα", "ευχαριστώ", "συνάντηση", "έκδοση", "διακομιστής", "εβδομάδα", "ερώτηση", "απάντηση", "σφάλμα",
    "αύριο", "σήμερα", "έργο"});
constexpr auto kHebrewWords = std::to_array<std::string_view>({
    "שלום", "תודה", "פגישה", "גרסה", "שרת", "שבוע", "שאלה", "תשובה", "שגיאה", "מחר", "היום", "פרויקט", "דוח",
    "זיכרון"});
constexpr auto kArabicWords = std::to_array<std::string_view>({
    "مرحبا", "شكرا", "اجتماع", "إصدار", "خادم", "أسبوع", "سؤال", "جواب", "خطأ", "غدا", "اليوم", "مشروع", "تقرير",
    "ذاكرة"});
// "喆" is in GBK only: under the gb2312 label it makes the mislabelled text real mail has.
constexpr auto kSimplifiedChineseWords = std::to_array<std::string_view>({
    "会议", "谢谢", "北京", "服务器", "版本", "问题", "回答", "明天", "今天", "项目", "报告", "发布", "内存", "周末",
    "喆"});
constexpr auto kTraditionalChineseWords = std::to_array<std::string_view>({
    "會議", "謝謝", "臺北", "伺服器", "版本", "問題", "回答", "明天", "今天", "專案", "報告", "發佈", "記憶體", "週末"});
constexpr auto kJapaneseWords = std::to_array<std::string_view>({
    "東京", "ありがとう", "会議", "サーバー", "版", "質問", "回答", "明日", "今日", "プロジェクト", "報告", "リリース",
    "メモリ", "週末"});
constexpr auto kKoreanWords = std::to_array<std::string_view>({
    "안녕하세요", "감사합니다", "회의", "서버", "버전", "질문", "답변", "내일", "오늘", "프로젝트", "보고서", "출시",
    "메모리", "주말"});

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

// The charsets bodies and headers are written in. Gb2312 is written with the GBK table, as many
// senders do: text labelled gb2312 may hold GBK-only characters.
enum class Charset : std::uint8_t {
  Ascii, Latin1, Cp1252, Utf8, Utf7,
  Iso8859_2, Cp1250, Iso8859_15, Koi8r, Iso8859_5, Cp1251, Iso8859_7, Cp1253, Iso8859_8, Cp1255, Iso8859_6,
  Cp1256, Gb2312, Gbk, Big5, ShiftJis, EucKr,
};
enum class Transfer { SevenBit, EightBit, QuotedPrintable, Base64 };

const char* charset_name(Charset c) {
  switch (c) {
    case Charset::Ascii: return "us-ascii";
    case Charset::Latin1: return "iso-8859-1";
    case Charset::Cp1252: return "windows-1252";
    case Charset::Utf8: return "utf-8";
    case Charset::Utf7: return "utf-7";
    case Charset::Iso8859_2: return "iso-8859-2";
    case Charset::Cp1250: return "windows-1250";
    case Charset::Iso8859_15: return "iso-8859-15";
    case Charset::Koi8r: return "koi8-r";
    case Charset::Iso8859_5: return "iso-8859-5";
    case Charset::Cp1251: return "windows-1251";
    case Charset::Iso8859_7: return "iso-8859-7";
    case Charset::Cp1253: return "windows-1253";
    case Charset::Iso8859_8: return "iso-8859-8";
    case Charset::Cp1255: return "windows-1255";
    case Charset::Iso8859_6: return "iso-8859-6";
    case Charset::Cp1256: return "windows-1256";
    case Charset::Gb2312: return "gb2312";
    case Charset::Gbk: return "gbk";
    case Charset::Big5: return "big5";
    case Charset::ShiftJis: return "shift_jis";
    case Charset::EucKr: return "euc-kr";
  }
  return "utf-8";
}

// Labels no decoder knows, as spam and old mailers send them; the bytes under them are those of
// the message's real charset.
constexpr auto kUnknownLabels = std::to_array<std::string_view>({"unknown-8bit", "x-unknown", "iso-8859-99", "x-user-defined"});

// Whether a charset's bytes are single bytes of a table, several bytes of a table, or computed.
bool is_legacy(Charset c) { return c >= Charset::Iso8859_2; }

// Every non-ASCII character the generator writes in a legacy charset that the charset can carry,
// with its bytes (`width` bytes each, in the same order). Anything else is written '?', as a
// sending client does. Taken once from the charsets' published tables; fixed here so the corpus
// never depends on the converter of the machine that writes it.
struct CharTable {
  std::string_view chars;  // UTF-8
  std::string_view bytes;
  std::size_t width;
};
// In the order of Charset from Iso8859_2 (Gb2312 and Gbk share one).
constexpr CharTable kTables[] = {
    // iso-8859-2
    {"ÖáéëíóöüýćčęěŁłőřšťůźżž",
     "\xd6\xe1\xe9\xeb\xed\xf3\xf6\xfc\xfd\xe6\xe8\xea\xec\xa3\xb3\xf5\xf8\xb9\xbb\xf9\xbc\xbf\xbe", 1},
    // windows-1250
    {"©®·ÖáéëíóöüýćčęěŁłőřšťůźżž–’•€",
     "\xa9\xae\xb7\xd6\xe1\xe9\xeb\xed\xf3\xf6\xfc\xfd\xe6\xe8\xea\xec\xa3\xb3\xf5\xf8\x9a\x9d\xf9\x9f\xbf\x9e\x96\x92\x95\x80", 1},
    // iso-8859-15
    {"©®·ÖàáçéëñôöøùüŒœ€",
     "\xa9\xae\xb7\xd6\xe0\xe1\xe7\xe9\xeb\xf1\xf4\xf6\xf8\xf9\xfc\xbc\xbd\xa4", 1},
    // koi8-r
    {"©·абвгдезиклмнопрстчшьяё",
     "\xbf\x9e\xc1\xc2\xd7\xc7\xc4\xc5\xda\xc9\xcb\xcc\xcd\xce\xcf\xd0\xd2\xd3\xd4\xde\xdb\xd8\xd1\xa3", 1},
    // iso-8859-5
    {"абвгдезиклмнопрстчшьяё",
     "\xd0\xd1\xd2\xd3\xd4\xd5\xd7\xd8\xda\xdb\xdc\xdd\xde\xdf\xe0\xe1\xe2\xe7\xe8\xec\xef\xf1", 1},
    // windows-1251
    {"©®·абвгдезиклмнопрстчшьяё–’•€",
     "\xa9\xae\xb7\xe0\xe1\xe2\xe3\xe4\xe5\xe7\xe8\xea\xeb\xec\xed\xee\xef\xf0\xf1\xf2\xf7\xf8\xfc\xff\xb8\x96\x92\x95\x88", 1},
    // iso-8859-7
    {"©·άέήαβγδεηικλμνοπρςστυφχύώ’€",
     "\xa9\xb7\xdc\xdd\xde\xe1\xe2\xe3\xe4\xe5\xe7\xe9\xea\xeb\xec\xed\xef\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xfd\xfe\xa2\xa4", 1},
    // windows-1253
    {"©®·άέήαβγδεηικλμνοπρςστυφχύώ–’•€",
     "\xa9\xae\xb7\xdc\xdd\xde\xe1\xe2\xe3\xe4\xe5\xe7\xe9\xea\xeb\xec\xed\xef\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xfd\xfe\x96\x92\x95\x80", 1},
    // iso-8859-8
    {"©®·אבגדהוזחטיכלםמןסעפקרשת",
     "\xa9\xae\xb7\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xeb\xec\xed\xee\xef\xf1\xf2\xf4\xf7\xf8\xf9\xfa", 1},
    // windows-1255
    {"©®·אבגדהוזחטיכלםמןסעפקרשת–’•€",
     "\xa9\xae\xb7\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xeb\xec\xed\xee\xef\xf1\xf2\xf4\xf7\xf8\xf9\xfa\x96\x92\x95\x80", 1},
    // iso-8859-6
    {"أؤإابةتجحخدذرسشصطعغقكلموي",
     "\xc3\xc4\xc5\xc7\xc8\xc9\xca\xcc\xcd\xce\xcf\xd0\xd1\xd3\xd4\xd5\xd7\xd9\xda\xe2\xe3\xe4\xe5\xe8\xea", 1},
    // windows-1256
    {"©®·éëüأؤإابةتجحخدذرسشصطعغقكلموي–’•€",
     "\xa9\xae\xb7\xe9\xeb\xfc\xc3\xc4\xc5\xc7\xc8\xc9\xca\xcc\xcd\xce\xcf\xd0\xd1\xd3\xd4\xd5\xd8\xda\xdb\xde\xdf\xe1\xe3\xe6\xed\x96"
     "\x92\x95\x80", 1},
    // gbk
    {"·áéü–’京今会内务北发告周喆器回天存布报明服末本版目答议谢问项题",
     "\xa1\xa4\xa8\xa2\xa8\xa6\xa8\xb9\xa8\x43\xa1\xaf\xbe\xa9\xbd\xf1\xbb\xe1\xc4\xda\xce\xf1\xb1\xb1\xb7\xa2\xb8\xe6\xd6\xdc\x86\xb4"
     "\xc6\xf7\xbb\xd8\xcc\xec\xb4\xe6\xb2\xbc\xb1\xa8\xc3\xf7\xb7\xfe\xc4\xa9\xb1\xbe\xb0\xe6\xc4\xbf\xb4\xf0\xd2\xe9\xd0\xbb\xce\xca"
     "\xcf\xee\xcc\xe2", 2},
    // big5
    {"·–’•今伺佈北告問器回報天專憶明會服末本案版發答臺記謝議週題體",
     "\xa1\x50\xa1\x56\xa1\xa6\xa1\x45\xa4\xb5\xa6\xf8\xa7\x47\xa5\x5f\xa7\x69\xb0\xdd\xbe\xb9\xa6\x5e\xb3\xf8\xa4\xd1\xb1\x4d\xbe\xd0"
     "\xa9\xfa\xb7\x7c\xaa\x41\xa5\xbd\xa5\xbb\xae\xd7\xaa\xa9\xb5\x6f\xb5\xaa\xbb\x4f\xb0\x4f\xc1\xc2\xc4\xb3\xb6\x67\xc3\x44\xc5\xe9", 2},
    // shift_jis
    {"’あうがとりェクサジストバプメモリロー京今会告問回報日明末東版答議質週",
     "\x81\x66\x82\xa0\x82\xa4\x82\xaa\x82\xc6\x82\xe8\x83\x46\x83\x4e\x83\x54\x83\x57\x83\x58\x83\x67\x83\x6f\x83\x76\x83\x81\x83\x82"
     "\x83\x8a\x83\x8d\x81\x5b\x8b\x9e\x8d\xa1\x89\xef\x8d\x90\x96\xe2\x89\xf1\x95\xf1\x93\xfa\x96\xbe\x96\x96\x93\x8c\x94\xc5\x93\x9a"
     "\x8b\x63\x8e\xbf\x8f\x54", 2},
    // euc-kr
    {"®·øŁ’€감고내녕늘니다답로리말메모문버변보사서세시안오요의일전젝주질출트프하합회",
     "\xa2\xe7\xa1\xa4\xa9\xaa\xa8\xa9\xa1\xaf\xa2\xe6\xb0\xa8\xb0\xed\xb3\xbb\xb3\xe7\xb4\xc3\xb4\xcf\xb4\xd9\xb4\xe4\xb7\xce\xb8\xae"
     "\xb8\xbb\xb8\xde\xb8\xf0\xb9\xae\xb9\xf6\xba\xaf\xba\xb8\xbb\xe7\xbc\xad\xbc\xbc\xbd\xc3\xbe\xc8\xbf\xc0\xbf\xe4\xc0\xc7\xc0\xcf"
     "\xc0\xfc\xc1\xa7\xc1\xd6\xc1\xfa\xc3\xe2\xc6\xae\xc7\xc1\xc7\xcf\xc7\xd5\xc8\xb8", 2},

};

const CharTable& table_of(Charset c) {
  auto i = static_cast<std::size_t>(c) - static_cast<std::size_t>(Charset::Iso8859_2);
  if (c >= Charset::Gbk) --i;  // Gb2312 and Gbk share the GBK table
  return kTables[i];
}

// One code point from UTF-8 at `i` (advanced past it). The generator's own text is valid UTF-8.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  char32_t cp = c;
  std::size_t len = 1;
  if (c >= 0xF0) cp = c & 0x07u, len = 4;
  else if (c >= 0xE0) cp = c & 0x0Fu, len = 3;
  else if (c >= 0xC0) cp = c & 0x1Fu, len = 2;
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  i += len;
  return cp;
}

// The bytes of one character in a legacy charset, or empty when it has none.
std::string_view legacy_bytes(char32_t cp, Charset c) {
  // Built once per charset from its table (a lookup per character of a large corpus).
  static std::array<std::map<char32_t, std::string_view>, std::size(kTables)> maps;
  const CharTable& t = table_of(c);
  auto& map = maps[static_cast<std::size_t>(&t - kTables)];
  if (map.empty()) {
    for (std::size_t i = 0, n = 0; i < t.chars.size(); ++n) map.emplace(next_code_point(t.chars, i), t.bytes.substr(n * t.width, t.width));
  }
  const auto it = map.find(cp);
  return it == map.end() ? std::string_view{} : it->second;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// UTF-7: printable ASCII as itself (but '+', '\' and '~'), "+-" for '+', every other run as '+',
// the base64 of its UTF-16 without padding, and '-'.
std::string to_utf7(std::string_view utf8) {
  std::string out;
  std::vector<std::uint16_t> run;
  const auto flush = [&] {
    if (run.empty()) return;
    out += '+';
    std::uint32_t bits = 0;
    int have = 0;
    for (const std::uint16_t u : run) {
      bits = (bits << 16) | u;
      have += 16;
      while (have >= 6) out += kBase64Alphabet[(bits >> (have -= 6)) & 63];
    }
    if (have > 0) out += kBase64Alphabet[(bits << (6 - have)) & 63];
    out += '-';
    run.clear();
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = next_code_point(utf8, i);
    const bool direct = cp == '\n' || cp == '\t' || (cp >= 0x20 && cp < 0x7F && cp != '+' && cp != '\\' && cp != '~');
    if (direct) {
      flush();
      out += static_cast<char>(cp);
    } else if (cp == '+') {
      flush();
      out += "+-";
    } else if (cp >= 0x10000) {
      run.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      run.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      run.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  flush();
  return out;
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
// anything else (a name in another script, say) becomes '?', as a sending client does.
std::string to_charset(std::string_view utf8, Charset cs) {
  if (cs == Charset::Utf8) return std::string(utf8);
  if (cs == Charset::Utf7) return to_utf7(utf8);
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = next_code_point(utf8, i);
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cs == Charset::Ascii) out += '?';
    else if (is_legacy(cs)) {
      const std::string_view b = legacy_bytes(cp, cs);
      out += b.empty() ? std::string_view("?") : b;
    } else if (cp <= 0xFF) out += static_cast<char>(cp);
    else if (cs == Charset::Cp1252 && cp == 0x20AC) out += '\x80';
    else if (cs == Charset::Cp1252 && cp == 0x2013) out += '\x96';
    else if (cs == Charset::Cp1252 && cp == 0x2019) out += '\x92';
    else out += '?';
  }
  return out;
}

std::string base64(std::string_view in, bool wrap) {
  std::string out;
  out.reserve(in.size() * 4 / 3 + in.size() / 57 + 8);
  std::size_t line = 0;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kBase64Alphabet[v & 63] : '=';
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

// A header text as an RFC 2047 encoded word when it is not ASCII: Q for Latin-1 and
// windows-1252, B for the other charsets, and B in UTF-8 when the charset can't carry it.
std::string header_text(std::string_view utf8, Charset cs) {
  if (is_ascii(utf8)) return std::string(utf8);
  const std::string bytes = to_charset(utf8, cs);
  const bool carried = cs != Charset::Ascii && cs != Charset::Utf8 &&
                       std::count(bytes.begin(), bytes.end(), '?') == std::count(utf8.begin(), utf8.end(), '?');
  if (carried && (cs == Charset::Latin1 || cs == Charset::Cp1252)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = std::string("=?") + charset_name(cs) + "?Q?";
    for (unsigned char c : bytes) {
      if (c == ' ') out += '_';
      else if (c >= 0x80 || c == '=' || c == '?' || c == '_' || c < 0x20) out += {'=', kHex[c >> 4], kHex[c & 15]};
      else out += static_cast<char>(c);
    }
    return out + "?=";
  }
  if (carried) return std::string("=?") + charset_name(cs) + "?B?" + base64(bytes, false) + "?=";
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

// ---------------------------------------------------------------- languages

// The language a conversation is written in: its words, how often they come among the everyday
// English ones, its direction, and the charsets besides UTF-8 its mail is sent in.
enum class Script : std::uint8_t {
  English, CentralEuropean, French, Cyrillic, Greek, Hebrew, Arabic, SimplifiedChinese, TraditionalChinese,
  Japanese, Korean,
};
struct ScriptInfo {
  std::span<const std::string_view> words;  // none for English
  std::uint32_t share;                      // per mille of the words drawn
  bool rtl;
  std::vector<Charset> legacy;
};
const ScriptInfo& script_info(Script s) {
  static const ScriptInfo kInfo[] = {
      {{}, 0, false, {Charset::Latin1, Charset::Cp1252}},
      {kCentralEuropeanWords, 80, false, {Charset::Iso8859_2, Charset::Cp1250}},
      {kFrenchWords, 80, false, {Charset::Iso8859_15, Charset::Cp1252}},
      {kCyrillicWords, 450, false, {Charset::Koi8r, Charset::Iso8859_5, Charset::Cp1251}},
      {kGreekWords, 450, false, {Charset::Iso8859_7, Charset::Cp1253}},
      {kHebrewWords, 500, true, {Charset::Iso8859_8, Charset::Cp1255}},
      {kArabicWords, 500, true, {Charset::Iso8859_6, Charset::Cp1256}},
      {kSimplifiedChineseWords, 450, false, {Charset::Gb2312, Charset::Gbk}},
      {kTraditionalChineseWords, 450, false, {Charset::Big5}},
      {kJapaneseWords, 450, false, {Charset::ShiftJis}},
      {kKoreanWords, 450, false, {Charset::EucKr}},
  };
  return kInfo[static_cast<std::size_t>(s)];
}
constexpr std::uint32_t kScripts = 11;

// ---------------------------------------------------------------- text

struct Writer {
  Rng& rng;
  const std::vector<std::string>& tail;
  Charset cs;
  Script script = Script::English;

  std::string word() {
    // The conversation's language first, then mostly everyday words; a long tail with a skewed
    // (roughly Zipf-like) choice.
    const ScriptInfo& language = script_info(script);
    if (!language.words.empty() && rng.per_mille(language.share)) return std::string(rng.pick(language.words));
    if (rng.per_mille(620)) return std::string(rng.pick(kWords));
    if (rng.per_mille(15)) {
      if (cs == Charset::Utf8 && rng.per_mille(400)) return std::string(rng.pick(kUtf8Words));
      if (script == Script::English && cs == Charset::Cp1252 && rng.per_mille(400)) return std::string(rng.pick(kCp1252Words));
      if (script == Script::English && cs != Charset::Ascii) return std::string(rng.pick(kLatin1Words));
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

// How many ">" deep a line is ("> > x" and ">> x" are both two).
std::size_t quote_depth(std::string_view line, std::size_t* text_start = nullptr) {
  std::size_t depth = 0, i = 0;
  while (i < line.size() && line[i] == '>') {
    ++depth;
    ++i;
    if (i < line.size() && line[i] == ' ') ++i;
  }
  if (text_start) *text_start = i;
  return depth;
}

// Quoted history deeper than this is trimmed from a reply, as long threads do.
constexpr std::size_t kMaxQuoteDepth = 3;

// Each line of `text` quoted once more as mail clients do: "> " before a line of its own, ">"
// before one already quoted; lines already kMaxQuoteDepth deep are left out.
std::string quoted(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (quote_depth(line) >= kMaxQuoteDepth) continue;
    out += line.empty() ? ">\n" : (line[0] == '>' ? ">" : "> ") + line + "\n";
  }
  return out;
}

// The HTML form of a plain text: paragraphs, quoted lines in nested blockquotes; `label` is the
// charset the part is labelled with, `rtl` sets the direction of a right-to-left conversation.
std::string text_to_html(const std::string& text, std::string_view label, bool rtl) {
  std::string out = "<html><head><meta charset=\"" + std::string(label) + "\"></head><body" +
                    (rtl ? " dir=\"rtl\"" : "") + ">\n";
  std::size_t depth = 0;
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
    std::size_t at = 0;
    const std::size_t d = quote_depth(line, &at);
    if (d != depth) flush();
    for (; depth < d; ++depth) out += "<blockquote>\n";
    for (; depth > d; --depth) out += "</blockquote>\n";
    line = line.substr(at);
    if (line.empty()) flush();
    else para += (para.empty() ? "" : " ") + html_escape(line);
  }
  flush();
  for (; depth > 0; --depth) out += "</blockquote>\n";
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
  std::string own_text;  // what its sender wrote: the words a search for its own words sees
  std::string said;      // its text as a reply quotes it: own text and the history it quoted
  std::int64_t date = 0;  // arrival: the file's times and the server's INTERNALDATE
};

// The Date header of a message that arrived at `t`: that time in the sender's zone, or, with
// `odd` per mille, a date years in the future (a sender's clock, spam) or one a parser has to
// survive. Returns none for a message sent without a Date header.
std::optional<std::string> date_header(Rng& rng, std::int64_t t, std::size_t zone, std::uint32_t odd,
                                       CorpusSummary& sum) {
  if (!rng.per_mille(odd)) return rfc5322_date(t, zone);
  ++sum.odd_dates;
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int y;
  unsigned m, d;
  civil_from_days(t / 86'400, y, m, d);
  const auto hh = static_cast<long long>(t / 3600 % 24), mm = static_cast<long long>(t / 60 % 60);
  char buf[96];
  switch (rng.below(10)) {
    case 0: return std::nullopt;
    case 1: return std::string();
    case 2:  // ISO 8601 in place of RFC 5322
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:00Z", y, m, d, hh, mm);
      return std::string(buf);
    case 3:  // fields out of range
      std::snprintf(buf, sizeof buf, "Sun, 32 Foo %d 25:61:99 +9900", y);
      return std::string(buf);
    case 4: return std::string("Thu, 01 Jan 1970 00:00:00 +0000");  // a zero timestamp
    case 5:  // the obsolete two-digit year and a zone name
      std::snprintf(buf, sizeof buf, "%u %s %02d %02lld:%02lld:00 EST", d, kMonths[m - 1], y % 100, hh, mm);
      return std::string(buf);
    default: return rfc5322_date(t + 86'400 + rng.below(5 * 365 * 86'400), zone);
  }
}

std::string received(Rng& rng, std::string_view domain, std::int64_t at) {
  char rid[17];
  std::snprintf(rid, sizeof rid, "%016llx", static_cast<unsigned long long>(rng.next()));
  const std::string d(domain);
  return "Received: from mail." + d + " (mail." + d + " [192.0.2." + std::to_string(1 + rng.below(250)) +
         "])\n\tby mx.velmio-bench.example with ESMTPS id " + rid + "\n\tfor <" + std::string(kMe) + ">; " +
         rfc5322_date(at + 2, 0) + "\n";
}

// The line above quoted history; a long one wraps before "wrote:", as webmail does.
std::string attribution(Rng& rng, const Msg& parent, const Person& who) {
  std::string line = "On " + rfc5322_date(parent.date, who.zone) + ", " + who.name;
  if (rng.per_mille(400)) line += " <" + who.address + ">";
  return line + (line.size() + 7 > 76 ? "\nwrote:\n" : " wrote:\n");
}

std::vector<std::string> paragraphs_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// How a reply carries its parent: not at all, above its own text (top-posted), below the
// quote (bottom-posted), or in turns with the parent's paragraphs (interleaved).
enum class ReplyStyle { Fresh, Top, Bottom, Interleaved };

// The text part of a discussion message: greeting, own paragraphs and history in the reply's
// style, then the sender's regards. Sets m.own_text and m.said.
std::string discussion_text(Rng& rng, Writer& w, Msg& m, const Msg* parent, const std::vector<Person>& people,
                            CorpusSummary& sum) {
  const std::string greeting = parent ? "Hi,\n\n" : "Hello all,\n\n";
  const std::string own = w.paragraphs();
  const std::string regards = "Regards,\n" + people[m.sender].name + "\n";
  m.own_text = greeting + own;
  ReplyStyle style = ReplyStyle::Fresh;
  if (parent) {
    const auto r = rng.below(1000);
    style = r < 350 ? ReplyStyle::Fresh : r < 650 ? ReplyStyle::Top : r < 850 ? ReplyStyle::Bottom : ReplyStyle::Interleaved;
  }
  std::string text;
  switch (style) {
    case ReplyStyle::Fresh: text = m.own_text + regards; break;
    case ReplyStyle::Top:
      text = m.own_text + regards + "\n" + attribution(rng, *parent, people[parent->sender]) + quoted(parent->said);
      break;
    case ReplyStyle::Bottom:
      ++sum.bottom_posted;
      text = attribution(rng, *parent, people[parent->sender]) + quoted(parent->said) + "\n" + m.own_text + regards;
      break;
    case ReplyStyle::Interleaved: {
      ++sum.interleaved;
      // The parent's own paragraphs in turn with ours; what is left of theirs is trimmed.
      const std::vector<std::string> theirs = paragraphs_of(parent->own_text), ours = paragraphs_of(own);
      text = attribution(rng, *parent, people[parent->sender]);
      std::size_t i = 0;
      for (; i < ours.size(); ++i) {
        if (i < theirs.size()) text += quoted(theirs[i]) + "\n";
        text += ours[i] + "\n\n";
      }
      text += regards;
      break;
    }
  }
  m.said = text;
  return text;
}

struct Brand {
  std::string_view name, domain;
};
constexpr auto kBrands = std::to_array<Brand>({{"Weekly Digest", "digest.example.com"},
                                                {"Harbor Outfitters", "harbor-outfitters.example"},
                                                {"Fjord Travel", "fjordtravel.example"},
                                                {"Dev Monthly", "devmonthly.example.org"},
                                                {"City Events", "cityevents.example"},
                                                {"Book Corner", "bookcorner.example.net"}});

std::string hex64(Rng& rng) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng.next()));
  return buf;
}

// A marketing newsletter's two forms: nested layout tables with inline styles, a tracking image
// per reader, and a long list of tracked links; the plain form lists the same links.
struct Newsletter {
  std::string text, html;
};
Newsletter newsletter(Rng& rng, Writer& w, const Brand& brand, std::string_view label, bool rtl) {
  const std::string site = "https://" + std::string(brand.domain);
  const std::string reader = hex64(rng);
  const auto link = [&](std::uint32_t n) {
    return site + "/r/" + hex64(rng) + "?utm_source=newsletter&utm_medium=email&utm_campaign=" + reader.substr(0, 8) +
           "&l=" + std::to_string(n);
  };
  const auto words = [&](std::uint32_t n) {
    std::string s;
    for (std::uint32_t i = 0; i < n; ++i) s += (i ? " " : "") + w.word();
    return s;
  };
  Newsletter n;
  const std::string td = "style=\"padding:12px 24px;font-family:Arial,Helvetica,sans-serif;font-size:15px;"
                         "line-height:22px;color:#333333;\"";
  n.html = "<!DOCTYPE html>\n<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
           std::string(label) + "\">\n<style>a{color:#1a73e8;text-decoration:none}.hide{display:none}</style></head>\n"
           "<body style=\"margin:0;padding:0;background-color:#f4f4f4;\"" + (rtl ? " dir=\"rtl\"" : "") + ">\n"
           "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
           "style=\"background-color:#f4f4f4;\"><tr><td align=\"center\">\n"
           "<table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
           "style=\"background-color:#ffffff;border:1px solid #dddddd;\">\n";
  n.html += "<tr><td " + td + "><h1 style=\"margin:0;font-size:24px;color:#111111;\">" + html_escape(brand.name) +
            "</h1></td></tr>\n";
  const std::string intro = w.paragraphs();
  n.text = std::string(brand.name) + "\n\n" + intro;
  n.html += "<tr><td " + td + "><p style=\"margin:0 0 12px 0;\">" + html_escape(intro) + "</p></td></tr>\n";
  for (std::uint32_t s = 0, sections = 3 + rng.below(5); s < sections; ++s) {
    const std::string title = words(3 + rng.below(4)), body = w.sentence({}) + " " + w.sentence({}), more = link(s);
    n.text += title + "\n" + body + "\nRead more: " + more + "\n\n";
    n.html += "<tr><td " + td + "><h2 style=\"margin:0 0 8px 0;font-size:18px;color:#0b3d91;\">" + html_escape(title) +
              "</h2><p style=\"margin:0 0 8px 0;\">" + html_escape(body) + "</p><a href=\"" + html_escape(more) +
              "\" style=\"display:inline-block;padding:8px 16px;background-color:#0b3d91;color:#ffffff;"
              "border-radius:4px;\">Read more</a></td></tr>\n";
  }
  n.text += "Links:\n";
  n.html += "<tr><td " + td + "><ul style=\"margin:0;padding-left:18px;\">\n";
  for (std::uint32_t i = 0, links = 30 + rng.below(91); i < links; ++i) {
    const std::string title = words(2 + rng.below(4)), to = link(100 + i);
    n.text += "[" + std::to_string(i + 1) + "] " + title + ": " + to + "\n";
    n.html += "<li style=\"margin:0 0 4px 0;\"><a href=\"" + html_escape(to) + "\" style=\"color:#1a73e8;\">" +
              html_escape(title) + "</a></li>\n";
  }
  const std::string unsubscribe = site + "/u/" + reader;
  n.text += "\nUnsubscribe: " + unsubscribe + "\n";
  n.html += "</ul></td></tr>\n<tr><td style=\"padding:16px 24px;font-family:Arial,sans-serif;font-size:11px;"
            "color:#888888;\">You receive this because you signed up at " + std::string(brand.domain) +
            ". <a href=\"" + unsubscribe + "\" style=\"color:#888888;\">Unsubscribe</a></td></tr>\n"
            "</table>\n<img src=\"https://t." + std::string(brand.domain) + "/o/" + reader +
            ".gif\" width=\"1\" height=\"1\" alt=\"\" style=\"display:block;border:0;width:1px;height:1px;\">\n"
            "</td></tr></table>\n</body></html>\n";
  return n;
}

// Spam's languages and charsets, several of them the East Asian and Cyrillic ones spam is sent in.
struct SpamKind {
  Script script;
  Charset cs;
};
constexpr auto kSpamKinds = std::to_array<SpamKind>({
    {Script::SimplifiedChinese, Charset::Gb2312}, {Script::SimplifiedChinese, Charset::Gbk},
    {Script::TraditionalChinese, Charset::Big5},  {Script::Japanese, Charset::ShiftJis},
    {Script::Korean, Charset::EucKr},             {Script::Cyrillic, Charset::Koi8r},
    {Script::Cyrillic, Charset::Cp1251},          {Script::English, Charset::Utf7},
    {Script::SimplifiedChinese, Charset::Utf7},   {Script::Arabic, Charset::Cp1256},
    {Script::English, Charset::Utf8},             {Script::English, Charset::Latin1}});

Transfer transfer_for(Rng& rng, Charset c) {
  if (c == Charset::Ascii || c == Charset::Utf7) return Transfer::SevenBit;
  const auto r = rng.below(4);
  if (c == Charset::Utf8 || is_legacy(c)) return r < 2 ? Transfer::QuotedPrintable : r < 3 ? Transfer::Base64 : Transfer::EightBit;
  return r < 3 ? Transfer::QuotedPrintable : Transfer::EightBit;
}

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

std::string describe(const CorpusSummary& s) {
  char out[512];
  std::snprintf(out, sizeof out,
                "%lld messages in %lld conversations: %lld on mailing lists, %lld newsletters, %lld spam, %lld with "
                "attachments; %lld in other charsets (%lld under unknown labels), %lld right-to-left; %lld odd Date "
                "headers, %lld from years back; %lld bottom-posted and %lld interleaved replies; %.1f MB",
                static_cast<long long>(s.messages), static_cast<long long>(s.conversations),
                static_cast<long long>(s.list_messages), static_cast<long long>(s.newsletters),
                static_cast<long long>(s.spam), static_cast<long long>(s.with_attachments),
                static_cast<long long>(s.legacy_charsets), static_cast<long long>(s.unknown_labels),
                static_cast<long long>(s.rtl_messages), static_cast<long long>(s.odd_dates),
                static_cast<long long>(s.old_messages), static_cast<long long>(s.bottom_posted),
                static_cast<long long>(s.interleaved), static_cast<double>(s.bytes) / 1e6);
  return out;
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
  // Writes one message as the k-th of conversation `thread`, its file named and timed by its
  // arrival; false (with the error set) when the file can't be written.
  const auto store = [&](const std::string& message, std::int64_t arrival, std::int64_t thread, std::int64_t k,
                         bool seen) {
    char name[96];
    std::snprintf(name, sizeof name, "%010lld.T%07lldM%02lld.velmio-bench:2,%s", static_cast<long long>(arrival),
                  static_cast<long long>(thread), static_cast<long long>(k), seen ? "S" : "");
    const fs::path file = maildir / "cur" / name;
    {
      std::ofstream out(file, std::ios::binary);
      out << message;
      if (!out) {
        result.error = "cannot write " + file.string();
        return false;
      }
    }
    // The file's times are the arrival: an IMAP server takes them as INTERNALDATE.
    const timespec times[2] = {{static_cast<time_t>(arrival), 0}, {static_cast<time_t>(arrival), 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    sum.bytes += message.size();
    ++sum.messages;
    if (arrival < oldest) ++sum.old_messages;
    return true;
  };
  const auto message_id = [](Rng& rng, std::int64_t date, std::int64_t thread, std::int64_t k, std::string_view domain) {
    char idbuf[96];
    std::snprintf(idbuf, sizeof idbuf, "%llx.%04x.t%lld.m%lld@", static_cast<unsigned long long>(date), rng.below(65536),
                  static_cast<long long>(thread), static_cast<long long>(k));
    return idbuf + std::string(domain);
  };
  const auto count_charset = [&](Charset cs, std::string_view label, Script script) {
    if (is_legacy(cs) || cs == Charset::Utf7) ++sum.legacy_charsets;
    if (label != charset_name(cs)) ++sum.unknown_labels;
    if (script_info(script).rtl) ++sum.rtl_messages;
  };

  std::int64_t thread = 0;
  while (sum.messages < options.messages) {
    Rng rng{mix(options.seed, static_cast<std::uint64_t>(thread))};
    const auto kind = rng.below(1000);
    std::int64_t date = oldest + static_cast<std::int64_t>(rng.below(static_cast<std::uint32_t>(span)));

    if (kind < 320) {
      // A newsletter or a spam message: one message, never answered.
      const bool spam = kind >= 200;
      Script script = Script::English;
      Charset cs = Charset::Utf8;
      if (spam) {
        const SpamKind& s = rng.pick(kSpamKinds);
        script = s.script;
        cs = s.cs;
      } else {
        const auto r = rng.below(10);
        cs = r < 7 ? Charset::Utf8 : r < 9 ? Charset::Cp1252 : Charset::Iso8859_15;
      }
      std::string label = charset_name(cs);
      if (spam && rng.per_mille(200)) label = rng.pick(kUnknownLabels);
      Writer w{rng, tail, cs, script};
      std::string subject;
      for (std::uint32_t i = 0, n = 3 + rng.below(5); i < n; ++i) subject += (i ? " " : "") + w.word();
      subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
      if (spam && rng.per_mille(300)) subject += "!!!";
      std::string h, domain, from;
      const Brand& brand = rng.pick(kBrands);
      if (spam) {
        domain = rng.pick(tail) + "-" + std::to_string(rng.below(1000)) + ".example";
        from = "\"" + header_text(rng.pick(tail) + " " + w.word(), cs) + "\" <" + rng.pick(tail) + std::to_string(rng.below(100000)) +
               "@" + domain + ">";
      } else {
        domain = brand.domain;
        from = "\"" + std::string(brand.name) + "\" <news@" + domain + ">";
      }
      h += "Return-Path: <bounce-" + hex64(rng).substr(0, 10) + "@" + domain + ">\n";
      h += received(rng, domain, date);
      if (auto d = date_header(rng, date, rng.below(static_cast<std::uint32_t>(kZones.size())), spam ? 300 : 4, sum))
        h += "Date: " + *d + "\n";
      h += "From: " + from + "\n";
      h += spam && rng.per_mille(500) ? "To: undisclosed-recipients:;\n" : "To: <" + std::string(kMe) + ">\n";
      // Some spam sends its subject as raw bytes of its charset, with no encoded word.
      if (spam && cs != Charset::Utf7 && rng.per_mille(250)) h += "Subject: " + to_charset(subject, cs) + "\n";
      else h += "Subject: " + header_text(subject, cs) + "\n";
      h += "Message-ID: <" + message_id(rng, date, thread, 0, domain) + ">\n";
      if (!spam) {
        h += "List-Id: <news." + domain + ">\nList-Unsubscribe: <https://" + domain + "/u/" + hex64(rng) +
             ">, <mailto:unsubscribe@" + domain + ">\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\n"
             "Precedence: bulk\n";
      } else if (rng.per_mille(400)) {
        h += "X-Mailer: Microsoft Outlook Express 6.00.2900.2180\n";
      }
      h += "MIME-Version: 1.0\n";
      const auto leaf = [&](const std::string& type, const std::string& utf8) {
        const Transfer t = transfer_for(rng, cs);
        return "Content-Type: " + type + "; charset=" + label + "\nContent-Transfer-Encoding: " + transfer_name(t) +
               "\n\n" + encode_body(to_charset(utf8, cs), t);
      };
      std::string body;
      if (spam) {
        std::string text = w.paragraphs() + "http://" + domain + "/?id=" + hex64(rng) + "\n";
        if (rng.per_mille(650)) {
          std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + label +
                             "\"></head><body" + (script_info(script).rtl ? " dir=\"rtl\"" : "") +
                             "><center><font size=\"5\" color=\"#ff0000\"><b>" + html_escape(subject) +
                             "</b></font></center>\n<p>" + html_escape(w.paragraphs()) + "</p>\n<a href=\"http://" + domain +
                             "/?id=" + hex64(rng) + "\"><img src=\"http://" + domain + "/img/" + hex64(rng) +
                             ".jpg\" border=\"0\"></a>\n</body></html>\n";
          body = leaf("text/html", html);
        } else {
          body = leaf("text/plain", text);
        }
        ++sum.spam;
      } else {
        char boundary[40];
        std::snprintf(boundary, sizeof boundary, "=_n%016llx", static_cast<unsigned long long>(rng.next()));
        const Newsletter n = newsletter(rng, w, brand, label, false);
        if (rng.per_mille(700)) {
          body = "Content-Type: multipart/alternative; boundary=\"" + std::string(boundary) + "\"\n\n--" + boundary +
                 "\n" + leaf("text/plain", n.text) + "\n--" + boundary + "\n" + leaf("text/html", n.html) + "\n--" +
                 boundary + "--\n";
        } else {
          body = leaf("text/html", n.html);
        }
        ++sum.newsletters;
      }
      count_charset(cs, label, script);
      if (!store(h + body, date, thread, 0, rng.per_mille(spam ? 300 : 600))) return result;
      ++sum.conversations;
      ++thread;
      continue;
    }

    // A discussion: 1 to 40 messages, most conversations short (a product of three draws).
    std::int64_t length = 1 + static_cast<std::int64_t>(rng.below(41) * rng.below(41) * rng.below(41)) / 1600;
    length = std::min<std::int64_t>({length, 40, options.messages - sum.messages});
    // Some come from old archives: started up to 20 years before the rest of the corpus.
    if (rng.per_mille(60)) date = oldest - 86'400 - static_cast<std::int64_t>(rng.below(17 * 365 * 86'400));
    const bool on_list = rng.per_mille(550);
    const std::string_view list = rng.pick(kLists);
    std::vector<std::size_t> cast;
    const std::uint32_t cast_size = 2 + rng.below(5);
    for (std::uint32_t i = 0; i < cast_size; ++i) cast.push_back(rng.below(static_cast<std::uint32_t>(people.size())));
    if (rng.per_mille(250)) cast.push_back(7);  // the busy sender joins one conversation in four
    Script script = Script::English;
    Charset thread_cs = Charset::Utf8;
    {
      const auto r = rng.below(1000);
      if (r >= 700) script = static_cast<Script>(1 + (r - 700) / 30 % (kScripts - 1));
      if (script == Script::English) {
        const auto c = rng.below(10);
        thread_cs = c < 6 ? Charset::Utf8 : c < 8 ? Charset::Latin1 : c < 9 ? Charset::Cp1252 : Charset::Ascii;
      } else if (rng.per_mille(500)) {
        thread_cs = rng.pick(script_info(script).legacy);
      }
    }
    const bool rtl = script_info(script).rtl;
    Writer subject_writer{rng, tail, thread_cs, script};
    std::string subject;
    for (std::uint32_t i = 0, n = 3 + rng.below(4); i < n; ++i) subject += (i ? " " : "") + subject_writer.word();
    if (rng.per_mille(50)) subject += " meeting";
    if (rng.per_mille(20)) subject += " schedule";
    subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
    if (on_list) subject = "[" + std::string(list) + "] " + subject;

    std::vector<Msg> msgs;
    for (std::int64_t k = 0; k < length; ++k) {
      Msg m;
      m.date = std::min(date, options.newest);
      std::size_t pick = cast[rng.below(static_cast<std::uint32_t>(cast.size()))];
      if (!msgs.empty() && pick == msgs.back().sender) pick = cast[(rng.below(static_cast<std::uint32_t>(cast.size())))];
      m.sender = pick;
      const std::string& addr = people[m.sender].address;
      const std::string sender_domain = addr.substr(addr.find('@') + 1);
      m.id = message_id(rng, m.date, thread, k, sender_domain);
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
      // Where the language has several legacy charsets, each sender's client uses its own.
      if (is_legacy(cs)) cs = script_info(script).legacy[m.sender % script_info(script).legacy.size()];
      if (rng.per_mille(5)) cs = Charset::Utf7;
      std::string label = charset_name(cs);
      if (rng.per_mille(4)) label = rng.pick(kUnknownLabels);
      Writer w{rng, tail, cs, script};
      std::string text = discussion_text(rng, w, m, parent, people, sum);
      const Person& from = people[m.sender];
      if (on_list) {
        text += "\n-- \n" + std::string(list) + " mailing list\n" + std::string(list) +
                "@lists.example.net\nhttps://lists.example.net/listinfo/" + std::string(list) + "\n";
      }

      // Headers.
      std::string h;
      h += "Return-Path: <" + from.address + ">\n";
      h += received(rng, sender_domain, m.date);
      if (auto d = date_header(rng, m.date, from.zone, 8, sum)) h += "Date: " + *d + "\n";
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
      const auto leaf = [&](const std::string& type, const std::string& utf8) {
        const Transfer t = transfer_for(rng, cs);
        return "Content-Type: " + type + "; charset=" + label + "\nContent-Transfer-Encoding: " + transfer_name(t) +
               "\n\n" + encode_body(to_charset(utf8, cs), t);
      };
      char boundary[40];
      std::snprintf(boundary, sizeof boundary, "=_b%016llx", static_cast<unsigned long long>(rng.next()));
      const std::string b1 = std::string(boundary) + "a", b2 = std::string(boundary) + "m";
      const auto shape = rng.below(20);
      std::string body;
      if (shape < 8) body = leaf("text/plain", text);
      else if (shape < 18)
        body = "Content-Type: multipart/alternative; boundary=\"" + b1 + "\"\n\n--" + b1 + "\n" + leaf("text/plain", text) +
               "\n--" + b1 + "\n" + leaf("text/html", text_to_html(text, label, rtl)) + "\n--" + b1 + "--\n";
      else body = leaf("text/html", text_to_html(text, label, rtl));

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
      count_charset(cs, label, script);
      // Name: arrival order (the date, then the conversation and position); flags: most read.
      if (!store(h + body, m.date, thread, k, rng.per_mille(850))) return result;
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
