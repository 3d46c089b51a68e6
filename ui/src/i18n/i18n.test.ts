import { spawnSync } from "node:child_process";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LANGUAGE_KEY,
  LANGUAGES,
  archiveFolderName,
  chooseLanguage,
  chooseLanguageForTesting,
  currentLocale,
  readStoredLanguage,
  translate,
  writeStoredLanguage,
} from "./index";
import { shortcutText } from "./shortcuts";

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  chooseLanguageForTesting("en");
});

describe("language choice", () => {
  it("lists the eight languages in the picker's order", () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual(["en", "de", "es", "fr", "pt", "ja", "ko", "zh"]);
  });

  it.each([
    ["auto", ["pt-BR", "en"], "pt"],
    ["auto", ["de-CH", "en"], "de"],
    ["auto", ["nl", "fr-FR"], "fr"],
    ["auto", ["nl"], "en"],
    ["auto", [], "en"],
    ["ja", ["de-DE"], "ja"],
    ["xx", ["de"], "xx"],
  ])("stored %s with %j -> %s", (stored, preferred, want) => {
    expect(chooseLanguage(stored, preferred)).toBe(want);
  });

  it("stores a code, and removes the key for Follow the system", () => {
    writeStoredLanguage("ja");
    expect(window.localStorage.getItem(LANGUAGE_KEY)).toBe("ja");
    expect(readStoredLanguage()).toBe("ja");
    writeStoredLanguage("auto");
    expect(window.localStorage.getItem(LANGUAGE_KEY)).toBeNull();
    expect(readStoredLanguage()).toBe("auto");
  });

  it("reads unreadable storage as auto, so the browser's languages decide", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readStoredLanguage()).toBe("auto");
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-AT", "en"]);
    chooseLanguageForTesting();
    expect(translate("Archive")).toBe("Archivieren");
  });

  it("keeps the old choice when a write fails", () => {
    writeStoredLanguage("fr");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(() => {
      throw new Error("denied");
    });
    writeStoredLanguage("de");
    writeStoredLanguage("auto");
    vi.restoreAllMocks();
    expect(readStoredLanguage()).toBe("fr");
  });
});

describe("translate", () => {
  it("fills placeholders in the chosen language and inserts values as they are", () => {
    chooseLanguageForTesting("de");
    expect(translate("{minutes} min ago", { minutes: 5 })).toBe("vor 5 Min.");
    expect(translate("{minutes} min ago", { minutes: "{n}" })).toBe("vor {n} Min.");
    expect(translate("{minutes} min ago")).toBe("vor {minutes} Min.");
  });

  it("tells the Archive folder from the Archive action in German", () => {
    chooseLanguageForTesting("de");
    expect(translate("folder:Archive")).toBe("Archiv");
    expect(archiveFolderName()).toBe("Archiv");
    expect(translate("Archive")).toBe("Archivieren");
  });

  it("names the Archive folder in English when the language has no such entry", () => {
    for (const lang of ["en", "xx"]) {
      chooseLanguageForTesting(lang);
      expect(archiveFolderName()).toBe("Archive");
    }
  });

  it("shows English for a language without a table and for texts that are not keys", () => {
    chooseLanguageForTesting("xx");
    expect(translate("Archive")).toBe("Archive");
    chooseLanguageForTesting("de");
    expect(translate("Not a key {n}", { n: "{x}" })).toBe("Not a key {x}");
  });

  it("formats dates and numbers in the chosen language's locale", () => {
    chooseLanguageForTesting("de");
    expect(currentLocale()).toBe("de");
    expect(new Intl.NumberFormat(currentLocale()).format(12345)).toBe("12.345");
    const day = new Date(Date.UTC(2026, 2, 5, 12));
    expect(new Intl.DateTimeFormat(currentLocale(), { dateStyle: "medium", timeZone: "UTC" }).format(day)).toBe("05.03.2026");
  });

  it("writes shortcut hints with Ctrl, from one place", () => {
    expect(shortcutText("mod+a")).toBe("Ctrl+A");
    expect(shortcutText("mod+shift+,")).toBe("Ctrl+Shift+,");
    expect(shortcutText("mod+comma")).toBe("Ctrl+,");
    expect(shortcutText("mod+backspace")).toBe("Ctrl+Backspace");
    chooseLanguageForTesting("de");
    expect(translate("{shortcut} selects all, and esc clears.", { shortcut: shortcutText("mod+a") })).toBe(
      "Ctrl+A wählt alles aus, Esc hebt die Auswahl auf.",
    );
  });
});

// Each case starts the checker as a process of its own, which parses the page's sources: on a busy
// machine that takes longer than a unit test's default five seconds (over 30 s of wall time beside
// the other test workers, for 4 s of its own work), so the limit only catches a hang.
describe("translation checker", { timeout: 120_000 }, () => {
  const ui = resolve(__dirname, "../..");
  const run = (...args: string[]) =>
    spawnSync(process.execPath, ["scripts/check-i18n.mjs", ...args], { cwd: ui, encoding: "utf8" });

  it("passes on the page's own source and tables", () => {
    const result = run();
    expect(result.stdout).toMatch(/ 0 failed/);
    expect(result.status).toBe(0);
  });

  it("fails on a table whose German entry lost a placeholder", () => {
    const fixture = "scripts/fixtures/lost-placeholder";
    const result = run("--src", `${fixture}/src`, "--entries", `${fixture}/entries`);
    expect(result.status).toBe(1);
    expect(result.stdout).toContain('the de entry of "{minutes} min ago" has placeholders []');
  });

  it("names every other fault: unknown literal, missing language, missing marker, areas that disagree", () => {
    const fixture = "scripts/fixtures/broken-tables";
    const result = run("--src", `${fixture}/src`, "--entries", `${fixture}/entries`);
    expect(result.status).toBe(1);
    for (const line of [
      'missing the marker key "folder:Archive"',
      '"Close" has no ko translation',
      '"Keep" is in one.ts and two.ts with different translations',
      'uses.tsx:3: "Keep this one" is given to translate but is not a key',
    ]) {
      expect(result.stdout).toContain(line);
    }
    expect(result.stdout).toContain(" 4 failed");
  });
});
