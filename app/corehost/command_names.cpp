// velmio-command-names: writes the names of the engine's command table as a JSON list, one name a
// line, to the file given (or standard output). The front end's type of command names is made
// from this list, so a method that names a command the core does not know fails its type check.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "engine/commands.h"

int main(int argc, char** argv) {
  std::string text = "[\n";
  const auto table = velmio::command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    text += "  \"" + std::string(table[i].name) + "\"";
    text += i + 1 < table.size() ? ",\n" : "\n";
  }
  text += "]\n";
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  return file ? 0 : 1;
}
