import type { Editor } from "@tiptap/core";
import { act, cleanup, render, screen } from "@testing-library/preact";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { stubLayout } from "../test-support/layout";
import { LiveTyper, typerTokens } from "./LiveTyper";
import { type Handle, RichTextEditor } from "./RichTextEditor";

beforeAll(stubLayout);
afterEach(() => {
  vi.useRealTimers();
  cleanup();
});

const FRAME_MS = 16;

async function typerIn(initial: string) {
  const typer: Handle<() => LiveTyper> = { current: null };
  render(<RichTextEditor initial={initial} typer={typer} toolbar={false} />);
  const body = await screen.findByRole("textbox", { name: "Message" });
  const editor = (body as HTMLElement & { editor: Editor }).editor;
  // Frames and the clock under the test's hand from here on.
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "setTimeout", "Date"] });
  return { editor, typer: typer.current!() };
}

/** Runs display frames for `ms` and answers how many words the body shows. */
async function framesFor(ms: number, editor: Editor): Promise<number> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  return editor.getText().split(/\s+/).filter(Boolean).length;
}

describe("LiveTyper", () => {
  it("splits pieces into line breaks, runs of blanks and words", () => {
    expect(typerTokens("Hi  there,\nyou\r\n")).toEqual(["Hi", "  ", "there,", "\n", "you", "\r\n"]);
    expect(typerTokens("")).toEqual([]);
  });

  it("types 100 tokens within 1.5 s, paced over the frames", async () => {
    const { editor, typer } = await typerIn("");
    typer.add("w ".repeat(50));
    expect(await framesFor(FRAME_MS, editor)).toBeLessThan(50);
    expect(await framesFor(700, editor)).toBeLessThan(50);
    expect(await framesFor(1500 - 700, editor)).toBe(50);
  });

  it("types 10 tokens within 0.3 s", async () => {
    const { editor, typer } = await typerIn("");
    typer.add("a b c d e ");
    expect(await framesFor(300, editor)).toBe(5);
  });

  it("types a burst of 300,000 tokens whole, with its line breaks, within the window", async () => {
    const { editor, typer } = await typerIn("");
    typer.add(("word ".repeat(50_000) + "\n").repeat(3));
    await framesFor(1500 + FRAME_MS, editor);
    const paragraphs = editor.getJSON().content ?? [];
    expect(paragraphs.length).toBe(4);
    expect(editor.getText().split(/\s+/).filter(Boolean).length).toBe(150_000);
  });

  it("opens a paragraph at a line break", async () => {
    const { editor, typer } = await typerIn("");
    typer.add("Hello,\nthanks");
    await framesFor(300, editor);
    expect(editor.getHTML()).toBe("<p>Hello,</p><p>thanks</p>");
  });

  it("end with an empty text removes what it typed and nothing else", async () => {
    const { editor, typer } = await typerIn("<p>Before</p>");
    act(() => void editor.commands.setTextSelection(7));
    typer.add(" and more");
    const ended = typer.end("");
    await framesFor(500, editor);
    await ended;
    expect(editor.getHTML()).toBe("<p>Before</p>");
  });

  it("end with HTML replaces the typed text; with nothing keeps it", async () => {
    const first = await typerIn("");
    first.typer.add("**draft**\n- one");
    await framesFor(500, first.editor);
    await first.typer.end("<p><strong>draft</strong></p><ul><li><p>one</p></li></ul>");
    expect(first.editor.getHTML()).toContain("<p><strong>draft</strong></p><ul><li><p>one</p></li></ul>");
    cleanup();
    vi.useRealTimers();

    const second = await typerIn("");
    second.typer.add("kept");
    await framesFor(300, second.editor);
    await second.typer.end();
    expect(second.editor.getHTML()).toBe("<p>kept</p>");
  });

  it("after the user types inside the typed text, end changes nothing", async () => {
    const { editor, typer } = await typerIn("");
    typer.add("Dear Sam");
    await framesFor(300, editor);
    act(() => {
      editor.commands.setTextSelection(5);
      editor.commands.insertContent("est");
    });
    const before = editor.getHTML();
    expect(before).toBe("<p>Dearest Sam</p>");
    await typer.end("<p>Replaced</p>");
    expect(editor.getHTML()).toBe(before);
    await typer.end("");
    expect(editor.getHTML()).toBe(before);
  });

  it("stops typing when the editor goes away", async () => {
    const { editor, typer } = await typerIn("");
    typer.add("w ".repeat(50));
    cleanup();
    expect(editor.isDestroyed).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1600);
    });
    await expect(typer.end("")).resolves.toBeUndefined();
    typer.add("more");
  });
});
