// Turns the core's record schema (src/generated/schema.json, a copy of the core build's
// command-schema.json) into the TypeScript interfaces of the records the core sends
// (src/generated/records.ts), so code that reads a field the core renamed, dropped or retyped fails
// the type check. Run by command-type.mjs before the type check and the build; on its own:
//   node scripts/record-type.mjs [--check] [--schema FILE] [--out FILE]
// With --check it only reports (exit 1) when the output is not the one the schema makes.
//
// The interfaces describe the written form: a field written as null when absent is `T | null`, a
// field left out while unset is `name?: T`, and a field never written (a secret) is not there.
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const generated = new URL("../src/generated/", import.meta.url);
export const DEFAULT_SCHEMA = fileURLToPath(new URL("schema.json", generated));
export const DEFAULT_OUT = fileURLToPath(new URL("records.ts", generated));

function fail(message) {
  throw new Error(`schema.json: ${message}`);
}

// The TypeScript type of one kind; `names` holds the records the schema describes.
function typeOf(kind, names, where) {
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
      return `${typeOf(kind.of, names, where)} | null`;
    case "array": {
      const of = typeOf(kind.of, names, where);
      return of.includes(" ") ? `(${of})[]` : `${of}[]`;
    }
    case "map":
      return `Record<string, ${typeOf(kind.of, names, where)}>`;
    case "record":
      if (!names.has(kind.name)) fail(`${where}: names the undescribed record ${kind.name}`);
      return kind.name;
    default:
      return fail(`${where}: unknown kind ${JSON.stringify(kind?.kind)}`);
  }
}

const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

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
    text += `\nexport interface ${name} {\n`;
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
    text += "}\n";
  }
  return text;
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
