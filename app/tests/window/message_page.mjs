#!/usr/bin/env node
// Builds one of the front end's test pages (ui/tests-browser/message-page.tsx by default, or the
// page named) into one classic script at the path given, for the window tests to run inside the
// app's own page. A page with styles of its own gets them beside the script (OUT.css).
// Usage: node message_page.mjs OUT.js [PAGE.tsx]   (needs ui/node_modules: scripts/setup installs it)
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const ui = resolve(import.meta.dirname, "../../../ui");
const { buildTestPage } = await import(pathToFileURL(join(ui, "tests-browser/message-page-build.mjs")).href);
const [target, entry = "message-page.tsx"] = process.argv.slice(2);
const out = mkdtempSync(join(tmpdir(), "velmio-message-page-"));
try {
  const built = await buildTestPage(out, "iife", entry);
  copyFileSync(built.script, target);
  if (built.css) copyFileSync(built.css, target.replace(/\.js$/, "") + ".css");
} finally {
  rmSync(out, { recursive: true, force: true });
}
