#!/usr/bin/env node
// Checks the translation tables against the source:
//  - every string literal handed to `translate` in the source (tests excepted) is a key;
//  - every key has all seven translations, and each keeps exactly the key's {placeholders};
//  - the Archive folder's marker "folder:Archive" is present;
//  - a key held by two area files has the same translations in both.
// Usage: node scripts/check-i18n.mjs [--src DIR] [--entries DIR]   (defaults: src, src/i18n/entries)
// Prints one line per problem and "N passed, N failed"; exits 1 when anything failed.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import ts from "typescript";
import { readAreas, TABLE_LANGS as LANGS } from "./i18n-areas.mjs";
const MARKER = "folder:Archive";

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
}

const uiRoot = resolve(import.meta.dirname, "..");
const srcDir = resolve(option("--src", join(uiRoot, "src")));
const entriesDir = resolve(option("--entries", join(srcDir, "i18n", "entries")));

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, out);
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts")) out.push(path);
  }
  return out;
}

/** Every key of every area file, with the first area that holds it; two areas that disagree on a key are noted. */
const conflicts = [];
async function loadEntries() {
  const merged = new Map();
  for (const { name, entries } of await readAreas(entriesDir)) {
    for (const [key, byLang] of Object.entries(entries)) {
      const earlier = merged.get(key);
      if (earlier && JSON.stringify(earlier.byLang) !== JSON.stringify(byLang)) {
        conflicts.push(`"${key}" is in ${earlier.area} and ${name} with different translations`);
      }
      merged.set(key, { byLang, area: name });
    }
  }
  return merged;
}

/** The string literals given as the first argument of `translate(...)`, both arms of a `?:` too. */
function translatedLiterals(file) {
  const text = readFileSync(file, "utf8");
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found = [];
  const literalsOf = (node) => {
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node];
    if (ts.isParenthesizedExpression(node)) return literalsOf(node.expression);
    if (ts.isConditionalExpression(node)) return [...literalsOf(node.whenTrue), ...literalsOf(node.whenFalse)];
    return [];
  };
  const visit = (node) => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "translate" && node.arguments[0]) {
      for (const lit of literalsOf(node.arguments[0])) {
        const { line } = sf.getLineAndCharacterOfPosition(lit.getStart());
        found.push({ text: lit.text, where: `${relative(process.cwd(), file)}:${line + 1}` });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return found;
}

const placeholders = (s) => (s.match(/\{[^{}\s]+\}/g) ?? []).sort().join(" ");

const entries = await loadEntries();
let passed = 0;
let failed = 0;
const check = (ok, problem) => {
  if (ok) passed++;
  else {
    failed++;
    console.log(problem);
  }
};

check(entries.has(MARKER), `missing the marker key "${MARKER}"`);
// Areas are separate files: a key two of them hold must read the same, or the page would show
// whichever file happened to load last.
for (const conflict of conflicts) check(false, conflict);

for (const [key, { byLang, area }] of entries) {
  const want = placeholders(key);
  for (const lang of LANGS) {
    const value = byLang?.[lang];
    if (typeof value !== "string" || value === "") {
      check(false, `${area}: "${key}" has no ${lang} translation`);
      continue;
    }
    const got = placeholders(value);
    check(got === want, `${area}: the ${lang} entry of "${key}" has placeholders [${got}], the key has [${want}]`);
  }
}

for (const file of walk(srcDir)) {
  for (const { text, where } of translatedLiterals(file)) {
    check(entries.has(text), `${where}: "${text}" is given to translate but is not a key`);
  }
}

console.log(`i18n check: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
