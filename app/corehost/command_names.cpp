// velmio-command-names: writes the names of the engine's command table as a JSON list, one name a
// line, to the file given (or standard output). The front end's type of command names is made
// from this list, so a method that names a command the core does not know fails its type check.
#include <string>

#include "engine/commands.h"
#include "export_text.h"

int main(int argc, char** argv) {
  std::string text = "[\n";
  const auto table = velmio::command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    text += "  \"" + std::string(table[i].name) + "\"";
    text += i + 1 < table.size() ? ",\n" : "\n";
  }
  text += "]\n";
  return velmio::corehost::export_text(argc, argv, text);
}
