import { describe, expect, it, vi } from "vitest";
import { httpsPage, openOutsidePage } from "./pages";

describe("a sender's page", () => {
  it.each([
    ["https://list.example/u?id=7", "https://list.example/u?id=7"],
    ["HTTPS://List.Example:8443/bye", "https://list.example:8443/bye"],
    ["http://list.example/u", null],
    ["javascript:alert(1)", null],
    ["data:text/html,hi", null],
    ["file:///tmp/velmio-unsubscribe-1-2.html", null],
    ["https://user:secret@list.example/u", null],
    ["https:list", "https://list/"],
    ["not a url", null],
    ["", null],
  ])("%s opens as %s", (given, opened) => {
    expect(httpsPage(given)).toBe(opened);
  });

  /** A window whose open() gives a fresh empty document, or null as a blocked pop-up does. */
  function fakeWindow(blocked: boolean) {
    const doc = document.implementation.createHTMLDocument("");
    const clicked: { href: string; rel: string }[] = [];
    doc.addEventListener("click", (e) => {
      const a = e.target as HTMLAnchorElement;
      clicked.push({ href: a.href, rel: a.rel });
      e.preventDefault();
    });
    const opened = { opener: {} as unknown, document: doc, close: vi.fn() };
    const open = vi.fn(() => (blocked ? null : opened));
    return { win: { open } as unknown as Window, open, opened, clicked };
  }

  it("opens an empty window cut from this page and sends it on by a link without a referrer", () => {
    const w = fakeWindow(false);
    expect(openOutsidePage("https://list.example/bye", w.win)).toBe("opened");
    expect(w.open).toHaveBeenCalledWith("about:blank", "_blank");
    expect(w.opened.opener).toBeNull();
    expect(w.clicked).toEqual([{ href: "https://list.example/bye", rel: "noopener noreferrer" }]);
  });

  it("tells a blocked window apart, and opens nothing for an address that is not https", () => {
    const blocked = fakeWindow(true);
    expect(openOutsidePage("https://list.example/bye", blocked.win)).toBe("blocked");
    const refused = fakeWindow(false);
    expect(openOutsidePage("javascript:alert(1)", refused.win)).toBe("refused");
    expect(refused.open).not.toHaveBeenCalled();
  });
});
