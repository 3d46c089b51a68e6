// The known AI apps, their link state, and connecting and disconnecting them. Each operation
// reads the file once and decides from what it read, so nothing written between a check and the
// write can be overwritten unseen.
#include "connections/connections.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "connections/connections_internal.h"
#include "connections/json_text.h"

namespace velmio::connections {

namespace {

namespace fs = std::filesystem;

// On Linux, the settings files sit where each app keeps them on this system (the Claude and VS
// Code desktop apps under ~/.config); "installed" means a desktop entry of a known name.
const std::vector<AiApp> kApps = {
    {"claude", "Claude", ".config/Claude/claude_desktop_config.json", "", ".config/Claude",
     "Quit Claude and open it again to finish.", Format::McpServers},
    {"claude-code", "Claude Code", ".claude.json", "", ".claude", "Start a new Claude Code chat to use it.",
     Format::McpServersTyped},
    {"codex", "Codex", ".codex/config.toml", "", ".codex", "Start a new Codex chat to use it.", Format::Toml},
    {"cursor", "Cursor", ".cursor/mcp.json", "cursor.desktop", ".cursor", "Restart Cursor to finish.",
     Format::McpServers},
    {"vscode", "VS Code", ".config/Code/User/mcp.json", "code.desktop", ".config/Code/User",
     "Restart VS Code, then choose Trust when it asks.", Format::ServersTyped},
    {"windsurf", "Windsurf", ".codeium/windsurf/mcp_config.json", "windsurf.desktop", ".codeium/windsurf",
     "Restart Windsurf to finish.", Format::McpServers},
};

// Toml would also get "mcpServers" here, so that format has to be dealt with before this is asked:
// read_app, connect and disconnect each branch on Toml first.
std::string_view servers_key(Format format) { return format == Format::ServersTyped ? "servers" : "mcpServers"; }
// Decides whether entry() adds the "type" member. This is a separate question from servers_key:
// the two typed formats keep their entries under different keys, so a new JSON format has to be
// placed in both functions.
bool typed(Format format) { return format == Format::McpServersTyped || format == Format::ServersTyped; }

CoreError unreadable(const AiApp& app) {
  return CoreError::invalid("We couldn't safely read " + std::string(app.name) +
                            "'s settings, so we left them alone. Use Copy setup instead.");
}

CoreError taken(const AiApp& app) {
  return CoreError::invalid(std::string(app.name) + ", already has a different connection called \"" +
                            std::string(kEntry) + "\", so we left it alone.");
}

// Our entry: {"args": ["--mcp"], "command": command}, and "type": "stdio" for the typed formats.
JsonValue entry(Format format, std::string_view command) {
  JsonValue e = JsonValue::object();
  e.set("args", JsonValue::array({JsonValue::string("--mcp")}));
  e.set("command", JsonValue::string(std::string(command)));
  if (typed(format)) e.set("type", JsonValue::string("stdio"));
  return e;
}

// Ownership is judged by the arguments alone: an array of exactly one string, "--mcp". The command
// is not looked at, so an entry that names another place of the executable still counts as ours
// and can be updated, while ["--mcp", "-v"] or a bare string "--mcp" does not.
bool is_ours(const JsonValue& e) {
  if (!e.is_object()) return false;
  const JsonValue* args = e.find("args");
  return args != nullptr && args->kind == JsonValue::Kind::Array && args->items.size() == 1 &&
         args->items[0] == JsonValue::string("--mcp");
}

// The settings document: a missing file, or one of only white space, is an empty object; any
// other text must be one JSON object by the strict rules.
Result<JsonValue> read_document(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return fail(text.error());
  // The Result was tested above and the optional is tested first here, so **text is reached with a
  // string in hand; another order would dereference nothing.
  if (!*text || (*text)->find_first_not_of(" \t\r\n") == std::string::npos) return JsonValue::object();
  auto parsed = parse_json(**text);
  if (const auto* error = std::get_if<JsonError>(&parsed)) return fail(CoreError::invalid(error->reason));
  JsonValue doc = std::move(std::get<JsonValue>(parsed));
  if (!doc.is_object()) return fail(CoreError::invalid("The settings are not a JSON object."));
  return doc;
}

// The current name is looked at before the older ones, so another program's "velmio" reads Taken
// even when an older entry of ours sits beside it. A servers member that is not an object reads
// Unreadable, which keeps connect from replacing it.
Link json_link(const JsonValue& doc, Format format, std::string_view command) {
  const JsonValue* servers = doc.find(servers_key(format));
  if (servers == nullptr) return Link::NotConnected;
  if (!servers->is_object()) return Link::Unreadable;
  if (const JsonValue* mine = servers->find(kEntry)) {
    if (!is_ours(*mine)) return Link::Taken;
    const JsonValue* said = mine->find("command");
    // An entry of ours with no command, or one that is not this exact string, is Outdated, and
    // connect then rewrites it.
    return said != nullptr && *said == JsonValue::string(std::string(command)) ? Link::Connected : Link::Outdated;
  }
  for (std::string_view older : kOlderEntries) {
    const JsonValue* e = servers->find(older);
    if (e != nullptr && is_ours(*e)) return Link::Outdated;
  }
  return Link::NotConnected;
}

// The file read once, with its link: the document or text that the link was worked out from.
struct Read {
  // Starts as Unreadable so that read_app can return early after a failed read or parse with the
  // right state already set.
  Link link = Link::Unreadable;
  JsonValue doc;
  std::string text;
  fs::path path;  // where it was read
};

// Fills `text` for Toml and `doc` for the JSON formats, so code that changes the result must
// branch on the same format. The reason for a failure is dropped here; connect and disconnect
// report it in the words of unreadable().
Read read_app(const AiApp& app, const fs::path& path, std::string_view command) {
  Read r;
  r.path = path;
  if (app.format == Format::Toml) {
    auto text = read_text(path);
    if (!text) return r;
    // A missing file becomes empty text, which toml_link reads as NotConnected, so connect can go
    // on to create the file.
    r.text = text->value_or("");
    r.link = toml_link(r.text, command);
    return r;
  }
  auto doc = read_document(path);
  if (!doc) return r;
  r.doc = std::move(*doc);
  r.link = json_link(r.doc, app.format, command);
  return r;
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  // The error_code overload doesn't throw on a file system error, such as a folder that may not be
  // searched; the path then counts as absent.
  return fs::exists(p, ec);
}

bool directory_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool present(const AiApp& app, const Places& places) {
  if (exists_at(places.home / app.file) || directory_at(places.home / app.folder)) return true;
  // Without this test, dir / "" would name the applications folder itself, and an app with no
  // desktop entry would seem installed wherever that folder exists.
  if (app.desktop_entry.empty()) return false;
  for (const fs::path& dir : places.application_dirs) {
    if (exists_at(dir / app.desktop_entry)) return true;
  }
  return false;
}

// The app named by `id` and its file, read to be changed.
Result<std::pair<const AiApp*, Read>> read_to_change(const Places& places, std::string_view id,
                                                     std::string_view command) {
  auto app = find(id);
  if (!app) return fail(app.error());
  return std::pair{*app, read_app(**app, places.home / (*app)->file, command)};
}

// The document without our entries, older names only when they carry our arguments.
void drop_ours(JsonValue& servers, bool current_too) {
  // connect passes false because it has just written the entry under this name. disconnect passes
  // true, having already turned away another program's entry as Taken.
  if (current_too) servers.erase(kEntry);
  for (std::string_view older : kOlderEntries) {
    const JsonValue* e = servers.find(older);
    if (e != nullptr && is_ours(*e)) servers.erase(older);
  }
}

}  // namespace

std::vector<fs::path> application_dirs(const fs::path& home, const char* data_home, const char* data_dirs) {
  std::vector<fs::path> out;
  // An empty value is not absolute, so it falls back to the home folder just as null does.
  if (data_home != nullptr && fs::path(data_home).is_absolute()) {
    out.push_back(fs::path(data_home) / "applications");
  } else if (!home.empty()) {
    out.push_back(home / ".local/share/applications");
  }
  const std::string_view dirs = data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  std::size_t at = 0;
  // The bound includes size() because `at` steps one past each separator. For "/a::b" the pieces
  // are "/a", "" and "b", after which `at` is 6 and the loop ends; the empty and the relative
  // piece fail is_absolute, leaving "/a/applications" alone.
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path dir(dirs.substr(at, end - at));
    if (dir.is_absolute()) out.push_back(dir / "applications");
    at = end + 1;
  }
  return out;
}

