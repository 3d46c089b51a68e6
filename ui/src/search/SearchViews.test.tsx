import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SearchBox, SearchFoot, SearchNote } from "./SearchViews";

afterEach(cleanup);

function box(props: Partial<Parameters<typeof SearchBox>[0]> = {}) {
  const p = { value: "", busy: false, aiOn: false, focusOnShow: false, onChange: vi.fn(), onSubmit: vi.fn(), onClear: vi.fn(), ...props };
  render(<SearchBox {...p} />);
  return { p, input: screen.getByRole("searchbox", { name: "Search all email" }) as HTMLInputElement };
}

describe("SearchBox", () => {
  it.each([
    [false, "Search all email"],
    [true, "Search, or describe the email"],
  ])("aiOn %s invites %j, with no autocorrect", (aiOn, placeholder) => {
    const { input } = box({ aiOn });
    expect(input.placeholder).toBe(placeholder);
    expect([input.getAttribute("autocapitalize"), input.getAttribute("autocorrect")]).toEqual(["off", "off"]);
  });

  it("shows the key hint when empty and the clear button with text", () => {
    box();
    expect(screen.getByText("Ctrl+F")).toBeTruthy();
    cleanup();
    const { p } = box({ value: "invoice" });
    expect(screen.queryByText("Ctrl+F")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(p.onClear).toHaveBeenCalled();
  });

  it("Escape with text clears and goes no further; without text it passes on", () => {
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    const { p, input } = box({ value: "invoice" });
    fireEvent.keyDown(input, { key: "Escape" });
    expect(p.onClear).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
    cleanup();
    const empty = box();
    fireEvent.keyDown(empty.input, { key: "Escape" });
    expect(empty.p.onClear).not.toHaveBeenCalled();
    expect(outer).toHaveBeenCalledTimes(1);
    window.removeEventListener("keydown", outer);
  });

  it("submits, reports changes and takes the focus when shown with a text", () => {
    const { p, input } = box({ value: "invoice", focusOnShow: true });
    expect(document.activeElement).toBe(input);
    fireEvent.input(input, { target: { value: "invoices" } });
    expect(p.onChange).toHaveBeenCalledWith("invoices");
    fireEvent.submit(input.form!);
    expect(p.onSubmit).toHaveBeenCalledWith("invoice");
  });
});

describe("SearchNote and SearchFoot", () => {
  const note = (p: Partial<Parameters<typeof SearchNote>[0]>) => {
    const { container } = render(<SearchNote summary={null} aiThinking={false} problem={null} onExactWords={vi.fn()} {...p} />);
    return container.firstElementChild!;
  };
  const foot = (p: Partial<Parameters<typeof SearchFoot>[0]>) => {
    const { container } = render(<SearchFoot checking={false} unreached={[]} inBin={0} byMeaning={0} onShowBin={vi.fn()} {...p} />);
    return container.firstElementChild!;
  };

  it.each([
    [{}, ""],
    [{ aiThinking: true, summary: "Invoices from Anna" }, "Understanding your search…"],
    [{ summary: "Invoices from Anna" }, "Invoices from Anna Use my exact words"],
    [{ problem: "No reply." }, "The AI didn't help this time: No reply."],
  ])("note %j", (props, text) => {
    const el = note(props);
    expect(el.getAttribute("aria-live")).toBe("polite");
    expect(el.textContent!.trim()).toBe(text);
  });

  it.each([
    [{}, ""],
    [{ byMeaning: 1 }, "Includes 1 about the same thing."],
    [{ byMeaning: 4 }, "Includes 4 about the same thing."],
    [{ checking: true }, "Checking your mail servers…"],
    [{ unreached: ["a@example.org", "Work"] }, "Couldn't check older email in a@example.org, Work."],
    [{ inBin: 3 }, "3 more in Trash or Spam Show them"],
  ])("foot %j", (props, text) => {
    const el = foot(props);
    expect(el.getAttribute("aria-live")).toBe("polite");
    expect(el.textContent!.trim()).toBe(text);
  });

  it("Show them and Use my exact words call back", () => {
    const onShowBin = vi.fn();
    const onExactWords = vi.fn();
    render(<SearchFoot checking={false} unreached={[]} inBin={2} byMeaning={0} onShowBin={onShowBin} />);
    render(<SearchNote summary="Anna" aiThinking={false} problem={null} onExactWords={onExactWords} />);
    fireEvent.click(screen.getByRole("button", { name: "Show them" }));
    fireEvent.click(screen.getByRole("button", { name: "Use my exact words" }));
    expect([onShowBin.mock.calls.length, onExactWords.mock.calls.length]).toEqual([1, 1]);
  });
});
