// The body as plain text, the form the message's text part carries: one line per block, and the
// list items with the marks a reader of plain text expects ("- " and "1. "), nested lists
// indented under their item.
import { type Editor, getText, getTextSerializersFromSchema, type TextSerializer } from "@tiptap/core";
import type { Node } from "@tiptap/pm/model";

const LISTS = new Set(["bulletList", "orderedList"]);

/** The lines of one list, each item led by its mark; the lines an item wraps onto line up under its text. */
function listLines(list: Node, serializers: Record<string, TextSerializer>, indent: string): string[] {
  const lines: string[] = [];
  const first = Number(list.attrs["start"] ?? 1);
  list.forEach((item, _offset, index) => {
    const mark = list.type.name === "orderedList" ? `${first + index}. ` : "- ";
    const hang = indent + " ".repeat(mark.length);
    let led = false;
    item.forEach((block) => {
      if (LISTS.has(block.type.name)) {
        lines.push(...listLines(block, serializers, hang));
        return;
      }
      for (const line of getText(block, { blockSeparator: "\n", textSerializers: serializers }).split("\n")) {
        lines.push((led ? hang : indent + mark) + line);
        led = true;
      }
    });
    if (!led) lines.push(indent + mark.trimEnd());
  });
  return lines;
}

/** The editor's document as the plain text sent beside its HTML. */
export function plainText(editor: Editor): string {
  const serializers = getTextSerializersFromSchema(editor.schema);
  const list: TextSerializer = ({ node }) => listLines(node, serializers, "").join("\n");
  return editor.getText({ blockSeparator: "\n", textSerializers: { bulletList: list, orderedList: list } });
}
