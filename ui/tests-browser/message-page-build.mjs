// Builds the message-frame test page (message-page.tsx) into `outDir`/page.js, unminified: as an
// ES module for the chromium page, or as one classic script (format "iife") for the window tests,
// which run it inside the app's own page.
import { join, resolve } from "node:path";
import preact from "@preact/preset-vite";
import { build } from "vite";

const ui = resolve(import.meta.dirname, "..");

export async function buildMessagePage(outDir, format) {
  await build({
    configFile: false,
    root: ui,
    logLevel: "error",
    plugins: [preact()],
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(ui, "tests-browser/message-page.tsx"), formats: [format], name: "messagePage",
             fileName: () => "page.js" },
    },
  });
  return join(outDir, "page.js");
}
