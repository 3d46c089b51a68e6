// When the panel asks the core again: at start (a panel that starts hidden, as it does beside the
// main window, waits as for a hidden mail event, so its lists never compete with the main window's
// first page; showing it gives it the focus and so its lists at once), on gaining focus, every ten seconds while it has
// focus, at once for sign-in and lock changes (even hidden, so it never shows stale mail after an
// unlock), and for new or changed mail at once when focused, else once a little later however many
// events arrive while it is hidden.
export const FOCUSED_EVERY_MS = 10_000;
export const HIDDEN_DELAY_MS = 6_000;

export type RefreshReason = "start" | "focus" | "tick" | "sign-in" | "lock" | "mail";

export class RefreshSchedule {
  private focused = false;
  private ticker: ReturnType<typeof setInterval> | null = null;
  private pending: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly refresh: (why: RefreshReason) => void) {}

  get hasFocus(): boolean {
    return this.focused;
  }

  start(focused: boolean, hidden = false): void {
    this.focused = focused;
    if (hidden && !focused) {
      this.pending = setTimeout(() => {
        this.pending = null;
        this.refresh("start");
      }, HIDDEN_DELAY_MS);
      return;
    }
    this.refresh("start");
    if (focused) this.startTicker();
  }

  focusChanged(focused: boolean): void {
    if (focused === this.focused) return;
    this.focused = focused;
    if (focused) {
      // The focus refresh covers anything a hidden event left waiting.
      this.dropPending();
      this.refresh("focus");
      this.startTicker();
    } else {
      this.stopTicker();
    }
  }

  signInChanged(): void {
    this.refresh("sign-in");
  }

  lockChanged(): void {
    this.refresh("lock");
  }

  /** "unread-changed" and "new-mail". */
  mailChanged(): void {
    if (this.focused) {
      this.refresh("mail");
      return;
    }
    if (this.pending) return;
    this.pending = setTimeout(() => {
      this.pending = null;
      this.refresh("mail");
    }, HIDDEN_DELAY_MS);
  }

  stop(): void {
    this.stopTicker();
    this.dropPending();
  }

  private startTicker(): void {
    this.stopTicker();
    this.ticker = setInterval(() => this.refresh("tick"), FOCUSED_EVERY_MS);
  }

  private stopTicker(): void {
    if (this.ticker) clearInterval(this.ticker);
    this.ticker = null;
  }

  private dropPending(): void {
    if (this.pending) clearTimeout(this.pending);
    this.pending = null;
  }
}
