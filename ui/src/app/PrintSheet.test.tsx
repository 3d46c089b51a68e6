import { act, cleanup, render } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { PrintSheet } from "./PrintSheet";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the print sheet", () => {
  it("prints 400 ms after it shows and closes 500 ms after printing", () => {
    vi.useFakeTimers();
    bridge.invoked.length = 0;
    const close = vi.fn();
    render(
      <PrintSheet
        subject=""
        messages={[
          { from_name: "Ann", from_address: "ann@example.org", date: 0, to: [{ name: "Bo", address: "bo@example.org" }, { address: "cy@example.org" }], text: "Hello" },
          { from_address: "bo@example.org", text: "Hi" },
        ]}
        close={close}
      />,
    );
    const sheet = document.querySelector(".print-sheet")!;
    expect(document.documentElement.classList.contains("printing")).toBe(true);
    expect(sheet.querySelector("h1")!.textContent).toBe("(no subject)");
    expect([...sheet.querySelectorAll("strong")].map((e) => e.textContent)).toEqual(["Ann <ann@example.org>", "bo@example.org"]);
    expect(sheet.querySelector(".print-to")!.textContent).toBe("To: Bo, cy@example.org");
    act(() => {
      vi.advanceTimersByTime(399);
    });
    expect(bridge.invoked.filter((i) => i.cmd === "print_page")).toHaveLength(0);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(bridge.invoked.filter((i) => i.cmd === "print_page")).toHaveLength(1);
    act(() => {
      vi.advanceTimersByTime(499);
    });
    expect(close).not.toHaveBeenCalled();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(close).toHaveBeenCalledTimes(1);
    cleanup();
    expect(document.documentElement.classList.contains("printing")).toBe(false);
  });
});
