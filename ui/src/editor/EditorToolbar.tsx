import type { Editor } from "@tiptap/core";
import type { JSX } from "preact";
import { useEffect, useReducer, useRef, useState } from "preact/hooks";
import {
  ALargeSmall,
  Baseline,
  Bold,
  ImagePlus,
  Italic,
  Link,
  List,
  ListOrdered,
  RemoveFormatting,
  Strikethrough,
  TextAlignCenter,
  TextAlignEnd,
  TextAlignStart,
  TextQuote,
  Underline,
} from "lucide-preact";
import { DropdownMenu, Icon, IconButton, MenuItem, type TriggerProps } from "../components";
import { translate } from "../i18n";
import { linkAddressFor } from "./links";

/** The text sizes of the size menu; their labels stand as they are in every language. */
export const TextSizes: readonly { label: string; size: string | null }[] = [
  { label: "Small", size: "12px" },
  { label: "Normal", size: null },
  { label: "Large", size: "18px" },
  { label: "Huge", size: "24px" },
];

export const TextColours: readonly string[] = [
  "#17171a",
  "#6b6b74",
  "#c8341f",
  "#d9730d",
  "#b58a00",
  "#1a8a56",
  "#0f8a9d",
  "#2f5bea",
  "#6741d9",
  "#b5338a",
  "#7a4a21",
  "#ffffff",
];

/** The picture types a body shows inline everywhere it is read. */
export const PICTURE_TYPES = "image/png,image/jpeg,image/gif,image/webp";

// A press on a tool would move the focus out of the body and lose the selection it acts on.
const keepFocus = (event: MouseEvent) => event.preventDefault();

/** Draws again after every transaction, so the pressed states follow the selection. */
function useEditorState(editor: Editor): void {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    editor.on("transaction", redraw);
    return () => {
      editor.off("transaction", redraw);
    };
  }, [editor]);
}

function MenuTrigger({ props, icon, label }: { props: TriggerProps; icon: typeof Bold; label: string }) {
  return (
    <button
      type="button"
      {...props}
      class="icon-btn icon-btn-sm"
      aria-label={label}
      data-tip={label}
      onMouseDown={keepFocus}
    >
      <Icon icon={icon} size="s" />
    </button>
  );
}

function Tool({
  editor,
  icon,
  label,
  shortcut,
  pressed,
  run,
}: {
  editor: Editor;
  icon: typeof Bold;
  label: string;
  shortcut?: string;
  pressed?: boolean;
  run: (chain: ReturnType<Editor["chain"]>) => ReturnType<Editor["chain"]>;
}) {
  return (
    <IconButton
      small
      icon={icon}
      label={label}
      shortcut={shortcut}
      pressed={pressed}
      onMouseDown={keepFocus}
      action={() => run(editor.chain().focus()).run()}
    />
  );
}

const Sep = () => <span class="editor-toolbar-sep" aria-hidden="true" />;

/**
 * The row for a link's address above the toolbar. It opens with the address of the link at the
 * cursor; applying sets it on the whole link (blank removes it).
 */
