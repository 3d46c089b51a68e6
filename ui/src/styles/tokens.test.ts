import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const css = readFileSync(resolve(__dirname, "tokens.css"), "utf8");

/** The declarations of the first block that follows `opener`, as a sorted list. */
function block(opener: string, from = 0): string[] {
  const start = css.indexOf(opener, from);
  expect(start).toBeGreaterThanOrEqual(0);
  const open = css.indexOf("{", start);
  const body = css.slice(open + 1, css.indexOf("}", open));
  return body
    .split(";")
    .map((d) => d.replace(/\/\*[\s\S]*?\*\//g, "").trim())
    .filter(Boolean)
    .sort();
}

describe("theme tokens", () => {
  it("keeps the dark values for a dark system and for a forced dark theme identical", () => {
    const media = css.indexOf("@media (prefers-color-scheme: dark)");
    const viaSystem = block(':root:not([data-theme="light"])', media);
    const forced = block(':root[data-theme="dark"] {\n');
    expect(viaSystem.length).toBeGreaterThan(40);
    expect(forced).toEqual(viaSystem);
  });

  it("gives every light colour token a dark value", () => {
    const light = block(":root {");
    const dark = new Set(block(':root[data-theme="dark"] {\n').map((d) => d.split(":")[0]));
    const themed = ["--canvas", "--ink", "--accent", "--danger", "--tooltip-bg", "--avatar-bg-l", "--event-card-a", "--ring"];
    for (const name of themed) {
      expect(light.some((d) => d.startsWith(`${name}:`))).toBe(true);
      expect(dark.has(name)).toBe(true);
    }
  });
});
