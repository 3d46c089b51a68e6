// Turns the core's table of command names (src/generated/commands.json, written by the core's
// build) into the TypeScript type the client is checked against, so a method that names a
// command the core does not know fails the type check; and the core's record schema into the
// records' interfaces (record-type.mjs). Run before the type check and the build; with --check it
// only reports (exit 1) when commands.ts or records.ts is not the one its source makes.
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { writeRecordTypes } from "./record-type.mjs";

const dir = new URL("../src/generated/", import.meta.url);
const names = JSON.parse(readFileSync(new URL("commands.json", dir), "utf8"));
if (!Array.isArray(names) || names.some((n) => typeof n !== "string" || !/^[a-z][a-z0-9_]*$/.test(n))) {
  console.error("commands.json: expected a list of snake_case command names");
  process.exit(1);
}
const text =
  "// Written by scripts/command-type.mjs from commands.json; do not edit.\n" +
  "export const COMMAND_NAMES = [\n" +
  names.map((n) => `  "${n}",\n`).join("") +
  "] as const;\n\n" +
  "/** A command name the core's command table holds. */\n" +
  "export type CommandName = (typeof COMMAND_NAMES)[number];\n";
const out = fileURLToPath(new URL("commands.ts", dir));
let old = "";
try {
  old = readFileSync(out, "utf8");
} catch {
  // first run
}
if (process.argv.includes("--check")) {
  if (old !== text) {
    console.error("src/generated/commands.ts is out of date: run `npm run commands` in ui/");
    process.exit(1);
  }
  if (!writeRecordTypes({ check: true })) {
    console.error("src/generated/records.ts is out of date: run `npm run commands` in ui/");
    process.exit(1);
  }
} else {
  if (old !== text) writeFileSync(out, text);
  writeRecordTypes();
}
