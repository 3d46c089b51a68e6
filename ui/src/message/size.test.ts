import { describe, expect, it } from "vitest";
import { parseMessage } from "./sanitise";
import { CUT_CHARS, FULL_BODY_LIMIT, cutHtml, cutText, shownBody } from "./size";
import { Cancelled, eachOf, runInSlices, runNow, type Steps } from "./slices";

describe("shownBody", () => {
  const big = (unit: string) => unit.repeat(Math.ceil((FULL_BODY_LIMIT + 1) / unit.length));
  const bigHtml = "<table>" + big("<tr><td>row</td></tr>") + "</table>";
  const bigText = big("a line of the report\n");

  it.each([
    ["HTML at the limit is drawn whole", "<p>x</p>".padEnd(FULL_BODY_LIMIT, " "), "t", "html", false],
    ["HTML over the limit draws its text part instead", bigHtml, "Hello\nthere", "text", true],
    ["HTML over the limit with a blank text part draws a cut of the HTML", bigHtml, " \r\n ", "html", true],
    ["plain text over the limit is cut", null, bigText, "text", true],
    ["plain text at the limit is whole", null, "x".repeat(FULL_BODY_LIMIT), "text", false],
  ] as const)("%s", (_, html, text, kind, cut) => {
    const shown = shownBody(html, text);
    expect(shown.cut).toBe(cut);
    expect(shown.html === null ? "text" : "html").toBe(kind);
    if (shown.html !== null) expect(shown.html.length).toBeLessThanOrEqual(cut ? CUT_CHARS : FULL_BODY_LIMIT);
    expect(shown.text.length).toBeLessThanOrEqual(cut ? CUT_CHARS : FULL_BODY_LIMIT);
  });

  it("keeps a small text part whole when its HTML is over the limit", () => {
    expect(shownBody(bigHtml, "Hello\nthere")).toEqual({ html: null, text: "Hello\nthere", cut: true });
  });
});

describe("cuts", () => {
  it.each([
    ["short text is whole", "abc", 10, "abc"],
    ["ends at the last line break in the second half", "aaaa\nbbbb\ncccc", 12, "aaaa\nbbbb"],
    ["without a late line break, at the length", "aaaaaaaaaa\nbb", 8, "aaaaaaaa"],
    ["never splits a surrogate pair", "abcdefg\u{1F600}x", 8, "abcdefg"],
  ])("text: %s", (_, text, chars, cut) => expect(cutText(text, chars)).toBe(cut));

  it.each([
    ["ends before a tag, not inside one", `<p>one</p><p title="a very long title">two</p>`, 20, "<p>one</p>"],
    ["short HTML is whole", "<p>x</p>", 100, "<p>x</p>"],
  ])("HTML: %s", (_, html, chars, cut) => expect(cutHtml(html, chars)).toBe(cut));

  it("a cut inside a script's text leaves no script once parsed and sanitised later", () => {
    const cut = cutHtml(`<p>a</p><script>var s = "` + "x".repeat(50), 30);
    expect(parseMessage(cut).body.textContent).toBe("a");
  });
});

describe("slices", () => {
  function* counting(log: number[], n: number): Steps<number> {
    yield* eachOf(Array.from({ length: n }, (_, i) => i), (i) => log.push(i));
    return log.length;
  }

  it("runs the same work at once or in slices, yielding to other tasks between slices", async () => {
    expect(runNow(counting([], 1000))).toBe(1000);
    const log: number[] = [];
    let clock = 0;
    // Every reading of the clock is 6 ms later, so each slice stops after a step or two.
    const running = runInSlices(counting(log, 2000), undefined, () => (clock += 6));
    let between = 0;
    const other = setInterval(() => between++, 0);
    expect(await running).toBe(2000);
    clearInterval(other);
    expect(log).toEqual(Array.from({ length: 2000 }, (_, i) => i));
    expect(between).toBeGreaterThan(0);
  });

  it("stops at the next yield when cancelled, and rejects with Cancelled", async () => {
    const log: number[] = [];
    const cancel = new AbortController();
    let clock = 0;
    const running = runInSlices(counting(log, 100_000), cancel.signal, () => (clock += 20));
    cancel.abort();
    await expect(running).rejects.toBeInstanceOf(Cancelled);
    expect(log.length).toBe(0);
  });

  it("passes a failure of the work on", async () => {
    function* failing(): Steps<number> {
      yield;
      throw new Error("bad body");
    }
    await expect(runInSlices(failing())).rejects.toThrow("bad body");
  });
});
