import { Editor } from "@tiptap/core";
import { NodeSelection, Selection, TextSelection, type Transaction } from "@tiptap/pm/state";
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Spinner } from "../components";
import { readFileAsDataUrl } from "./files";
import { translate } from "../i18n";
import { EditorToolbar } from "./EditorToolbar";
import { bodyExtensions } from "./extensions";
import { LiveTyper } from "./LiveTyper";
import { plainText } from "./plainText";
import { textToHtml } from "./text";
import "./editor.css";

/** The largest picture a body holds inline; larger ones travel as attachments. */
export const PICTURE_LIMIT = 5_242_880;

/** A slot the editor fills with one of its operations while it stands, and empties when it goes. */
export type Handle<T> = { current: T | null };

export type RichTextEditorProps = {
  initial: string;
  autoFocus?: boolean;
  onChange?: (html: string, text: string) => void;
  onProblem?: (text: string) => void;
  onDropFiles?: (files: File[]) => void;
  belowText?: ComponentChildren;
  aboveToolbar?: ComponentChildren;
  placeholder?: string;
  label?: string;
  spellCheck?: boolean;
  replace?: Handle<(html: string) => void>;
  insert?: Handle<(text: string) => void>;
  typer?: Handle<() => LiveTyper>;
  busy?: string;
  toolbar?: boolean;
};

/**
 * Puts the cursor in the text after a picture just inserted (opening a paragraph when none
 * follows), so typing goes on below it and a second picture does not replace the first.
 */
function cursorAfterPicture(tr: Transaction): boolean {
  const { selection } = tr;
  if (!(selection instanceof NodeSelection)) return true;
  const after = selection.to;
  if (!tr.doc.resolve(after).nodeAfter?.isTextblock) tr.insert(after, tr.doc.type.schema.nodes.paragraph!.create());
  tr.setSelection(TextSelection.create(tr.doc, after + 1));
  return true;
}

function bodyAttributes(label: string, spellCheck: boolean): Record<string, string> {
  return {
    class: "editor selectable",
    role: "textbox",
    "aria-multiline": "true",
    "aria-label": label,
    spellcheck: spellCheck ? "true" : "false",
  };
}

export function RichTextEditor(props: RichTextEditorProps) {
  const { belowText, aboveToolbar, busy, toolbar = true } = props;
  const placeholder = props.placeholder ?? translate("Write your message");
  const label = props.label ?? translate("Message");
  const spellCheck = props.spellCheck ?? true;
  // The latest inputs, read by the toolkit's callbacks, which are installed once.
  const latest = useRef(props);
  latest.current = props;
  const placeholderText = useRef(placeholder);
  placeholderText.current = placeholder;

  const [editor, setEditor] = useState<Editor | null>(null);
  const body = useRef<HTMLDivElement>(null);

  const insertPicture = async (ed: Editor, file: File) => {
    if (file.size > PICTURE_LIMIT) {
      latest.current.onProblem?.(translate("Pictures inside a message can be up to 5 MB. Attach larger ones as files."));
      return;
    }
    let src: string;
    try {
      src = await readFileAsDataUrl(file);
    } catch (err) {
      latest.current.onProblem?.((err as Error).message);
      return;
    }
    if (ed.isDestroyed) return;
    ed.chain().focus().setImage({ src, alt: file.name }).command(({ tr }) => cursorAfterPicture(tr)).run();
  };

  useEffect(() => {
    const ed: Editor = new Editor({
      element: null,
      injectCSS: false,
      content: latest.current.initial,
      extensions: bodyExtensions(() => placeholderText.current),
      editorProps: {
        attributes: bodyAttributes(label, spellCheck),
        // Read before the toolkit's own handling, which would position a drop by layout first.
        handleDOMEvents: {
          // The toolkit swallows Escape (it marks every press as handled); the body has no use
          // for it, so it goes on to the window around the body, which closes on it.
          keydown: (_view, event) => event.key === "Escape" && !event.isComposing,
          paste: (_view, event) => {
            const pictures = [...(event.clipboardData?.files ?? [])].filter((f) => f.type.startsWith("image/"));
            if (pictures.length === 0) return false;
            event.preventDefault();
            void (async () => {
              for (const file of pictures) await insertPicture(ed, file);
            })();
            return true;
          },
          drop: (_view, event) => {
            const files = [...(event.dataTransfer?.files ?? [])];
            if (files.length === 0) return false;
            // Dropped files are the host's to attach; the body itself takes none of them.
            event.preventDefault();
            latest.current.onDropFiles?.(files);
            return true;
          },
        },
      },
      onUpdate: ({ editor: e }) => latest.current.onChange?.(e.getHTML(), plainText(e)),
    });
    setEditor(ed);
    return () => {
      setEditor(null);
      ed.destroy();
    };
  }, []);

  // The body is placed into the box once the box is drawn.
  useLayoutEffect(() => {
    if (!editor || !body.current) return;
    editor.mount(body.current);
    if (latest.current.autoFocus) {
      // Focused here and now, not by the toolkit's focus command, which focuses once more on the
      // next display frame: a busy web view draws that frame late, by then the user may be typing
      // in another field of the window (the AI instruction), and the body took the keys from it.
      const { view } = editor;
      view.dispatch(view.state.tr.setSelection(Selection.atStart(view.state.doc)).scrollIntoView());
      view.focus();
    }
  }, [editor]);

  useEffect(() => {
    if (editor) editor.setOptions({ editorProps: { ...editor.options.editorProps, attributes: bodyAttributes(label, spellCheck) } });
  }, [editor, label, spellCheck]);

  useEffect(() => {
    // The placeholder is drawn as a decoration; an empty transaction draws it again.
    if (editor && !editor.isDestroyed) editor.view.dispatch(editor.state.tr);
  }, [editor, placeholder]);

  useEffect(() => {
    if (!editor) return;
    const { replace, insert, typer } = props;
    if (replace) replace.current = (html) => editor.commands.setContent(html, { emitUpdate: true });
    if (insert) insert.current = (text) => editor.chain().focus().insertContent(textToHtml(text)).run();
    if (typer) typer.current = () => new LiveTyper(editor);
    return () => {
      if (replace) replace.current = null;
      if (insert) insert.current = null;
      if (typer) typer.current = null;
    };
  }, [editor, props.replace, props.insert, props.typer]);

  if (!editor) return null;
  return (
    <div class="editor-frame">
      <div class={`editor-box${busy ? " editor-busy" : ""}`}>
        <div ref={body} class="editor-body" />
        {belowText}
        {busy && (
          <div class="editor-busy-overlay" role="status">
            <Spinner size="s" />
            <span>{busy}</span>
            <span class="editor-busy-dots" aria-hidden="true">
              <i />
              <i />
              <i />
            </span>
          </div>
        )}
      </div>
      {aboveToolbar}
      {toolbar && <EditorToolbar editor={editor} onPicture={(file) => void insertPicture(editor, file)} />}
    </div>
  );
}

/** The signature editor of the inbox settings: the same body, its own words, and no file drops. */
export function SignatureEditor(props: Omit<RichTextEditorProps, "placeholder" | "label" | "onDropFiles">) {
  return <RichTextEditor {...props} placeholder={translate("Write your signature")} label={translate("Signature text")} />;
}
