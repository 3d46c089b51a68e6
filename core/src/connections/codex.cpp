// The Codex settings file, read and changed line by line so that everything else in it (other
// tables, comments, blank lines, the user's layout) stays exactly as it was. A table starts at its
// header line and runs to the next header that is not one of its own sub-tables.
#include <string>
#include <vector>

#include "base/ascii.h"
#include "connections/connections.h"
#include "connections/connections_internal.h"
#include "connections/json_text.h"

namespace velmio::connections {

namespace {

// The lines of the text split at line feeds; the empty piece after a final line feed is none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A line as it is matched: without its comment, trimmed.
std::string_view matched(std::string_view line) { return ascii::trim(line.substr(0, line.find('#'))); }

bool is_header(std::string_view m) { return m.size() >= 2 && m.front() == '[' && m.back() == ']'; }

// A line without its comment and without white space and quotes: the same key written with
// spaces around its dots or quoted parts reads the same.
std::string bare(std::string_view line) {
  std::string out;
  for (const char c : line.substr(0, line.find('#'))) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '"' && c != '\'') out += c;
  }
  return out;
}

std::string join(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace

std::string toml_string(std::string_view text) { return json_string(text); }

std::string codex_entry(std::string_view command) {
  return "[mcp_servers." + std::string(kEntry) + "]\ncommand = " + toml_string(command) + "\nargs = [\"--mcp\"]\n";
}

std::optional<Block> codex_block(std::string_view text, std::string_view name) {
  const std::vector<std::string_view> lines = lines_of(text);
  const std::string header = "[mcp_servers." + std::string(name) + "]";
  const std::string own_sub_table = "[mcp_servers." + std::string(name) + ".";
  for (std::size_t first = 0; first < lines.size(); ++first) {
    if (matched(lines[first]) != header) continue;
    std::size_t end = first + 1;
    while (end < lines.size()) {
      const std::string_view m = matched(lines[end]);
      if (is_header(m) && !m.starts_with(own_sub_table)) break;
      ++end;
    }
    return Block{first, end};
  }
  return std::nullopt;
}

bool codex_block_is_ours(std::string_view text, const Block& block) {
  const std::vector<std::string_view> lines = lines_of(text);
  for (std::size_t i = block.first; i < block.end && i < lines.size(); ++i) {
    std::string s;
    for (const char c : matched(lines[i])) {
      if (c != ' ' && c != '\t') s += c;
    }
    if (s == "args=[\"--mcp\"]" || s == "args=['--mcp']") return true;
  }
  return false;
}

std::string codex_without(std::string_view text, std::string_view name) {
  const auto block = codex_block(text, name);
  if (!block) return std::string(text);
  std::vector<std::string_view> lines = lines_of(text);
  std::size_t first = block->first;
  if (block->end == lines.size() && first > 0 && ascii::trim(lines[first - 1]).empty()) --first;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(block->end));
  return join(lines);
}

std::string codex_without_entry(std::string_view text) {
  std::string out = codex_without(text, kEntry);
  for (std::string_view older : kOlderEntries) {
    const auto block = codex_block(out, older);
    if (block && codex_block_is_ours(out, *block)) out = codex_without(out, older);
  }
  return out;
}

// Whether the text names our entry in a form other than its own table: a dotted key, a header
// with spaces or quotes, a sub-table alone, a key of the "[mcp_servers]" table, or an inline
// table. Appending our table then would define the entry twice, which makes the file invalid.
bool names_entry_otherwise(std::string_view text) {
  const std::string dotted = "mcp_servers." + std::string(kEntry);
  const std::string header = "[" + dotted;
  bool in_servers_table = false;
  for (std::string_view line : lines_of(text)) {
    const std::string b = bare(line);
    if (is_header(b)) {
      if (b.starts_with(header) && (b[header.size()] == ']' || b[header.size()] == '.')) return true;
      in_servers_table = b == "[mcp_servers]";
      continue;
    }
    if (b.starts_with(dotted)) return true;
    if (b.starts_with("mcp_servers=") && b.find(kEntry) != std::string::npos) return true;
    if (in_servers_table && b.starts_with(kEntry)) return true;
  }
  return false;
}

Link toml_link(std::string_view text, std::string_view command) {
  if (const auto block = codex_block(text, kEntry)) {
    if (!codex_block_is_ours(text, *block)) return Link::Taken;
    const std::string wanted = "command = " + toml_string(command);
    const std::vector<std::string_view> lines = lines_of(text);
    for (std::size_t i = block->first; i < block->end; ++i) {
      if (ascii::trim(lines[i]) == wanted) return Link::Connected;
    }
    return Link::Outdated;
  }
  if (names_entry_otherwise(text)) return Link::Taken;
  for (std::string_view older : kOlderEntries) {
    const auto block = codex_block(text, older);
    if (block && codex_block_is_ours(text, *block)) return Link::Outdated;
  }
  return Link::NotConnected;
}

}  // namespace velmio::connections