std::string_view link_word(Link link) {
  switch (link) {
    case Link::Connected:
      return "connected";
    case Link::NotConnected:
      return "not_connected";
    case Link::Outdated:
      return "outdated";
    case Link::Taken:
      return "taken";
    case Link::Unreadable:
      return "unreadable";
  }
  // Reached for a value outside the enumerators. With no default case above, compilers can warn
  // when a new Link has no word.
  return "unreadable";
}

const std::vector<AiApp>& apps() { return kApps; }

Result<const AiApp*> find(std::string_view id) {
  for (const AiApp& app : kApps) {
    // Points into the constant table, so the pointer stays good while the program runs and the
    // caller must not free it.
    if (app.id == id) return &app;
  }
  return fail(CoreError::invalid("Unknown AI app."));
}

Link link_of(const AiApp& app, const fs::path& path, std::string_view command) {
  return read_app(app, path, command).link;
}

std::vector<AppLink> list(const Places& places, std::string_view command) {
  std::vector<AppLink> out;
  if (places.home.empty()) return out;
  for (const AiApp& app : kApps) {
    // This comes before the file is read. An app that is present but has no settings file yet
    // still gets a row, as not connected.
    if (!present(app, places)) continue;
    const Link link = link_of(app, places.home / app.file, command);
    out.push_back(AppLink{std::string(app.id), std::string(app.name), std::string(link_word(link)),
                          std::string(app.hint)});
  }
  return out;
}