function LinkRow({ editor, close }: { editor: Editor; close: () => void }) {
  const [text, setText] = useState(() => String(editor.getAttributes("link").href ?? ""));
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const apply = () => {
    const href = linkAddressFor(text);
    const chain = editor.chain().focus().extendMarkRange("link");
    if (href === null) chain.unsetLink().run();
    else chain.setLink({ href }).run();
    setText("");
    close();
  };
  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      apply();
    } else if (event.key === "Escape") {
      // The row is the innermost thing open: Escape is for it alone, not the window around it.
      event.preventDefault();
      event.stopPropagation();
      close();
      editor.commands.focus();
    }
  };
  const label = translate("Link address");
  return (
    <div class="editor-link-row">
      <input
        ref={input}
        class="input editor-link-input"
        type="text"
        aria-label={label}
        placeholder="https://example.com"
        value={text}
        spellcheck={false}
        onInput={(event) => setText(event.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
      <button type="button" class="btn btn-sm btn-secondary" onClick={apply}>
        {text.trim() ? translate("Add link") : translate("Remove link")}
      </button>
    </div>
  );
}

export function EditorToolbar({ editor, onPicture }: { editor: Editor; onPicture: (file: File) => void }) {
  useEditorState(editor);
  const [linkOpen, setLinkOpen] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const active = (name: string | Record<string, unknown>, attrs?: Record<string, unknown>) =>
    typeof name === "string" ? editor.isActive(name, attrs) : editor.isActive(name);
  return (
    <>
      {linkOpen && <LinkRow editor={editor} close={() => setLinkOpen(false)} />}
      <div class="editor-toolbar" role="toolbar" aria-label={translate("Formatting")}>
        <DropdownMenu label={translate("Text size")} trigger={(props) => <MenuTrigger props={props} icon={ALargeSmall} label={translate("Text size")} />}>
          {(close) =>
            TextSizes.map(({ label, size }) => (
              <MenuItem
                key={label}
                label={label}
                action={() => {
                  close();
                  const chain = editor.chain().focus();
                  (size ? chain.setFontSize(size) : chain.unsetFontSize()).run();
                }}
              />
            ))
          }
        </DropdownMenu>
        <Sep />
        <Tool editor={editor} icon={Bold} label={translate("Bold")} shortcut="mod+b" pressed={active("bold")} run={(c) => c.toggleBold()} />
        <Tool editor={editor} icon={Italic} label={translate("Italic")} shortcut="mod+i" pressed={active("italic")} run={(c) => c.toggleItalic()} />
        <Tool editor={editor} icon={Underline} label={translate("Underline")} shortcut="mod+u" pressed={active("underline")} run={(c) => c.toggleUnderline()} />
        <Tool editor={editor} icon={Strikethrough} label={translate("Strikethrough")} pressed={active("strike")} run={(c) => c.toggleStrike()} />
        <DropdownMenu label={translate("Text colour")} trigger={(props) => <MenuTrigger props={props} icon={Baseline} label={translate("Text colour")} />}>
          {(close) => (
            <div class="editor-swatches">
              {TextColours.map((colour) => (
                <button
                  key={colour}
                  type="button"
                  role="menuitem"
                  class="editor-swatch"
                  style={{ background: colour }}
                  aria-label={translate("Colour {value}", { value: colour })}
                  data-tip={translate("Colour {value}", { value: colour })}
                  onClick={() => {
                    close();
                    editor.chain().focus().setColor(colour).run();
                  }}
                />
              ))}
            </div>
          )}
        </DropdownMenu>
        <Sep />
        <Tool editor={editor} icon={List} label={translate("Bulleted list")} pressed={active("bulletList")} run={(c) => c.toggleBulletList()} />
        <Tool editor={editor} icon={ListOrdered} label={translate("Numbered list")} pressed={active("orderedList")} run={(c) => c.toggleOrderedList()} />
        <Tool editor={editor} icon={TextQuote} label={translate("Quote")} pressed={active("blockquote")} run={(c) => c.toggleBlockquote()} />
        <Sep />
        <Tool editor={editor} icon={TextAlignStart} label={translate("Align left")} run={(c) => c.setTextAlign("left")} />
        <Tool editor={editor} icon={TextAlignCenter} label={translate("Align centre")} pressed={active({ textAlign: "center" })} run={(c) => c.setTextAlign("center")} />
        <Tool editor={editor} icon={TextAlignEnd} label={translate("Align right")} pressed={active({ textAlign: "right" })} run={(c) => c.setTextAlign("right")} />
        <Sep />
        <IconButton
          small
          icon={Link}
          label={translate("Link")}
          pressed={active("link")}
          onMouseDown={keepFocus}
          action={() => setLinkOpen((open) => !open)}
        />
        <IconButton small icon={ImagePlus} label={translate("Insert a picture")} onMouseDown={keepFocus} action={() => picker.current?.click()} />
        <input
          ref={picker}
          type="file"
          accept={PICTURE_TYPES}
          hidden
          data-testid="picture-chooser"
          onChange={(event) => {
            const input = event.currentTarget;
            const file = input.files?.[0];
            // Cleared at once, so choosing the same file again still counts as a change.
            input.value = "";
            if (file) onPicture(file);
          }}
        />
        <Tool editor={editor} icon={RemoveFormatting} label={translate("Clear formatting")} run={(c) => c.unsetAllMarks().clearNodes()} />
      </div>
    </>
  );
}
