// Types a streamed reply into the body piece by piece. Pieces arrive in bursts; typing each burst
// out over the next display frames, within a window that shrinks for short bursts, keeps the text
// moving smoothly without ever falling far behind the stream.
import type { Editor } from "@tiptap/core";

/** The longest a burst takes to appear, however many tokens it holds. */
const WINDOW_MS = 1500;
/** The time one token is given, for bursts too short to fill the window. */
const TOKEN_MS = 30;

const LINE_BREAK = /^(?:\r\n|\n|\r)$/;

/** Line breaks, runs of other white space and runs of everything else; none empty. */
export function typerTokens(piece: string): string[] {
  return piece.match(/\r\n|\n|\r|[^\S\r\n]+|\S+/g) ?? [];
}

function nextFrame(): Promise<number> {
  return new Promise((resolve) => requestAnimationFrame(resolve));
}

export class LiveTyper {
  private queue: string[] = [];
  private typed = "";
  private start: number | null = null;
  private lastStep = 0;
  private windowEnd = 0;
  private loop: Promise<void> | null = null;

  constructor(private readonly editor: Editor) {}

  add(piece: string): void {
    if (!piece || this.editor.isDestroyed) return;
    if (this.start === null) {
      this.editor.commands.focus();
      this.start = this.editor.state.selection.from;
    }
    this.typed += piece;
    // One by one: a huge piece's tokens are too many to pass as arguments.
    for (const token of typerTokens(piece)) this.queue.push(token);
    const now = performance.now();
    this.lastStep = now;
    this.windowEnd = now + Math.min(WINDOW_MS, TOKEN_MS * this.queue.length);
    if (!this.loop) this.loop = this.run();
  }

  /**
   * Settles the typed text once typing has caught up: replaced by `replacement` (HTML), removed
   * when it is empty, kept when it is undefined. Text the user has changed meanwhile is theirs
   * and stays as they left it.
   */
  async end(replacement?: string): Promise<void> {
    while (this.loop) await this.loop;
    if (replacement === undefined || this.start === null || this.editor.isDestroyed) return;
    const from = this.start;
    const to = this.editor.state.selection.to;
    if (to < from) return;
    const now = this.editor.state.doc.textBetween(from, to, "\n");
    if (now !== this.typed.replace(/\r\n|\r/g, "\n")) return;
    if (replacement === "") this.editor.chain().deleteRange({ from, to }).run();
    else this.editor.chain().insertContentAt({ from, to }, replacement).run();
  }

  private async run(): Promise<void> {
    while (this.queue.length > 0) {
      await nextFrame();
      if (this.editor.isDestroyed) {
        this.queue = [];
        break;
      }
      const now = performance.now();
      const count =
        now >= this.windowEnd
          ? this.queue.length
          : Math.ceil((this.queue.length * (now - this.lastStep)) / (this.windowEnd - this.lastStep));
      this.lastStep = now;
      if (count <= 0) continue;
      const taken = this.queue.splice(0, count);
      const chain = this.editor.chain();
      // The words between two line breaks go in as one insertion: each insertion copies the
      // paragraph, so one per token made a long burst freeze the page.
      let run = "";
      const flush = () => {
        if (run === "") return;
        const text = run;
        run = "";
        chain.command(({ tr }) => {
          tr.insertText(text);
          return true;
        });
      };
      for (const token of taken) {
        if (LINE_BREAK.test(token)) {
          flush();
          chain.splitBlock();
        } else run += token;
      }
      flush();
      chain.run();
    }
    this.loop = null;
  }
}
