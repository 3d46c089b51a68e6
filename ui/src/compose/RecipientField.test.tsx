import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Addr, Contact } from "../generated/records";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { RecipientField } from "./RecipientField";

/** Each `contacts` call, answered when the test says so. */
type Ask = { query: string; answer: (found: Contact[]) => void; fail: () => void };
let asks: Ask[] = [];
let lists: Addr[][] = [];

beforeEach(() => {
  asks = [];
  lists = [];
  fakeCore(bridge, {
    contacts: (args: Record<string, unknown>) =>
      new Promise((answer, fail) => asks.push({ query: String(args.query), answer, fail: () => fail({ code: "io", message: "x" }) })),
  });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Field({ initial = [] }: { initial?: Addr[] }) {
  const [value, setValue] = useState(initial);
  return (
    <RecipientField
      label="To"
      accountId={1}
      value={value}
      onChange={(list) => {
        lists.push(list);
        setValue(list);
      }}
    />
  );
}

function draw(initial: Addr[] = []) {
  render(<Field initial={initial} />);
  return screen.getByRole("textbox", { name: "To" }) as HTMLInputElement;
}

async function wait(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function type(input: HTMLInputElement, text: string) {
  fireEvent.input(input, { target: { value: text } });
}

async function key(input: HTMLInputElement, name: string) {
  const passed = fireEvent.keyDown(input, { key: name });
  await wait(0);
  return passed;
}

const chips = () => [...document.querySelectorAll(".chip")].map((c) => ({ label: c.querySelector(".chip-label")!.textContent, bad: c.classList.contains("chip-bad") }));
const options = () =>
  screen.queryAllByRole("option").map((o) => [o.querySelector(".recipient-suggestion-text")!.textContent, o.getAttribute("aria-selected")]);

async function suggested(input: HTMLInputElement, text: string, found: Contact[]) {
  type(input, text);
  await wait(120);
  await act(async () => asks.at(-1)!.answer(found));
}

const ann = { name: "Ann Lee", address: "ann@x.io" };
const anna = { name: "", address: "anna@x.io" };
const annie = { name: "Annie", address: "annie@x.io" };

describe("RecipientField suggestions", () => {
  it("asks nothing for one character and once, 120 ms after the last key, for two", async () => {
    const input = draw();
    type(input, "a");
    await wait(500);
    expect(asks).toHaveLength(0);
    type(input, "an");
    await wait(119);
    expect(asks).toHaveLength(0);
    await wait(1);
    expect(asks.map((a) => a.query)).toEqual(["an"]);
    expect(bridge.invoked.at(-1)!.args).toEqual({ cmd: "contacts", args: { account_id: 1, query: "an" } });
  });

  it("ignores an answer for older text and a failed call", async () => {
    const input = draw();
    await suggested(input, "an", [ann]);
    type(input, "ann");
    await wait(120);
    type(input, "anni");
    await wait(120);
    await act(async () => asks[1]!.answer([anna]));
    expect(options().map((o) => o[0])).toEqual(["Ann Leeann@x.io"]);
    await act(async () => asks[2]!.fail());
    expect(options().map((o) => o[0])).toEqual(["Ann Leeann@x.io"]);
  });

  it("drops addresses already in the field, returns the highlight to the first and wraps Up and Down", async () => {
    const input = draw([{ name: "", address: "ANN@x.io" }]);
    await suggested(input, "an", [ann, anna, annie]);
    expect(options()).toEqual([["anna@x.io", "true"], ["Annieannie@x.io", "false"]]);
    await key(input, "ArrowUp");
    expect(options().map((o) => o[1])).toEqual(["false", "true"]);
    await key(input, "ArrowDown");
    await key(input, "ArrowDown");
    expect(options().map((o) => o[1])).toEqual(["false", "true"]);
    await suggested(input, "ann", [anna, annie]);
    expect(options().map((o) => o[1])).toEqual(["true", "false"]);
  });

  it("Tab adds the highlighted suggestion; a comma commits the typed text instead", async () => {
    const input = draw();
    await suggested(input, "an", [ann, annie]);
    await key(input, "ArrowDown");
    expect(await key(input, "Tab")).toBe(false);
    expect(lists.at(-1)).toEqual([annie]);
    expect(input.value).toBe("");
    expect(options()).toEqual([]);

    await suggested(input, "bo@x.io", [{ name: "Bob", address: "bob@x.io" }]);
    expect(await key(input, ",")).toBe(false);
    expect(lists.at(-1)).toEqual([annie, { name: "", address: "bo@x.io" }]);
  });

  it("a press on a suggestion adds it and keeps the focus in the input", async () => {
    const input = draw();
    input.focus();
    await suggested(input, "an", [ann]);
    expect(fireEvent.mouseDown(screen.getByRole("option"))).toBe(false);
    expect(lists.at(-1)).toEqual([ann]);
    expect(document.activeElement).toBe(input);
  });

  it("Escape closes only the suggestions", async () => {
    const input = draw();
    await suggested(input, "an", [ann]);
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    await key(input, "Escape");
    window.removeEventListener("keydown", outside);
    expect(outside).not.toHaveBeenCalled();
    expect(options()).toEqual([]);
    expect(input.value).toBe("an");
    // With nothing open, Escape is the window's again.
    expect(await key(input, "Escape")).toBe(true);
  });
});

describe("RecipientField typed and pasted text", () => {
  function paste(input: HTMLInputElement, text: string) {
    const event = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "clipboardData", { value: { getData: () => text } });
    input.dispatchEvent(event);
    return event;
  }

  it("takes over a paste of two addresses joined by a semicolon; a plain word is typing", async () => {
    const input = draw();
    const list = paste(input, "a@x.io; B <b@x.io>");
    await wait(0);
    expect(list.defaultPrevented).toBe(true);
    expect(lists.at(-1)).toEqual([{ name: "", address: "a@x.io" }, { name: "B", address: "b@x.io" }]);
    expect(paste(input, "word").defaultPrevented).toBe(false);
  });

  it.each([
    ["a quoted name with a comma is one chip", '"Doe, Jane" <jane@example.com>', [{ label: "Doe, Jane", bad: false }]],
    ["unpaired quotes split at every comma", '"Doe, Jane <jane@example.com>', [{ label: "Doe", bad: true }, { label: "Jane", bad: false }]],
    ["a name with an address lacking a domain is marked bad", "Jane <jane>", [{ label: "Jane", bad: true }]],
    ["two addresses on one line", "a@x.io, b@x.io", [{ label: "a@x.io", bad: false }, { label: "b@x.io", bad: false }]],
  ])("Enter: %s", async (_, text, shown) => {
    const input = draw();
    type(input, text);
    expect(await key(input, "Enter")).toBe(false);
    expect(chips()).toEqual(shown);
    expect(input.value).toBe("");
  });

  it("types a comma inside a quoted name instead of committing", async () => {
    const input = draw();
    type(input, '"Doe');
    input.setSelectionRange(4, 4);
    expect(await key(input, ",")).toBe(true);
    expect(lists).toEqual([]);
    type(input, '"Doe, Jane" <jane@example.com>');
    expect(await key(input, ",")).toBe(false);
    expect(chips()).toEqual([{ label: "Doe, Jane", bad: false }]);
  });

  it("adds nothing for an address that differs from a chip only in case", async () => {
    const input = draw([{ name: "", address: "jane@example.com" }]);
    type(input, "JANE@Example.com");
    await key(input, "Enter");
    expect(lists).toEqual([]);
    expect(chips()).toHaveLength(1);
    expect(input.value).toBe("");
  });

  it("Backspace with nothing typed removes the last chip; with text it is typing", async () => {
    const input = draw([ann, anna]);
    type(input, "x");
    await key(input, "Backspace");
    expect(lists).toEqual([]);
    type(input, "");
    await key(input, "Backspace");
    expect(lists.at(-1)).toEqual([ann]);
  });

  it("commits the typed text 150 ms after leaving the input", async () => {
    const input = draw();
    input.focus();
    type(input, "late@x.io");
    act(() => input.blur());
    await wait(149);
    expect(lists).toEqual([]);
    await wait(1);
    expect(lists.at(-1)).toEqual([{ name: "", address: "late@x.io" }]);
  });

  it("removes a chip by its button, named with the address", async () => {
    draw([ann, anna]);
    fireEvent.click(screen.getByRole("button", { name: "Remove ann@x.io" }));
    expect(lists.at(-1)).toEqual([anna]);
    expect(document.querySelector(".chip")!.getAttribute("data-tip")).toBe("anna@x.io");
  });
});
