import type { Editor } from "@tiptap/core";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { render as renderNow } from "preact";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { stubLayout } from "../test-support/layout";
import { type Handle, PICTURE_LIMIT, RichTextEditor, SignatureEditor } from "./RichTextEditor";
import type { LiveTyper } from "./LiveTyper";

beforeAll(stubLayout);
afterEach(() => {
  vi.useRealTimers();
  cleanup();
});

/** The toolkit's editor behind a drawn body. */
function editorOf(body: HTMLElement): Editor {
  return (body as HTMLElement & { editor: Editor }).editor;
}

async function drawn(ui: preact.JSX.Element, name = "Message") {
  const view = render(ui);
  const body = await screen.findByRole("textbox", { name });
  return { ...view, body, editor: editorOf(body) };
}

/** A paste or drop event carrying files, as the page would deliver it. */
function fileEvent(type: "paste" | "drop", files: File[]): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  const data = { files, types: ["Files"], items: [], getData: () => "" };
  Object.defineProperty(event, type === "paste" ? "clipboardData" : "dataTransfer", { value: data });
  return event;
}

function picture(size: number, name = "photo.png"): File {
  return new File([new Uint8Array(size)], name, { type: "image/png" });
}

describe("RichTextEditor", () => {
  it("draws the body with its role, label and spellcheck once the toolkit's editor exists", async () => {
    const { container, body } = await drawn(<RichTextEditor initial="<p>Hello</p>" spellCheck={false} />);
    expect(body.className).toContain("editor selectable");
    expect(body.getAttribute("spellcheck")).toBe("false");
    expect(body.textContent).toBe("Hello");
    expect(container.querySelector(".editor-busy")).toBeNull();
  });

  it("draws nothing before the editor exists", async () => {
    // Drawn outside act, so the effect that makes the editor has not run yet.
    const container = document.body.appendChild(document.createElement("div"));
    renderNow(<RichTextEditor initial="<p>x</p>" />, container);
    expect(container.innerHTML).toBe("");
    await waitFor(() => expect(container.querySelector(".editor")).not.toBeNull());
    renderNow(null, container);
    container.remove();
  });

  it("takes the focus at its start when asked, once, and leaves a field the user moves to afterwards", async () => {
    // Display frames held back, as a busy web view draws them late.
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const field = document.body.appendChild(document.createElement("input"));
    try {
      const { body, editor } = await drawn(<RichTextEditor initial="<p>Hello</p><p>there</p>" autoFocus />);
      expect(document.activeElement).toBe(body);
      expect(editor.state.selection.from).toBe(1);
      field.focus();
      act(() => frames.splice(0).forEach((cb) => cb(performance.now())));
      expect(document.activeElement).toBe(field);
    } finally {
      vi.restoreAllMocks();
      field.remove();
    }
  });

  it("fills its handles while it stands and empties insert and typer when it goes", async () => {
    const replace: Handle<(html: string) => void> = { current: null };
    const insert: Handle<(text: string) => void> = { current: null };
    const typer: Handle<() => LiveTyper> = { current: null };
    const onChange = vi.fn();
    const { body, unmount } = await drawn(
      <RichTextEditor initial="" onChange={onChange} replace={replace} insert={insert} typer={typer} />,
    );
    act(() => replace.current!("<p>one</p><p>two</p>"));
    expect(onChange).toHaveBeenLastCalledWith("<p>one</p><p>two</p>", "one\ntwo");
    act(() => insert.current!("- **a**\n- b"));
    expect(body.querySelectorAll("li")).toHaveLength(2);
    expect(body.querySelector("strong")?.textContent).toBe("a");
    expect(typer.current!()).toBeTruthy();
    unmount();
    expect(insert.current).toBeNull();
    expect(typer.current).toBeNull();
  });

  it("writes lists into the plain text with their marks, nested ones indented under their item", async () => {
    const replace: Handle<(html: string) => void> = { current: null };
    const onChange = vi.fn();
    await drawn(<RichTextEditor initial="" onChange={onChange} replace={replace} />);
    act(() =>
      replace.current!(
        "<p>Plan:</p><ul><li><p>one</p></li><li><p>two<br>more</p><ul><li><p>deep</p></li></ul></li></ul>" +
          '<ol start="3"><li><p>third</p></li><li><p>fourth</p></li></ol><p>Thanks</p>',
      ),
    );
    expect(onChange.mock.lastCall![1]).toBe("Plan:\n- one\n- two\n  more\n  - deep\n3. third\n4. fourth\nThanks");
  });

  it("shows a busy overlay with the status text", async () => {
    const { container } = await drawn(<RichTextEditor initial="" busy="Writing a reply" />);
    expect(container.querySelector(".editor-box")!.classList.contains("editor-busy")).toBe(true);
    expect(screen.getByRole("status").textContent).toContain("Writing a reply");
  });

  it("refuses a pasted picture one byte over 5 MB and inserts one of exactly 5 MB", async () => {
    const onProblem = vi.fn();
    const { body } = await drawn(<RichTextEditor initial="" onProblem={onProblem} />);
    const tooBig = fileEvent("paste", [picture(PICTURE_LIMIT + 1)]);
    body.dispatchEvent(tooBig);
    expect(tooBig.defaultPrevented).toBe(true);
    expect(onProblem).toHaveBeenCalledWith("Pictures inside a message can be up to 5 MB. Attach larger ones as files.");
    expect(body.querySelector("img")).toBeNull();

    body.dispatchEvent(fileEvent("paste", [picture(PICTURE_LIMIT, "exact.png")]));
    await waitFor(() => expect(body.querySelector("img")).not.toBeNull(), { timeout: 10_000 });
    const img = body.querySelector("img")!;
    expect(img.getAttribute("alt")).toBe("exact.png");
    expect(img.getAttribute("src")!.startsWith("data:image/png;base64,")).toBe(true);
    expect(onProblem).toHaveBeenCalledTimes(1);
  });

  it("chooses one PNG, JPEG, GIF or WebP picture, and the same file twice in a row", async () => {
    const { body, container } = await drawn(<RichTextEditor initial="" />);
    const chooser = container.querySelector<HTMLInputElement>("input[type=file]")!;
    expect(chooser.accept).toBe("image/png,image/jpeg,image/gif,image/webp");
    expect(chooser.multiple).toBe(false);
    const file = picture(10, "dot.png");
    for (let round = 1; round <= 2; round++) {
      Object.defineProperty(chooser, "files", { value: [file], configurable: true });
      fireEvent.change(chooser);
      // Emptied after each choice, so choosing the same file again is a change again.
      expect(chooser.value).toBe("");
      await waitFor(() => expect(body.querySelectorAll("img")).toHaveLength(round));
    }
  });

  it("hands dropped files to the host and inserts nothing; a drop without files is the toolkit's", async () => {
    const onDropFiles = vi.fn();
    const { body, editor } = await drawn(<RichTextEditor initial="<p>text</p>" onDropFiles={onDropFiles} />);
    const files = [picture(10, "a.png"), new File(["x"], "b.pdf", { type: "application/pdf" })];
    const drop = fileEvent("drop", files);
    body.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(onDropFiles).toHaveBeenCalledWith(files);
    expect(editor.getHTML()).toBe("<p>text</p>");
  });

  it("the signature editor has its own words and ignores drops", async () => {
    const { body, editor } = await drawn(<SignatureEditor initial="" />, "Signature text");
    expect(body.querySelector("[data-placeholder]")?.getAttribute("data-placeholder")).toBe("Write your signature");
    const drop = fileEvent("drop", [picture(10)]);
    body.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(editor.isEmpty).toBe(true);
  });
});

