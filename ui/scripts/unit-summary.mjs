#!/usr/bin/env node
// Runs Vitest on the given folders (all tests when none) and prints "N passed, N failed" for CI.
// Usage: node scripts/unit-summary.mjs [LABEL] [DIR ...]
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const ui = resolve(import.meta.dirname, "..");
const [label = "unit", ...dirs] = process.argv.slice(2);
const tmp = mkdtempSync(join(tmpdir(), "vitest-summary-"));
const report = join(tmp, "report.json");
const run = spawnSync(
  process.execPath,
  [join(ui, "node_modules/vitest/vitest.mjs"), "run", ...dirs, "--reporter=default", "--reporter=json", `--outputFile.json=${report}`],
  { cwd: ui, stdio: "inherit" },
);
let passed = 0;
let failed = 0;
try {
  const result = JSON.parse(readFileSync(report, "utf8"));
  passed = result.numPassedTests;
  failed = result.numFailedTests + (result.numFailedTestSuites ?? 0);
} catch {
  failed = 1;
}
rmSync(tmp, { recursive: true, force: true });
console.log(`${label}: ${passed} passed, ${failed} failed`);
process.exit(run.status === 0 && failed === 0 ? 0 : 1);
