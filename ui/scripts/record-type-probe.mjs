// Shows that the record types guard the code that uses them: makes the types from the schema as
// it is and from a copy where one field changes kind, and type-checks a small probe that reads
// that field against each. The first must pass and the second fail on the probe's line; run by
// CTest (ui_record_type_probe). Only the probe and the generated file are checked, so it is quick.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { DEFAULT_SCHEMA, recordTypes } from "./record-type.mjs";

const tsc = fileURLToPath(new URL("../node_modules/typescript/bin/tsc", import.meta.url));
const probe = [
  'import type { Folder } from "./records";',
  "export function unreadBadge(folder: Folder): number {",
  "  return folder.unread + 1;",
  "}",
  "",
].join("\n");

// Type-checks the probe against the types `schema` makes; the compiler's output, or "" when clean.
function check(schema) {
  const dir = mkdtempSync(join(tmpdir(), "velmio-records-"));
  try {
    writeFileSync(join(dir, "records.ts"), recordTypes(schema));
    writeFileSync(join(dir, "probe.ts"), probe);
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

const schema = JSON.parse(readFileSync(DEFAULT_SCHEMA, "utf8"));
const unread = schema.records?.Folder?.fields?.unread;
if (unread?.kind !== "integer") {
  console.error("probe: the schema has no integer Folder.unread to change");
  process.exit(1);
}
const clean = check(schema);
if (clean !== "") {
  console.error(`probe: the unchanged schema must type-check, but:\n${clean}`);
  process.exit(1);
}
unread.kind = "string";
const changed = check(schema);
if (!/probe\.ts\(3,\d+\): error TS2322/.test(changed)) {
  console.error(`probe: Folder.unread as a string must fail the probe's return, but got:\n${changed || "no error"}`);
  process.exit(1);
}
console.log("probe: a changed field kind fails the type check of the code that uses it");
