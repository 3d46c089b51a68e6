// File names the app writes for the user: an attachment's or a subject's text made safe to use
// as one file name in a folder, and cut to what a file system accepts.
//
// Names come from mail (an attachment's declared name, a subject), so they are outside input:
// nothing here lets such a name climb out of its folder, hide its real extension behind
// direction marks, or carry control characters into a file manager. All functions are pure and
// may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmio::files {

// The longest cleaned name, in characters.
inline constexpr std::size_t kMaxFileNameChars = 200;

// Cleans a file name: keeps the part after the last slash or backslash; drops control
// characters (C0, DEL, C1), colons, zero-width characters, bidirectional controls and the byte
// order mark; trims white space at both ends and full stops at the start; keeps at most
// kMaxFileNameChars characters (a longer name loses characters before its extension, which
// stays). Nothing left gives "attachment". Ill-formed UTF-8 reads as U+FFFD.
std::string safe_file_name(std::string_view name);

// The name cut at a character boundary to at most `max_bytes` bytes, keeping its extension (the
// text from the last full stop, one at the start not counting) when the extension leaves room
// for a character of the stem; a name without one, or with one that long, is cut at its end.
// A name that fits comes back unchanged.
std::string fit_file_name(std::string_view name, std::size_t max_bytes);

// Where a name's extension starts: the index of its last full stop, or the name's size when it
// has none (a full stop at the start marks a hidden name, not an extension).
std::size_t extension_start(std::string_view name);

}  // namespace velmio::files