describe("link row", () => {
  const linked = '<p>see <a href="https://old.example">the site</a> now</p>';

  async function withCursorInLink() {
    const view = await drawn(<RichTextEditor initial={linked} />);
    // "see " is 4 characters; 6 is inside "the site".
    act(() => void view.editor.chain().focus().setTextSelection(7).run());
    fireEvent.click(screen.getByRole("button", { name: "Link" }));
    const field = screen.getByRole("textbox", { name: "Link address" }) as HTMLInputElement;
    return { ...view, field };
  }

  it("opens with the link at the cursor and changes the whole link", async () => {
    const { field, body } = await withCursorInLink();
    expect(field.value).toBe("https://old.example");
    expect(screen.getByRole("button", { name: "Link" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.input(field, { target: { value: "new.example" } });
    fireEvent.keyDown(field, { key: "Enter" });
    const links = body.querySelectorAll("a");
    expect(links).toHaveLength(1);
    expect(links[0]!.textContent).toBe("the site");
    expect(links[0]!.getAttribute("href")).toBe("https://new.example");
    expect(links[0]!.getAttribute("rel")).toBe("noopener noreferrer");
    expect(screen.queryByRole("textbox", { name: "Link address" })).toBeNull();
  });

  it("reads Add link with text and Remove link without, and an empty field removes the link", async () => {
    const { field, body } = await withCursorInLink();
    expect(screen.getByRole("button", { name: "Add link" })).toBeTruthy();
    fireEvent.input(field, { target: { value: "  " } });
    fireEvent.click(screen.getByRole("button", { name: "Remove link" }));
    expect(body.querySelector("a")).toBeNull();
    expect(body.textContent).toBe("see the site now");
  });

  it("closes on Escape without the key reaching the window", async () => {
    const { field } = await withCursorInLink();
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    fireEvent.keyDown(field, { key: "Escape" });
    window.removeEventListener("keydown", outside);
    expect(outside).not.toHaveBeenCalled();
    expect(screen.queryByRole("textbox", { name: "Link address" })).toBeNull();
  });
});

describe("toolbar", () => {
  it.each([
    ["Bold", "<p><strong>x</strong></p>"],
    ["Bulleted list", "<ul><li><p>x</p></li></ul>"],
    ["Numbered list", "<ol><li><p>x</p></li></ol>"],
    ["Quote", "<blockquote><p>x</p></blockquote>"],
    ["Link", '<p><a href="https://a.example">x</a></p>'],
    ["Align centre", '<p style="text-align: center">x</p>'],
    ["Align right", '<p style="text-align: right">x</p>'],
  ])("%s shows as pressed only where the selection has it", async (label, html) => {
    const { editor } = await drawn(<RichTextEditor initial={html} />);
    const button = () => screen.getByRole("button", { name: label });
    act(() => void editor.commands.setTextSelection(2));
    expect(button().getAttribute("aria-pressed")).toBe("true");
    act(() => void editor.commands.setContent("<p>plain</p>"));
    act(() => void editor.commands.setTextSelection(2));
    expect(button().getAttribute("aria-pressed")).toBe("false");
  });

  it("never shows Align left as pressed", async () => {
    const { editor } = await drawn(<RichTextEditor initial='<p style="text-align: left">x</p>' />);
    act(() => void editor.commands.setTextSelection(1));
    expect(screen.getByRole("button", { name: "Align left" }).hasAttribute("aria-pressed")).toBe(false);
  });

  it("lists its tools in order under the Formatting label", async () => {
    await drawn(<RichTextEditor initial="" />);
    const names = [...screen.getByRole("toolbar", { name: "Formatting" }).querySelectorAll("button")].map((b) => b.getAttribute("aria-label"));
    expect(names).toEqual([
      "Text size", "Bold", "Italic", "Underline", "Strikethrough", "Text colour", "Bulleted list", "Numbered list",
      "Quote", "Align left", "Align centre", "Align right", "Link", "Insert a picture", "Clear formatting",
    ]);
  });

  it("keeps the focus in the body and clears a list back into plain paragraphs", async () => {
    const { editor, body } = await drawn(<RichTextEditor initial="<ul><li><p><em>a</em></p></li><li><p>b</p></li></ul>" />);
    act(() => void editor.chain().focus().selectAll().run());
    const clear = screen.getByRole("button", { name: "Clear formatting" });
    // The press itself does not move the focus; the command leaves it in the body.
    expect(fireEvent.mouseDown(clear)).toBe(false);
    fireEvent.click(clear);
    // The trailing empty paragraph is the toolkit's, always there after a last block.
    expect(editor.getHTML()).toBe("<p>a</p><p>b</p><p></p>");
    await waitFor(() => expect(document.activeElement).toBe(body));
  });

  it("sets sizes and colours from its menus", async () => {
    const { editor } = await drawn(<RichTextEditor initial="<p>word</p>" />);
    act(() => void editor.chain().focus().selectAll().run());
    fireEvent.click(screen.getByRole("button", { name: "Text size" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Huge" }));
    fireEvent.click(screen.getByRole("button", { name: "Text colour" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Colour #c8341f" }));
    const span = editor.view.dom.querySelector("span")!;
    expect([span.style.fontSize, span.style.color, span.textContent]).toEqual(["24px", "rgb(200, 52, 31)", "word"]);
    fireEvent.click(screen.getByRole("button", { name: "Text size" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Normal" }));
    expect(editor.getHTML()).not.toContain("font-size");
  });
});

describe("links made by the toolkit", () => {
  it("keeps a pasted web link and drops the address of a script or data link", async () => {
    const { editor } = await drawn(<RichTextEditor initial="" />);
    act(
      () =>
        void editor.commands.insertContent(
        '<p><a href="javascript:alert(1)">one</a> <a href="data:text/html,x">two</a> <a href="https://ok.example">three</a></p>',
      ),
    );
    const html = editor.getHTML();
    expect(html).not.toMatch(/javascript:|data:/);
    expect(html).toContain('href="https://ok.example"');
    expect(html).toContain("one");
  });
});
