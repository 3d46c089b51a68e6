// Long work on a message (sanitising, the card's facts) is written as a generator that yields at
// safe points; it runs either at once or in slices between which the page handles input and paints.

/** A piece of work that yields between its steps and finally gives its result. */
export type Steps<T> = Generator<void, T, void>;

/** Items handled between two chances to yield. */
const ITEMS_PER_STEP = 256;

/** Calls fn on each item, yielding every so often. */
export function* eachOf<E>(items: Iterable<E>, fn: (item: E) => void): Generator<void, void, void> {
  let n = 0;
  for (const item of items) {
    fn(item);
    if (++n % ITEMS_PER_STEP === 0) yield;
  }
}

/** Runs the work to its end without yielding. */
export function runNow<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// A slice of this length leaves room in a 60 Hz frame for the page's own input handling and paint.
const SLICE_MS = 10;

/** The next task of the event loop: after pending input and paint, without timer clamping. */
function nextTask(fn: () => void): void {
  if (typeof MessageChannel !== "function") {
    setTimeout(fn, 0);
    return;
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    channel.port2.close();
    fn();
  };
  channel.port2.postMessage(null);
}

/** The error a cancelled run rejects with. */
export class Cancelled extends Error {
  constructor() {
    super("cancelled");
    this.name = "Cancelled";
  }
}

/**
 * Runs the work in slices of about 10 ms, each in its own task. When the signal aborts (the
 * user moved on), the work stops at its next yield and the promise rejects with Cancelled.
 */
export function runInSlices<T>(steps: Steps<T>, signal?: AbortSignal, now: () => number = () => performance.now()): Promise<T> {
  return new Promise((resolve, reject) => {
    const slice = () => {
      if (signal?.aborted) {
        steps.return(undefined as T);
        reject(new Cancelled());
        return;
      }
      const end = now() + SLICE_MS;
      try {
        for (;;) {
          const step = steps.next();
          if (step.done) {
            resolve(step.value);
            return;
          }
          if (now() >= end) break;
        }
      } catch (failure) {
        reject(failure);
        return;
      }
      nextTask(slice);
    };
    nextTask(slice);
  });
}
