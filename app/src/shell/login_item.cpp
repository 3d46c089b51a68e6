#include "shell/login_item.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iterator>
#include <system_error>

#include "host/folders.h"
#include "updates/install.h"

namespace velmio::shell::login_item {

namespace {

// The characters the Desktop Entry rules reserve inside an Exec argument: an argument holding any
// of them is quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

Checked<std::string> exec_line(std::string_view program) {
  if (!g_utf8_validate(program.data(), static_cast<gssize>(program.size()), nullptr))
    return refusal("the program's path is not valid UTF-8");
  for (const char c : program) {
    // The session would read a control character as the end of the line or of the argument.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return refusal("the program's path holds a control character");
  }
  const bool quoted = program.find_first_of(kReserved) != std::string_view::npos;
  std::string arg;
  if (quoted) arg += '"';
  for (const char c : program) {
    if (c == '%') {
      arg += "%%";  // a field code otherwise
      continue;
    }
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
  }
  if (quoted) arg += '"';
  // The key file's own escaping comes last: each backslash doubled.
  std::string value;
  for (const char c : arg) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value + " --background";
}

Checked<void> set(const std::filesystem::path& folder, std::string_view label, std::string_view program, bool on) {
  const std::filesystem::path file = folder / (std::string(label) + ".desktop");
  std::error_code ec;
  if (!on) {
    if (!std::filesystem::remove(file, ec) && ec) return refusal("can't remove " + file.string() + ": " + ec.message());
    return {};
  }
  auto exec = exec_line(program);
  if (!exec) return refusal(exec.error());
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Velmio\nExec=" + *exec +
                            "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // Every start refreshes the entry: one that already says this leaves the disk alone.
  {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream present;
    if (in) present << in.rdbuf();
    if (in && present.str() == entry) return {};
  }
  std::filesystem::create_directories(folder, ec);
  if (ec) return refusal("can't create " + folder.string() + ": " + ec.message());
  // Written beside the entry and renamed over it: the session never reads half an entry.
  std::string hidden = ".";  // built in steps: GCC 12 at -O3 warns falsely on `"." + std::string(...)`
  hidden += label;
  hidden += ".desktop.new";
  const std::filesystem::path temporary = folder / hidden;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << entry;
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      return refusal("can't write " + temporary.string());
    }
  }
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return refusal("can't write " + file.string() + ": " + ec.message());
  }
  return {};
}

void set_open_at_login(bool on) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(g_get_user_config_dir()) / "autostart";
  if (auto done = set(folder, host::kAppId, updates::lasting_program(program).string(), on); !done)
    std::fprintf(stderr, "login item failed: %s\n", done.error().c_str());
}

}  // namespace velmio::shell::login_item
