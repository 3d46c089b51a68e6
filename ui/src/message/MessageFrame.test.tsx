import { cleanup, render } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { MessageFrame } from "./MessageFrame";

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
});
