// Test-only: jsdom lays nothing out, but the editing toolkit measures the cursor to scroll it into
// view. Empty boxes let those measurements come back as zeros instead of throwing.
export function stubLayout(): void {
  const empty = () => new DOMRect(0, 0, 0, 0);
  const none = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect ??= empty;
  Range.prototype.getClientRects ??= none;
  Element.prototype.getClientRects ??= none;
  document.elementFromPoint ??= () => null;
}
