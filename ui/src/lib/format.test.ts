import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadClient } from "../test-support/testkit";

// A fixed clock: Tuesday 14 July 2026, 15:30 UTC. The zone is pinned by the test script (TZ=UTC).
const NOW = Date.UTC(2026, 6, 14, 15, 30) / 1000;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW * 1000 });
});
afterEach(() => {
  vi.useRealTimers();
});

async function inLanguage(lang: string) {
  const { lib, i18n } = await loadClient(null);
  i18n.chooseLanguageForTesting(lang);
  return lib;
}

describe("dates", () => {
  it.each([
    ["en", NOW - 3600, "2:30 PM"],
    ["en", NOW - 40 * 86400, "Jun 4"],
    ["en", NOW - 400 * 86400, "Jun 9, 2025"],
    ["de", NOW - 3600, "14:30"],
    ["de", NOW - 40 * 86400, "4. Juni"],
    ["de", NOW - 400 * 86400, "9. Juni 2025"],
  ])("listDate in %s of %i", async (lang, when, want) => {
    const lib = await inLanguage(lang);
    expect(lib.listDate(when).replace(/\u202f/g, " ")).toBe(want);
  });

  it.each([
    ["en", "Jul 14, 2026, 3:30 PM"],
    ["de", "14.07.2026, 15:30"],
  ])("fullDate in %s", async (lang, want) => {
    const lib = await inLanguage(lang);
    expect(lib.fullDate(NOW).replace(/\u202f/g, " ")).toBe(want);
  });

  it.each([
    ["en", 59, "just now"],
    ["de", 59, "just now"],
    ["en", 60, "1 min ago"],
    ["de", 59 * 60, "vor 59 Min."],
    ["en", 3600, "Jul 14, 2026, 2:30 PM"],
    ["de", 3600, "14.07.2026, 14:30"],
  ])("timeAgo in %s, %i s ago", async (lang, ago, want) => {
    const lib = await inLanguage(lang);
    expect(lib.timeAgo(NOW - ago).replace(/\u202f/g, " ")).toBe(want);
  });
});

describe("sizes, languages and folder names", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_400_000, "5.1 MB"],
  ])("fileSize(%i) is %s", async (bytes, want) => {
    const lib = await inLanguage("en");
    expect(lib.fileSize(bytes)).toBe(want);
  });

  it.each([
    ["pt-BR", "Portuguese"],
    ["de", "German"],
    ["", "English"],
    [undefined, "English"],
  ])("aiLanguageName(%s) is %s", async (tag, want) => {
    const lib = await inLanguage("en");
    if (tag === undefined) vi.spyOn(navigator, "language", "get").mockReturnValue("");
    expect(lib.aiLanguageName(tag)).toBe(want);
  });

  it("two archives: only the first is named Archive; display names translate the roles", async () => {
    const lib = await inLanguage("de");
    const named = lib.roleNamedFolders([
      { name: "Archives", role: "archive" },
      { name: "2019", role: "archive" },
      { name: "[Gmail]/Spam", role: "junk" },
      { name: "Receipts", role: null },
    ]);
    expect(named.map((f) => f.name)).toEqual(["Archive", "2019", "Spam", "Receipts"]);
    expect(named.map((f) => lib.folderDisplayName(f))).toEqual(["Archiv", "Archiv", "Spam", "Receipts"]);
    expect(lib.folderDisplayName({ name: "x", role: "trash" })).toBe("Papierkorb");
  });
});
