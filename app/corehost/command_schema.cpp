// velmio-command-schema: writes the schema of the records the front end receives, walked from the
// records' own tables (model/read.h), to the file given (or standard output). The front end's
// record types are made from a copy of it, so a field the core renames, drops or retypes fails the
// front end's type check. Exits 1, naming them, when a field's kind cannot be described.
#include <fstream>
#include <iostream>
#include <string>

#include "model/model.h"

int main(int argc, char** argv) {
  const velmio::rd::Schema schema = velmio::model_schema();
  for (const std::string& problem : schema.problems()) std::cerr << "no description: " << problem << "\n";
  if (!schema.problems().empty()) return 1;
  velmio::OrderedJson out = velmio::OrderedJson::object();
  out["records"] = schema.json();
  const std::string text = out.dump(2) + "\n";
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  return file ? 0 : 1;
}
