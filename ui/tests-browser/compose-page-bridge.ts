// The compose test page's stand-in for the engine, used only when the page asks for it before
// loading (window.fakeCore = true): it records every command and answers from window.coreAnswers
// (a value, or {fail: {code, message}}). Elsewhere the real bridge or the real core answers.
import type { Bridge } from "../src/lib/bridge";

type Answer = unknown | { fail: { code: string; message: string } };

declare global {
  interface Window {
    fakeCore?: boolean;
    /** Engine commands sent, in order: {cmd, args}. */
    engineCalls: { cmd: string; args: Record<string, unknown> }[];
    coreAnswers: Record<string, Answer>;
  }
}

window.engineCalls = [];
window.coreAnswers ??= {};

if (window.fakeCore && !window.__VELMIO__) {
  const fake: Bridge = {
    label: "main",
    async invoke(cmd, args) {
      if (cmd !== "call") return null;
      const call = args as { cmd: string; args: Record<string, unknown> };
      window.engineCalls.push(structuredClone(call));
      if (!(call.cmd in window.coreAnswers)) throw { code: "invalid", message: `Unknown command: ${call.cmd}` };
      const answer = window.coreAnswers[call.cmd] as { fail?: { code: string; message: string } } | undefined;
      if (answer && typeof answer === "object" && "fail" in answer && answer.fail) throw answer.fail;
      return structuredClone(answer);
    },
    listen: () => () => undefined,
    emitTo: async () => undefined,
    schemeUrl: (address) => address,
  };
  window.__VELMIO__ = fake;
}
