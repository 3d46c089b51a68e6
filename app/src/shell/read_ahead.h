// Reading the program's libraries ahead on a cold start. The dynamic loader maps WebKitGTK, its
// script engine and ICU (about 150 MB) without reading them; the pages are then read from disk
// one fault at a time as GTK starts, the web process starts (it maps the same files) and the first
// page draws. Faults read in small pieces at a fraction of the disk's speed: a cold start read
// WebKitGTK's library at about 45 MB/s over two seconds. Asked for in one pass on a thread of its
// own at the start, the same files come in large reads beside the rest of the start, and the
// faults then find them in memory. On a warm start the pages are already there and the pass ends
// at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::shell {

// The files mapped in a process, from the text of its /proc/PID/maps: each path once, in the
// order first seen; anonymous, special ("[heap]", "[vdso]") and deleted mappings are left out.
std::vector<std::string> mapped_files(std::string_view maps);

// The files to read ahead, largest first: those of `mapped` (with their sizes) of at least
// `min_bytes`, and the web and network process programs found beside WebKitGTK's library
// ("<its folder>/webkit2gtk-4.1/WebKitWebProcess", "WebKitNetworkProcess"), whatever their size,
// when they exist (`size_of` answers -1 for a missing file).
std::vector<std::string> read_ahead_list(const std::vector<std::string>& mapped, std::int64_t min_bytes,
                                         std::int64_t (*size_of)(const std::string& path));

// Starts the pass on a detached thread: this process's mapped files of kReadAheadMinBytes or more
// (WebKitGTK's library, its script engine, ICU's data, GTK and the program: the smaller files, among
// them codecs and voices the app never calls, are read on their faults as before) and the web and
// network process programs, each read through once. Failures are ignored.
inline constexpr std::int64_t kReadAheadMinBytes = std::int64_t{8} << 20;
void read_ahead_in_background();

}  // namespace velmio::shell
