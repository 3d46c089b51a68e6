// Test-only: the command client built on its own and loaded into the real page by the end-to-end
// tests, so they can drive the client over the page's real transport (the shell's bridge as the
// fixture emulates it, or "/api/call"). Never part of the built page.
import * as client from "../src/lib";

declare global {
  interface Window {
    velmioProbe?: typeof client;
  }
}

window.velmioProbe = client;