std::string setup_text(std::string_view command) {
  JsonValue servers = JsonValue::object();
  servers.set(kEntry, entry(Format::McpServers, command));
  JsonValue doc = JsonValue::object();
  doc.set("mcpServers", std::move(servers));
  return pretty(doc);
}

Result<void> connect(const Places& places, std::string_view id, std::string_view command) {
  auto read = read_to_change(places, id, command);
  if (!read) return fail(read.error());
  const AiApp& a = *read->first;
  Read& r = read->second;
  switch (r.link) {
    case Link::Connected:
      // Returning before any write means that connecting twice leaves the file, its layout and its
      // backup untouched.
      return {};
    case Link::Taken:
      return fail(taken(a));
    case Link::Unreadable:
      return fail(unreadable(a));
    case Link::NotConnected:
    case Link::Outdated:
      break;
  }
  if (a.format == Format::Toml) {
    // Our table is taken out and added again at the end, so an outdated one is not defined twice.
    // Text that had no table of ours comes back unchanged and may lack a final line feed: "a = 1"
    // first gets one, then a blank line, then the table.
    std::string text = codex_without_entry(r.text);
    if (!text.empty()) {
      if (text.back() != '\n') text += '\n';
      text += '\n';
    }
    text += codex_entry(command);
    return write_safely(r.path, text);
  }
  const std::string_view key = servers_key(a.format);
  if (r.doc.find(key) == nullptr) r.doc.set(key, JsonValue::object());
  // Taken after the set above, since adding a member to the document can move its members in
  // memory. The second find can't give null, as the member now exists.
  JsonValue& servers = *r.doc.find(key);
  // An outdated entry is replaced whole, not merged member by member.
  servers.set(kEntry, entry(a.format, command));
  drop_ours(servers, false);
  return write_safely(r.path, pretty(r.doc));
}

Result<void> disconnect(const Places& places, std::string_view id, std::string_view command) {
  auto read = read_to_change(places, id, command);
  if (!read) return fail(read.error());
  const AiApp& a = *read->first;
  Read& r = read->second;
  switch (r.link) {
    case Link::NotConnected:
    case Link::Taken:
      return {};
    case Link::Unreadable:
      return fail(unreadable(a));
    case Link::Connected:
    case Link::Outdated:
      break;
  }
  // When our table was all the file held, this writes an empty file rather than removing it.
  if (a.format == Format::Toml) return write_safely(r.path, codex_without_entry(r.text));
  // The find can't give null: json_link answers Connected or Outdated just when the servers object
  // is there.
  drop_ours(*r.doc.find(servers_key(a.format)), true);
  return write_safely(r.path, pretty(r.doc));
}

}  // namespace velmio::connections
