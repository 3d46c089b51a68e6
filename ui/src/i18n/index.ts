// Localisation: the language is chosen once when the page loads (a stored choice, else the
// browser's preferred languages, else English) and every text a screen shows passes through
// `translate`. Each language's table is a chunk of its own: the page loads the chosen one before its
// first screen draws (loadLanguage) and never reads the others. English needs none: its texts are
// the keys.
import { TABLE_LANGS, type TableLang } from "./languages";

export { LANGUAGES, type Lang } from "./languages";

/** Local-storage key of the chosen language; absent means follow the system. */
export const LANGUAGE_KEY = "tobri-language";

const tables = new Map<TableLang, Map<string, string>>();

// Literal imports, one per language, so that the build makes each table a chunk of its own.
const tableLoaders: Record<TableLang, () => Promise<{ default: Record<string, string> }>> = {
  de: () => import("virtual:velmio-language/de"),
  es: () => import("virtual:velmio-language/es"),
  fr: () => import("virtual:velmio-language/fr"),
  pt: () => import("virtual:velmio-language/pt"),
  ja: () => import("virtual:velmio-language/ja"),
  ko: () => import("virtual:velmio-language/ko"),
  zh: () => import("virtual:velmio-language/zh"),
};

/**
 * Loads a language's table once; the page awaits it for the chosen language before drawing, so no
 * screen shows English first. English and codes without a table need nothing. A table that cannot
 * be loaded leaves the page in English, which beats no page, and says so on the console.
 */
export async function loadLanguage(lang: string): Promise<void> {
  if (!isTableLang(lang) || tables.has(lang)) return;
  try {
    const { default: table } = await tableLoaders[lang]();
    tables.set(lang, new Map(Object.entries(table)));
  } catch (error) {
    console.error(`velmio: the ${lang} texts could not be loaded, so the page shows English:`, error);
  }
}

function isTableLang(code: string): code is TableLang {
  return (TABLE_LANGS as readonly string[]).includes(code);
}

/** The stored choice: a language code, or "auto" when nothing is stored or storage fails. */
export function readStoredLanguage(): string {
  try {
    return window.localStorage.getItem(LANGUAGE_KEY) ?? "auto";
  } catch {
    return "auto";
  }
}

/** Stores a choice ("auto" removes it). A failed write keeps the previous choice. */
export function writeStoredLanguage(choice: string): void {
  try {
    if (choice === "auto") window.localStorage.removeItem(LANGUAGE_KEY);
    else window.localStorage.setItem(LANGUAGE_KEY, choice);
  } catch {
    // Storage refused: the old choice stays, as the picker then shows.
  }
}

/**
 * The language for a stored choice and the browser's preferred languages. A stored code wins even
 * without a table (its texts then stay English).
 */
export function chooseLanguage(stored: string, preferred: readonly string[]): string {
  if (stored !== "auto") return stored;
  for (const tag of preferred) {
    const base = tag.toLowerCase().split("-")[0] ?? "";
    if (base === "en" || isTableLang(base)) return base;
  }
  return "en";
}

function browserLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

let chosen: string = chooseLanguage(readStoredLanguage(), browserLanguages());
// The document speaks the chosen language: assistive technology reads it so, and the font
// fallback picks the Japanese, Korean or Chinese forms of shared characters.
if (typeof document !== "undefined") document.documentElement.lang = chosen;

/** The language of this page load: also the locale of every date, time and number it formats. */
export function currentLanguage(): string {
  return chosen;
}

/** The locale for Intl formatting: the chosen language. */
export function currentLocale(): string {
  return chosen;
}

/** Tests only: choose again, as a page load would. */
export function chooseLanguageForTesting(code?: string): void {
  chosen = code ?? chooseLanguage(readStoredLanguage(), browserLanguages());
}

/** The text in the chosen language (the English key when there is no entry), placeholders filled. */
export function translate(text: string, values?: Record<string, unknown>): string {
  let out = entryFor(chosen, text);
  if (values) {
    for (const [name, value] of Object.entries(values)) out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

/** The marker key of the Archive folder's name (which several languages word differently from
 * the Archive action). */
export const ARCHIVE_FOLDER_KEY = "folder:Archive";

/** The Archive folder's name in the chosen language; the English "Archive" when its table has none. */
export function archiveFolderName(): string {
  const name = translate(ARCHIVE_FOLDER_KEY);
  return name === ARCHIVE_FOLDER_KEY ? "Archive" : name;
}

/** A language's entry for a text (the text itself when that language has none). */
export function entryFor(lang: string, text: string): string {
  if (lang === "en" || !isTableLang(lang)) return text;
  return tables.get(lang)?.get(text) || text;
}
