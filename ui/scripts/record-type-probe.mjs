// Shows that the record types guard the code that uses them: makes the types from the schema as
// it is and from a copy where one field changes kind, and type-checks a small probe that reads
// that field against each (a record read directly, and a record a command answers). The first must pass and the second fail on the probe's line; run by
// CTest (ui_record_type_probe). Only the probe and the generated file are checked, so it is quick.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { DEFAULT_SCHEMA, recordTypes } from "./record-type.mjs";

const tsc = fileURLToPath(new URL("../node_modules/typescript/bin/tsc", import.meta.url));
// Each case: a probe that reads one field, where that field is in the schema, and the line of the
// probe that must fail once the field's kind changes from integer to string.
const cases = [
  {
    name: "a record read directly",
    record: "Folder",
    field: "unread",
    probe: [
      'import type { Folder } from "./records";',
      "export function unreadBadge(folder: Folder): number {",
      "  return folder.unread + 1;",
      "}",
    ],
  },
  {
    name: "a command's answer",
    record: "SyncStats",
    field: "new_messages",
    probe: [
      'import type { Answer } from "./records";',
      'export function newCount(stats: Answer<"sync_account">): number {',
      "  return stats.new_messages + 1;",
      "}",
    ],
  },
];

// Type-checks the probe against the types `schema` makes; the compiler's output, or "" when clean.
function check(schema, probe) {
  const dir = mkdtempSync(join(tmpdir(), "velmio-records-"));
  try {
    writeFileSync(join(dir, "records.ts"), recordTypes(schema));
    writeFileSync(join(dir, "probe.ts"), probe.join("\n") + "\n");
    execFileSync(
      process.execPath,
      [tsc, "--noEmit", "--strict", "--target", "es2022", "--module", "esnext", "--moduleResolution", "bundler",
        join(dir, "probe.ts"), join(dir, "records.ts")],
      { encoding: "utf8", stdio: "pipe" },
    );
    return "";
  } catch (e) {
    if (typeof e.stdout !== "string") throw e;
    return e.stdout + e.stderr;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

for (const c of cases) {
  const schema = JSON.parse(readFileSync(DEFAULT_SCHEMA, "utf8"));
  const field = schema.records?.[c.record]?.fields?.[c.field];
  if (field?.kind !== "integer") {
    console.error(`probe (${c.name}): the schema has no integer ${c.record}.${c.field} to change`);
    process.exit(1);
  }
  const clean = check(schema, c.probe);
  if (clean !== "") {
    console.error(`probe (${c.name}): the unchanged schema must type-check, but:\n${clean}`);
    process.exit(1);
  }
  field.kind = "string";
  const changed = check(schema, c.probe);
  if (!/probe\.ts\(3,\d+\): error TS2322/.test(changed)) {
    console.error(`probe (${c.name}): ${c.record}.${c.field} as a string must fail the probe's return, but got:\n${changed || "no error"}`);
    process.exit(1);
  }
}
console.log("probe: a changed field kind fails the type check of the code that uses it, and of a command's answer");
