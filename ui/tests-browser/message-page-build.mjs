// Builds a test page (message-page.tsx, or another page of this folder) into `outDir`/page.js,
// unminified: as an ES module for the chromium page, or as one classic script (format "iife") for
// the window tests, which run it inside the app's own page. A page that imports styles gets them
// in `outDir`/page.css.
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import preact from "@preact/preset-vite";
import { build } from "vite";
import { languageTables } from "../scripts/i18n-areas.mjs";

const ui = resolve(import.meta.dirname, "..");

export async function buildTestPage(outDir, format, entry) {
  await build({
    configFile: false,
    root: ui,
    logLevel: "error",
    plugins: [preact(), languageTables()],
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(ui, "tests-browser", entry), formats: [format], name: "testPage",
             fileName: () => "page.js", cssFileName: "page" },
    },
  });
  const css = join(outDir, "page.css");
  return { script: join(outDir, "page.js"), css: existsSync(css) ? css : null };
}

export async function buildMessagePage(outDir, format) {
  return (await buildTestPage(outDir, format, "message-page.tsx")).script;
}
