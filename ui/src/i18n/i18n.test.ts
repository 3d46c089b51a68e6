import { afterEach, describe, expect, it } from "vitest";
import { chooseLanguage, chooseLanguageForTesting, translate } from "./index";

afterEach(() => chooseLanguageForTesting("en"));

describe("language choice", () => {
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
});

describe("translate", () => {
  it("tells the Archive folder from the Archive action in German", () => {
    chooseLanguageForTesting("de");
    expect(translate("folder:Archive")).toBe("Archiv");
    expect(translate("Archive")).toBe("Archivieren");
  });
  it("shows English for a language without a table and for texts that are not keys", () => {
    chooseLanguageForTesting("xx");
    expect(translate("Archive")).toBe("Archive");
    chooseLanguageForTesting("de");
    expect(translate("Not a key {n}", { n: "{x}" })).toBe("Not a key {x}");
  });
});
