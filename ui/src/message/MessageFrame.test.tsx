import { cleanup, render, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { MessageFrame } from "./MessageFrame";
import { textParts } from "./plain";

afterEach(() => {
  cleanup();
  delete document.documentElement.dataset["theme"];
});

describe("MessageFrame", () => {
  it("shows HTML in a sandboxed frame without scripts, waiting at 120 px until measured", () => {
    const { container } = render(<MessageFrame html={`<p>Hi</p><script>x()</script>`} />);
    const frame = container.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin allow-popups");
    expect(frame.getAttribute("title")).toBe("Email content");
    expect(frame.className).toBe("mail-frame mail-frame-waiting");
    expect(frame.style.height).toBe("120px");
    expect(frame.getAttribute("srcdoc")).toContain("<p>Hi</p>");
    expect(frame.getAttribute("srcdoc")).not.toContain("<script");
  });

  it("draws plain mail dark when the theme says so", () => {
    document.documentElement.dataset["theme"] = "dark";
    const { container } = render(<MessageFrame html={`<p>Plain words</p>`} />);
    expect(container.querySelector("iframe")!.classList.contains("mail-frame-dark")).toBe(true);
  });

  it("shows plain text with its links and highlights, cut when quotes are hidden", () => {
    const text = "See https://a.test/doc. Thanks\n\nOn Mon, 3 Jan 2026, Ann wrote:\n> see the doc";
    const { container } = render(<MessageFrame text={text} hideQuoted highlight="DOC" />);
    const pre = container.querySelector("pre.mail-text")!;
    expect(pre.textContent).toBe("See https://a.test/doc. Thanks");
    const link = pre.querySelector("a")!;
    expect([link.getAttribute("href"), link.getAttribute("target"), link.getAttribute("rel")]).toEqual([
      "https://a.test/doc",
      "_blank",
      "noreferrer noopener",
    ]);
    expect([...pre.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["doc"]);
  });

  it("says so when there is no text", () => {
    const { container } = render(<MessageFrame text="" />);
    expect(container.textContent).toBe("(This message has no text.)");
  });

  it("draws a long text a part at a time: the first screen at once, then the rest, links whole", async () => {
    const lines = Array.from({ length: 4000 }, (_, i) => (i === 1500 ? "see https://a.test/report/1500 now" : `${i + 1}  Crate ${(i + 1) * 7}`));
    const text = lines.join("\n");
    const { container } = render(<MessageFrame text={text} highlight="crate 7" />);
    const pre = container.querySelector("pre.mail-text")!;
    const parts = () => [...pre.querySelectorAll(".mail-text-part")];
    expect(parts()).toHaveLength(1);
    expect(pre.textContent).toBe(textParts(text)[0]);
    await waitFor(() => expect(pre.textContent).toBe(text));
    expect(parts().length).toBe(textParts(text).length);
    expect([...pre.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual(["https://a.test/report/1500"]);
    expect(pre.querySelectorAll("mark").length).toBe(lines.filter((l) => l.toLowerCase().includes("crate 7")).length);
  });
});

describe("textParts", () => {
  it.each([
    ["short text is one part", "a\nb", 4, 8, ["a\nb"]],
    ["parts end after a line break", "aa\nbb\ncc\ndd", 4, 4, ["aa\n", "bb\n", "cc\n", "dd"]],
    ["the first part is the smaller", "a\nb\nc\nd\ne\nf", 2, 6, ["a\n", "b\nc\nd\n", "e\nf"]],
    ["a line longer than a part is a part of its own", "ab\nxxxxxxxxxx\ncd", 4, 4, ["ab\n", "xxxxxxxxxx\n", "cd"]],
    ["a long last line without a break", "ab\nxxxxxxxxxx", 4, 4, ["ab\n", "xxxxxxxxxx"]],
  ])("%s", (_what, text, first, rest, want) => {
    expect(textParts(text, first, rest)).toEqual(want);
    expect(textParts(text, first, rest).join("")).toBe(text);
  });
});
