// Run before every unit test file. Preact runs a component's effects after the next frame, or
// after a 35 ms timer when no frame comes; that timer calls cancelAnimationFrame. A file whose
// last test leaves such a flush pending would see the timer fire after jsdom is gone, where
// cancelAnimationFrame no longer exists, and the run would fail on an error no test caused.
// Waiting past the timer at the end of each file lets those flushes run while jsdom still stands.
import { configure } from "@testing-library/preact";
import { afterAll } from "vitest";

const PREACT_AFTER_PAINT_MS = 35;

afterAll(async () => {
  await new Promise((resolve) => setTimeout(resolve, PREACT_AFTER_PAINT_MS * 2));
});

// findBy and waitFor give up after 1 s by default, which a loaded machine overruns on screens that
// draw at once alone; they still end at the first moment their check holds.
configure({ asyncUtilTimeout: 5_000 });
