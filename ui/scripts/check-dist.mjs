// Checks the built page: dist holds index.html, one hashed entry script, the hashed chunks of the
// views loaded later and one hashed stylesheet under /assets/, and nothing else; the page names the
// entry and the stylesheet by absolute path, crossorigin, with no inline script and no chunk loaded
// ahead, because the shell serves exactly these files by exact path. The entry script stays under
// its budget: it is read and run before the first rows show, and a static import of a view drawn
// later (the reader, the composer and its editor, the settings) pulls that view back into it.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { readAreas, TABLE_LANGS, tableOf } from "./i18n-areas.mjs";

const dist = new URL("../dist/", import.meta.url).pathname;
const problems = [];
const files = [];
(function walk(dir, rel) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, rel + name + "/");
    else files.push(rel + name);
  }
})(dist, "");

const scripts = files.filter((f) => /^assets\/index-[\w-]{6,}\.js$/.test(f));
const chunks = files.filter((f) => /^assets\/(?!index-)[\w]+-[\w-]{6,}\.js$/.test(f));
const styles = files.filter((f) => /^assets\/index-[\w-]{6,}\.css$/.test(f));
if (scripts.length !== 1) problems.push(`expected one hashed entry script, found ${scripts.length}`);
if (styles.length !== 1) problems.push(`expected one hashed stylesheet, found ${styles.length}`);
const others = files.filter((f) => f !== "index.html" && !scripts.includes(f) && !chunks.includes(f) && !styles.includes(f));
if (others.length) problems.push(`unexpected files: ${others.join(", ")}`);

// The entry script's size once each language's texts became a chunk of their own (291,950 bytes;
// 307,210 with the views added since), with a little room. Raise it only for what the first screen
// itself needs.
const ENTRY_BUDGET = 310_000;
for (const script of scripts) {
  const size = statSync(join(dist, script)).size;
  if (size > ENTRY_BUDGET) problems.push(`${script} is ${size} bytes, over the first script's budget of ${ENTRY_BUDGET}`);
}

// The views the first screen does not draw each load as a chunk of their own that holds their code.
// A static import of one of them from the first screen's modules moves its code into the entry and
// leaves its chunk a re-export of under a hundred bytes, which the entry's budget alone may not
// catch while the entry is small.
const VIEW_CHUNK_FLOOR = 4_000;
for (const view of ["reader", "ConnectInbox", "compose", "panel", "settings"]) {
  const found = chunks.filter((f) => new RegExp(`^assets/${view}-[\\w-]{6,}\\.js$`).test(f));
  if (found.length !== 1) {
    problems.push(`expected one ${view} chunk, found ${found.length}`);
    continue;
  }
  const size = statSync(join(dist, found[0])).size;
  if (size < VIEW_CHUNK_FLOOR) {
    problems.push(`${found[0]} is ${size} bytes: its view's code is no longer in it (a static import pulls it into the entry)`);
  }
}

// One chunk per language with a table, and none of their texts in the entry: a static import of a
// table (or of the area files) would put every language back in the first script.
const areas = await readAreas(new URL("../src/i18n/entries/", import.meta.url).pathname);
const keys = new Set(areas.flatMap((a) => Object.keys(a.entries)));
const entry = scripts[0] ? readFileSync(join(dist, scripts[0]), "utf8") : "";
for (const lang of TABLE_LANGS) {
  const table = chunks.filter((f) => f.startsWith(`assets/language-${lang}-`));
  if (table.length !== 1) {
    problems.push(`expected one ${lang} table chunk, found ${table.length}`);
    continue;
  }
  const chunk = readFileSync(join(dist, table[0]), "utf8");
  const texts = Object.values(tableOf(areas, lang)).filter((t) => t.length >= 12 && !keys.has(t));
  if (!texts.some((t) => chunk.includes(t))) problems.push(`${table[0]} holds none of the ${lang} texts`);
  const inEntry = texts.find((t) => entry.includes(t));
  if (inEntry) problems.push(`${scripts[0]} holds ${lang} texts, such as "${inEntry}"`);
}

const html = files.includes("index.html") ? readFileSync(join(dist, "index.html"), "utf8") : "";
if (!html) problems.push("index.html is missing");
const need = [
  /<html lang="en">/,
  /<meta charset="UTF-8"/i,
  /<meta name="viewport" content="width=device-width, initial-scale=1\.0, viewport-fit=cover"/,
  /<title>Velmio<\/title>/,
  new RegExp(`<script type="module" crossorigin src="/${scripts[0]}"></script>`),
  new RegExp(`<link rel="stylesheet" crossorigin href="/${styles[0]}">`),
  /<div id="root"><\/div>/,
];
for (const re of need) if (!re.test(html)) problems.push(`index.html lacks ${re}`);
if ((html.match(/<script/g) ?? []).length !== 1) problems.push("index.html has more than the one module script");
if (/<script(?![^>]*\ssrc=)[^>]*>/.test(html)) problems.push("index.html has an inline script");
if (/modulepreload/.test(html)) problems.push("index.html loads a chunk ahead of the first screen");
// Every chunk the scripts name by path is one of the built files.
for (const script of [...scripts, ...chunks]) {
  for (const [, name] of readFileSync(join(dist, script), "utf8").matchAll(/["'`](?:\/|\.\/)?(?:assets\/)?(\w+-[\w-]{6,}\.js)["'`]/g)) {
    if (!files.includes("assets/" + name)) problems.push(`${script} names ${name}, which was not built`);
  }
}
if ((html.match(/id="root"/g) ?? []).length !== 1) problems.push("index.html must have one #root");

if (problems.length) {
  console.error("dist check failed:\n  " + problems.join("\n  "));
  process.exit(1);
}
console.log(`dist check: ${files.length} files (${chunks.length} chunks), all as expected`);
