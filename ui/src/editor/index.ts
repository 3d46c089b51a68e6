// The message body editor: the toolkit's features, the toolbar, inline pictures and the live typer.
export { RichTextEditor, SignatureEditor, PICTURE_LIMIT, type Handle, type RichTextEditorProps } from "./RichTextEditor";
export { EditorToolbar, TextColours, TextSizes } from "./EditorToolbar";
export { LiveTyper } from "./LiveTyper";
export { hasRichMarks, textToHtml } from "./text";
export { readFileAsDataUrl } from "./files";
