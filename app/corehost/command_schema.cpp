// velmio-command-schema: writes the schema of what the front end sends and receives to the file
// given (or standard output): the records, walked from their own tables (model/read.h), and for
// each built command of the engine's table its argument record and the kind of its answer, made
// from the handler's types (engine/row.h). The front end's record, argument and answer types are
// made from a copy of it, so a field the core renames, drops or retypes fails the front end's type
// check. Exits 1, naming them, when a field's kind cannot be described.
#include <iostream>
#include <string>

#include "engine/commands.h"
#include "export_text.h"
#include "model/model.h"

int main(int argc, char** argv) {
  velmio::rd::Schema schema = velmio::model_schema();
  velmio::OrderedJson commands = velmio::OrderedJson::object();
  for (const velmio::CommandRow& row : velmio::command_table()) {
    if (row.describe != nullptr) commands[std::string(row.name)] = row.describe(schema);
  }
  for (const std::string& problem : schema.problems()) std::cerr << "no description: " << problem << "\n";
  if (!schema.problems().empty()) return 1;
  velmio::OrderedJson out = velmio::OrderedJson::object();
  out["records"] = schema.json();
  out["commands"] = std::move(commands);
  const std::string text = out.dump(2) + "\n";
  return velmio::corehost::export_text(argc, argv, text);
}
