// Test-only: the command client built on its own and loaded into the real page by the end-to-end
// tests, so they can drive the client over the page's real transport (the shell's bridge as the
// fixture emulates it, or "/api/call"). Never part of the built page.
import { currentLanguage, loadLanguage } from "../src/i18n";
import * as client from "../src/lib";

declare global {
  interface Window {
    velmioProbe?: typeof client;
  }
}

// The probe's client is a copy of its own, with its own texts module: like the page, it has the
// chosen language's texts before it answers.
await loadLanguage(currentLanguage());
window.velmioProbe = client;
