// The translation tables as the page's sources keep them: one area file per screen under
// src/i18n/entries/, each mapping an English key to its text in every other language. The build
// turns them into one table per language (languageTables, a build plugin: the page loads only the
// chosen language's), and scripts/check-i18n.mjs checks them; both read them here.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

/** The languages with a table: every one but English, whose texts are the keys. */
export const TABLE_LANGS = ["de", "es", "fr", "pt", "ja", "ko", "zh"];

/** Every area file's entries, in file-name order: each file is transpiled (its type imports vanish) and imported. */
export async function readAreas(dir) {
  const areas = [];
  for (const name of readdirSync(dir).filter((n) => n.endsWith(".ts")).sort()) {
    const js = ts.transpileModule(readFileSync(join(dir, name), "utf8"), {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022, verbatimModuleSyntax: false },
    }).outputText;
    const mod = await import("data:text/javascript;base64," + Buffer.from(js).toString("base64"));
    areas.push({ name, entries: mod.entries ?? {} });
  }
  return areas;
}

/** One language's table, key -> text. A key without a text in that language is left out: the page shows the key. */
export function tableOf(areas, lang) {
  const table = {};
  for (const { entries } of areas) {
    for (const [key, byLang] of Object.entries(entries)) {
      const text = byLang?.[lang];
      if (typeof text === "string" && text !== "") table[key] = text;
    }
  }
  return table;
}

const PREFIX = "virtual:velmio-language/";

/**
 * A build plugin: `import("virtual:velmio-language/de")` is the German table alone, a chunk of its
 * own (named language-de-{hash}.js), so a page in one language never reads the other six.
 */
export function languageTables(entriesDir = fileURLToPath(new URL("../src/i18n/entries/", import.meta.url))) {
  let areas = null;
  const load = () => (areas ??= readAreas(entriesDir));
  return {
    name: "velmio-language-tables",
    resolveId(id) {
      return id.startsWith(PREFIX) ? "\0" + id : undefined;
    },
    async load(id) {
      if (!id.startsWith("\0" + PREFIX)) return undefined;
      const lang = id.slice(PREFIX.length + 1);
      if (!TABLE_LANGS.includes(lang)) this.error(`there is no table for the language "${lang}"`);
      const read = await load();
      for (const { name } of read) this.addWatchFile(join(entriesDir, name));
      // JSON.parse of one string reads a large table faster than the same object as a literal.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(tableOf(read, lang)))});`;
    },
    watchChange(file) {
      if (file.startsWith(entriesDir)) areas = null;
    },
    handleHotUpdate({ file, server }) {
      if (!file.startsWith(entriesDir)) return undefined;
      areas = null;
      for (const lang of TABLE_LANGS) {
        const mod = server.moduleGraph.getModuleById("\0" + PREFIX + lang);
        if (mod) server.moduleGraph.invalidateModule(mod);
      }
      server.ws.send({ type: "full-reload" });
      return [];
    },
  };
}

/** The chunk file name of a language's table, or undefined for any other chunk. */
export function languageChunkName(facadeModuleId) {
  return facadeModuleId?.startsWith("\0" + PREFIX) ? `assets/language-${facadeModuleId.slice(PREFIX.length + 1)}-[hash].js` : undefined;
}
