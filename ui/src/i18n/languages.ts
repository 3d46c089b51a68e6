// The page's languages, in the order the language picker lists them.
export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "pt", name: "Português" },
  { code: "ja", name: "日本語" },
  { code: "ko", name: "한국어" },
  { code: "zh", name: "中文" },
] as const;

export type Lang = (typeof LANGUAGES)[number]["code"];
/** The languages that have a table: every one but English, whose texts are the keys. */
export type TableLang = Exclude<Lang, "en">;
export const TABLE_LANGS: readonly TableLang[] = ["de", "es", "fr", "pt", "ja", "ko", "zh"];

/**
 * One area's entries: English key -> its text in each of the seven languages. Each area of the
 * page keeps its own file under entries/, so screens add keys without touching one shared file.
 */
export type Entries = Record<string, Record<TableLang, string>>;
