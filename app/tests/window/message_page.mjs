#!/usr/bin/env node
// Builds the front end's message-frame test page (ui/tests-browser/message-page.tsx) into one
// classic script at the path given, for the window tests to run inside the app's own page.
// Usage: node message_page.mjs OUT.js   (needs ui/node_modules: scripts/setup installs it)
import { createRequire } from "node:module";
import { readFileSync, rmSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const ui = resolve(import.meta.dirname, "../../../ui");
const require = createRequire(join(ui, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const presetModule = await import(pathToFileURL(require.resolve("@preact/preset-vite")).href);
const preact = typeof presetModule.default === "function" ? presetModule.default : presetModule.default.default;
const out = mkdtempSync(join(tmpdir(), "velmio-message-page-"));
try {
  await build({
    configFile: false,
    root: ui,
    logLevel: "error",
    plugins: [preact()],
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(ui, "tests-browser/message-page.tsx"), formats: ["iife"], name: "messagePage",
             fileName: () => "page.js" },
    },
  });
  writeFileSync(process.argv[2], readFileSync(join(out, "page.js")));
} finally {
  rmSync(out, { recursive: true, force: true });
}
