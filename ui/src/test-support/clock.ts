// A fixed wall clock and zone for the tests of time choices: only Date is faked, so the
// testing library's own timers still run.
import { afterEach, beforeEach, vi } from "vitest";

/** Every test of the file starts at `iso` in `zone`; both are put back afterwards. */
export function fixClock(iso: string, zone = "UTC"): void {
  const zoneBefore = process.env.TZ;
  beforeEach(() => {
    process.env.TZ = zone;
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(iso));
  });
  afterEach(() => {
    vi.useRealTimers();
    process.env.TZ = zoneBefore;
  });
}
