#!/usr/bin/env node
// Builds the front end's message-frame test page (ui/tests-browser/message-page.tsx) into one
// classic script at the path given, for the window tests to run inside the app's own page.
// Usage: node message_page.mjs OUT.js   (needs ui/node_modules: scripts/setup installs it)
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const ui = resolve(import.meta.dirname, "../../../ui");
const { buildMessagePage } = await import(pathToFileURL(join(ui, "tests-browser/message-page-build.mjs")).href);
const out = mkdtempSync(join(tmpdir(), "velmio-message-page-"));
try {
  copyFileSync(await buildMessagePage(out, "iife"), process.argv[2]);
} finally {
  rmSync(out, { recursive: true, force: true });
}
