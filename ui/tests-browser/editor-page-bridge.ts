// The editor test page's stand-in for the shell's bridge, installed before the client loads and
// only where no real bridge is (in the app's own window the real one stays). It records every
// engine command and answers `contacts` from the list the test sets.
import type { Bridge } from "../src/lib/bridge";

type Contact = { name: string; address: string };

declare global {
  interface Window {
    /** Engine commands sent, in order: {cmd, args}. */
    engineCalls: { cmd: string; args: Record<string, unknown> }[];
    /** What `contacts` answers for any query. */
    contactsAnswer: Contact[];
  }
}

window.engineCalls = [];
window.contactsAnswer = [];

if (!window.__VELMIO__) {
  const fake: Bridge = {
    label: "main",
    async invoke(cmd, args) {
      if (cmd !== "call") return null;
      const call = args as { cmd: string; args: Record<string, unknown> };
      window.engineCalls.push(call);
      if (call.cmd === "contacts") return structuredClone(window.contactsAnswer);
      throw { code: "invalid", message: `Unknown command: ${call.cmd}` };
    },
    listen: () => () => undefined,
    emitTo: async () => undefined,
    schemeUrl: (address) => address,
  };
  window.__VELMIO__ = fake;
}
