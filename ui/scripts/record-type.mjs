// Turns the core's record schema (src/generated/schema.json, a copy of the core build's
// command-schema.json) into the TypeScript interfaces of the records the core sends
// (src/generated/records.ts), so code that reads a field the core renamed, dropped or retyped fails
// the type check. Run by command-type.mjs before the type check and the build; on its own:
//   node scripts/record-type.mjs [--check] [--schema FILE] [--out FILE]
// With --check it only reports (exit 1) when the output is not the one the schema makes.
//
// The types (aliases, not interfaces, so a record fits where a screen takes any object of JSON
// fields) describe the written form: a field written as null when absent is `T | null`, a
// field left out while unset is `name?: T`, and a field never written (a secret) is not there.
// Records that commands read also get their argument form, `<Name>Input`, and every built command
// its `Args<K>` and `Answer<K>`, from the schema's "commands".
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const generated = new URL("../src/generated/", import.meta.url);
export const DEFAULT_SCHEMA = fileURLToPath(new URL("schema.json", generated));
export const DEFAULT_OUT = fileURLToPath(new URL("records.ts", generated));

function fail(message) {
  throw new Error(`schema.json: ${message}`);
}

// The TypeScript type of one kind; `names` holds the records the schema describes, and a record
// is named with `suffix` (its argument form, "Input", or its written form, "").
function typeOf(kind, names, where, suffix = "") {
  switch (kind?.kind) {
    case "string":
      return "string";
    case "integer":
    case "number":
      return "number";
    case "boolean":
      return "boolean";
    case "any":
      return "unknown";
    case "enum":
      if (!Array.isArray(kind.words) || kind.words.length === 0) fail(`${where}: an enum without words`);
      return kind.words.map((w) => JSON.stringify(w)).join(" | ");
    case "optional":
      return `${typeOf(kind.of, names, where, suffix)} | null`;
    case "array": {
      const of = typeOf(kind.of, names, where, suffix);
      return of.includes(" ") ? `(${of})[]` : `${of}[]`;
    }
    case "map":
      return `Record<string, ${typeOf(kind.of, names, where, suffix)}>`;
    case "record":
      if (!names.has(kind.name)) fail(`${where}: names the undescribed record ${kind.name}`);
      return kind.name + suffix;
    default:
      return fail(`${where}: unknown kind ${JSON.stringify(kind?.kind)}`);
  }
}

const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

// The records an argument record reaches, itself included, so each gets its argument form.
function argumentRecords(records, commands) {
  const found = new Set();
  const visit = (kind) => {
    if (kind?.kind === "record") {
      if (found.has(kind.name) || !(kind.name in records)) return;
      found.add(kind.name);
      for (const field of Object.values(records[kind.name].fields ?? {})) visit(field);
    } else if (kind?.of) {
      visit(kind.of);
    }
  };
  for (const command of Object.values(commands)) {
    if (command.args !== null) visit({ kind: "record", name: command.args });
  }
  return found;
}

// The argument form of a record: what a command reads. A required field must be given; an optional
// one may be left out or null; a defaulted one may be left out.
function inputType(name, fields, names) {
  let text = `\nexport type ${name}Input = {\n`;
  for (const [key, field] of Object.entries(fields)) {
    const where = `${name}.${key}`;
    const prop = IDENTIFIER.test(key) ? key : JSON.stringify(key);
    const bare = field.kind === "optional" ? field.of : field;
    switch (field.presence) {
      case "required":
        text += `  ${prop}: ${typeOf(field, names, where, "Input")};\n`;
        break;
      case "optional":
      case "optional_defaulted":
        text += `  ${prop}?: ${typeOf(bare, names, where, "Input")} | null;\n`;
        break;
      case "defaulted":
        text += `  ${prop}?: ${typeOf(field, names, where, "Input")};\n`;
        break;
      default:
        fail(`${where}: unknown "presence" ${JSON.stringify(field.presence)}`);
    }
  }
  return text + "};\n";
}

