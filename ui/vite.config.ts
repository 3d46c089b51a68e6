// One entry script, the chunks of the views the first screen does not draw (loaded by dynamic
// imports), and one stylesheet, all content-hashed under /assets/ with absolute paths: the shell
// packs every built file into its table and serves each by its exact path. Each language's texts
// are a chunk of their own too, loaded before the first screen draws.
import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";
import tailwindcss from "@tailwindcss/vite";
import { languageChunkName, languageTables } from "./scripts/i18n-areas.mjs";

export default defineConfig({
  plugins: [preact(), tailwindcss(), languageTables()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        chunkFileNames: (chunk) => languageChunkName(chunk.facadeModuleId) ?? "assets/[name]-[hash].js",
        // The one stylesheet is named like the script ("index-{hash}"), as the shell's table lists it.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { host: "127.0.0.1", port: 5177, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test-support/settle.ts", "src/test-support/languages.ts"],
    // Waiting bounds only: a busy machine (a parallel build, every file in its own worker) can
    // take seconds to draw what takes milliseconds alone; what each test checks is unchanged.
    testTimeout: 20_000,
  },
});
