// Plain text from AI features and templates, turned into the editor's HTML: lists recognised by
// their leading marks, and the two emphasis marks people write by hand (**bold**, *italic*).

type ListKind = "ul" | "ol" | null;

const BULLET = /^\s*[-*•]\s+(\S.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(\S.*)$/;

// A mark opens when nothing word-like stands before it and text follows, and closes after text
// with nothing word-like behind it, so "2 * 3 * 4" and snake_case*names keep their asterisks.
const BOLD = /(?<![\p{L}\p{N}_*])\*\*(?=\S)(.+?)(?<=\S)\*\*(?![\p{L}\p{N}_*])/gu;
const ITALIC = /(?<![\p{L}\p{N}_*])\*(?=\S)(.+?)(?<=\S)\*(?![\p{L}\p{N}_*])/gu;

function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function paragraph(text: string): string {
  const inline = escapeText(text).replace(BOLD, "<strong>$1</strong>").replace(ITALIC, "<em>$1</em>");
  return `<p>${inline}</p>`;
}

export function textToHtml(text: string): string {
  let open: ListKind = null;
  let html = "";
  for (const line of text.split(/\r\n|\r|\n/)) {
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    const kind: ListKind = bullet ? "ul" : numbered ? "ol" : null;
    if (kind !== open) {
      if (open) html += `</${open}>`;
      if (kind) html += `<${kind}>`;
      open = kind;
    }
    const item = bullet?.[1] ?? numbered?.[1];
    html += item === undefined ? paragraph(line) : `<li>${paragraph(item)}</li>`;
  }
  if (open) html += `</${open}>`;
  return html;
}

/** Whether the text carries formatting that only the rich editor shows (emphasis or list items). */
export function hasRichMarks(text: string): boolean {
  return /<strong>|<em>|<li>/.test(textToHtml(text));
}