// The argument and answer of every built command, and `Args<K>` / `Answer<K>` over them: a command
// the core has not built takes any record and answers anything, and so does an answer the core
// describes as "any" (an object a handler makes by hand).
function commandTypes(records, commands, names) {
  let args = "\n/** What each built command reads. */\nexport interface CommandArgs {\n";
  let answers = "\n/** What each built command answers. */\nexport interface CommandAnswers {\n";
  for (const [command, described] of Object.entries(commands)) {
    if (!/^[a-z][a-z0-9_]*$/.test(command)) fail(`bad command name ${JSON.stringify(command)}`);
    if (described.args === null) {
      args += `  ${command}: Record<string, never>;\n`;
    } else {
      if (!names.has(described.args)) fail(`${command}: names the undescribed record ${described.args}`);
      args += `  ${command}: ${described.args}Input;\n`;
    }
    const answer = described.answer?.kind === "any" ? "any" : typeOf(described.answer, names, command);
    answers += `  ${command}: ${answer};\n`;
  }
  return (
    args +
    "}\n" +
    answers +
    "}\n\n" +
    "/** The argument record of command `K`. */\n" +
    "export type Args<K extends string> = K extends keyof CommandArgs ? CommandArgs[K] : Record<string, unknown>;\n" +
    "/** The answer of command `K`. */\n" +
    "export type Answer<K extends string> = K extends keyof CommandAnswers ? CommandAnswers[K] : any;\n"
  );
}

// The text of records.ts for a parsed schema.
export function recordTypes(schema) {
  const records = schema?.records;
  if (records === null || typeof records !== "object") fail('expected {"records": {...}}');
  const names = new Set(Object.keys(records));
  let text = "// Written by scripts/record-type.mjs from schema.json; do not edit.\n";
  for (const name of names) {
    if (!IDENTIFIER.test(name)) fail(`bad record name ${JSON.stringify(name)}`);
    const fields = records[name]?.fields;
    if (fields === null || typeof fields !== "object") fail(`${name}: no fields`);
    text += `\nexport type ${name} = {\n`;
    for (const [key, field] of Object.entries(fields)) {
      const where = `${name}.${key}`;
      const prop = IDENTIFIER.test(key) ? key : JSON.stringify(key);
      if (field.written === "never") continue;
      if (field.written === "when_set") {
        // Left out while unset, so never null when there.
        const kind = field.kind === "optional" ? field.of : field;
        text += `  ${prop}?: ${typeOf(kind, names, where)};\n`;
      } else if (field.written === "always") {
        text += `  ${prop}: ${typeOf(field, names, where)};\n`;
      } else {
        fail(`${where}: unknown "written" ${JSON.stringify(field.written)}`);
      }
    }
    text += "};\n";
  }
  const commands = schema.commands ?? {};
  if (commands === null || typeof commands !== "object") fail('expected {"commands": {...}}');
  for (const name of argumentRecords(records, commands)) text += inputType(name, records[name].fields, names);
  return text + commandTypes(records, commands, names);
}

// Writes (or with check, compares) the types a schema file makes; true when the output is current.
export function writeRecordTypes({ schemaPath = DEFAULT_SCHEMA, outPath = DEFAULT_OUT, check = false } = {}) {
  const text = recordTypes(JSON.parse(readFileSync(schemaPath, "utf8")));
  let old = "";
  try {
    old = readFileSync(outPath, "utf8");
  } catch {
    // first run
  }
  if (old === text) return true;
  if (check) return false;
  writeFileSync(outPath, text);
  return true;
}

function argValue(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  try {
    const check = process.argv.includes("--check");
    const ok = writeRecordTypes({
      schemaPath: argValue("--schema") ?? DEFAULT_SCHEMA,
      outPath: argValue("--out") ?? DEFAULT_OUT,
      check,
    });
    if (!ok) {
      console.error("src/generated/records.ts is out of date: run `npm run commands` in ui/");
      process.exit(1);
    }
  } catch (e) {
    console.error(e.message);
    process.exit(1);
  }
}
