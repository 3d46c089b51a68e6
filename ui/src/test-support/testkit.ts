// Test helpers: a stand-in for the shell's bridge, a stand-in for "/api/call", and a fresh load of
// the client in either mode (the mode is fixed when the modules load, so each test loads anew).
import { vi } from "vitest";
import type { Bridge } from "../lib/bridge";
import { TABLE_LANGS } from "../i18n/languages";

export interface FakeBridge extends Bridge {
  /** Every invoke, in order. */
  invoked: { cmd: string; args: Record<string, unknown> | undefined }[];
  /** Every emitTo, in order. */
  emitted: { label: string; event: string; payload: unknown }[];
  /** Answers invokes; by default `call` resolves {} and other commands null. */
  answer: (cmd: string, args: Record<string, unknown> | undefined) => unknown;
  /** Delivers an event to this window's listeners. */
  fire(event: string, payload: unknown): void;
  /** Delivers an event as the shell does where it waits: answers what each listener answered. */
  ask(event: string, payload: unknown): unknown[];
  listenerCount(event: string): number;
}

export function fakeBridge(label = "main"): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => unknown>>();
  const b: FakeBridge = {
    label,
    invoked: [],
    emitted: [],
    answer: (cmd) => (cmd === "call" ? {} : null),
    invoke(cmd, args) {
      b.invoked.push({ cmd, args });
      try {
        return Promise.resolve(b.answer(cmd, args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, cb) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(cb);
      return () => set.delete(cb);
    },
    emitTo(to, event, payload) {
      b.emitted.push({ label: to, event, payload });
      return Promise.resolve();
    },
    schemeUrl: (address) => "zibboimage://localhost/" + encodeURIComponent(address),
    fire(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    ask(event, payload) {
      return [...(listeners.get(event) ?? [])].map((cb) => cb(payload));
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  return b;
}

/** A stand-in for fetch: records the bodies of "/api/call" and answers with `respond`. */
export function fakeHttp(respond: (body: { cmd: string; args: unknown }) => Response = () => Response.json({})) {
  const sent: { cmd: string; args: unknown }[] = [];
  const requests: { url: string; init: RequestInit | undefined }[] = [];
  const fetchFn = vi.fn(async (url: string, init?: RequestInit) => {
    requests.push({ url, init });
    const body = JSON.parse(String(init?.body)) as { cmd: string; args: unknown };
    sent.push(body);
    return respond(body);
  });
  vi.stubGlobal("fetch", fetchFn);
  return { sent, requests };
}

/** A fake bridge put on the window, as the shell does before the client loads. */
export function installFakeBridge(label = "main"): FakeBridge {
  const b = fakeBridge(label);
  window.__VELMIO__ = b;
  return b;
}

/** Loads the client afresh, in the app with `bridge` or in a browser with null. */
export async function loadClient(bridge: Bridge | null) {
  vi.resetModules();
  if (bridge) window.__VELMIO__ = bridge;
  else delete window.__VELMIO__;
  const lib = await import("../lib/index");
  const i18n = await import("../i18n");
  // A fresh copy of the texts module starts with no tables, as a page does before its first screen.
  await Promise.all(TABLE_LANGS.map((lang) => i18n.loadLanguage(lang)));
  const { navigation } = await import("../lib/bridge");
  const pending = await import("../lib/pending");
  return { lib, i18n, navigation, pending };
}

/**
 * Makes the bridge answer engine calls by command name from `answers()` (read at each call): a
 * value, a function of the call's arguments, or an Error, which fails the call with `code` and the
 * error's message. A command without an answer, or whose answer is undefined, gets {}.
 */
export function answerByCommand(b: FakeBridge, answers: () => Record<string, unknown>, code = "failed"): void {
  b.answer = (cmd, args) => {
    if (cmd !== "call") return null;
    const { cmd: name, args: a } = args as { cmd: string; args: Record<string, unknown> };
    let answer = answers()[name];
    if (typeof answer === "function") answer = (answer as (a: Record<string, unknown>) => unknown)(a);
    if (answer instanceof Error) throw { code, message: answer.message };
    return answer === undefined ? {} : answer;
  };
}

/** What the client sent over the bridge's `call`. */
export function calls(b: FakeBridge) {
  return b.invoked.filter((i) => i.cmd === "call").map((i) => i.args as { cmd: string; args: unknown });
}
