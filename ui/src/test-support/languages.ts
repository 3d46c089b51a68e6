// Run before every unit test file: tests switch languages on the spot (chooseLanguageForTesting),
// as no page does, so every table is in place before the first test, as the chosen one is before
// the page's first screen.
import { loadLanguage } from "../i18n";
import { TABLE_LANGS } from "../i18n/languages";

await Promise.all(TABLE_LANGS.map((lang) => loadLanguage(lang)));
