// Test-only: a stand-in core behind the fake shell bridge. Each command answers from `answers`
// (a value, or a function of the arguments that may throw a failure {code, message}); commands
// without an answer fail as the core fails an unknown name.
import type { FakeBridge } from "./testkit";

export type CoreAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export function fakeCore(bridge: FakeBridge, base: Record<string, CoreAnswer> = {}) {
  const answers: Record<string, CoreAnswer> = {
    auth_status: { state: "signed_out" },
    list_accounts: [],
    app_settings: {},
    list_folders: [],
    app_lock_state: { locked: false },
    ...base,
  };
  const shell: Record<string, unknown> = {};
  bridge.invoked.length = 0;
  bridge.emitted.length = 0;
  bridge.answer = (cmd, args) => {
    if (cmd !== "call") {
      if (cmd in shell) {
        const a = shell[cmd];
        return typeof a === "function" ? (a as (x: unknown) => unknown)(args) : a;
      }
      return null;
    }
    const { cmd: name, args: callArgs } = args as { cmd: string; args: Record<string, unknown> };
    if (!(name in answers)) throw { code: "invalid", message: `Unknown command: ${name}` };
    const a = answers[name];
    return typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(callArgs) : structuredClone(a);
  };
  return {
    answers,
    shell,
    /** The engine commands sent, in order. */
    calls: (name?: string) =>
      bridge.invoked
        .filter((i) => i.cmd === "call")
        .map((i) => i.args as { cmd: string; args: Record<string, unknown> })
        .filter((c) => name === undefined || c.cmd === name),
    /** The shell commands sent (not `call`). */
    shellCalls: (name: string) => bridge.invoked.filter((i) => i.cmd === name).map((i) => i.args),
  };
}

/** A promise the test settles by hand: a core answer held back while the test looks at the screen. */
export function held<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
