// `callCore`: the one function that sends an engine command, over the shell's `call` in the app
// or as a POST to "/api/call" in a browser.
import { bridge, navigation } from "./bridge";
import { CommandError, toCommandError } from "./errors";
import type { CommandName } from "../generated/commands";
import type { Answer, Args } from "../generated/records";

export type { Answer, Args };

/** The arguments of `K`: optional when the record has no required field. */
export type ArgsParam<K extends CommandName> = {} extends Args<K> ? [args?: Args<K>] : [args: Args<K>];

/** Sends command `K` with its argument record; answers what the core says `K` answers. */
export function callCore<K extends CommandName>(cmd: K, ...[args]: ArgsParam<K>): Promise<Answer<K>> {
  return send(cmd, args ?? {}) as Promise<Answer<K>>;
}

/** The commands let through while the others wait, and the wait they share. */
let held: { pass: ReadonlySet<string>; released: Promise<void> } | null = null;

/**
 * Holds back every command not named in `pass` until the answered release is called (a second
 * call does nothing); the held ones then go in the order they were asked for. The main window's
 * start uses it so that its first list is the only thing the core reads from a cold store: sent
 * alongside the folder lists, counts and health, it would wait for their reads to finish.
 */
export function holdCommandsBut(pass: readonly CommandName[]): () => void {
  let release!: () => void;
  const hold = { pass: new Set<string>(pass), released: new Promise<void>((resolve) => (release = resolve)) };
  held = hold;
  return () => {
    if (held === hold) held = null;
    release();
  };
}

/** Who waits for the next answer of which commands. */
const awaited = new Set<{ cmds: ReadonlySet<string>; done: () => void }>();

/** Settles at the next answer of any of these commands (or its failure), from now on. */
export function nextAnswerOf(cmds: readonly CommandName[]): Promise<void> {
  return new Promise((done) => awaited.add({ cmds: new Set<string>(cmds), done }));
}

/** How long an answer asked for early waits for the `send` that takes it. */
export const EARLY_FOR_MS = 5000;

/** Answers asked for before anyone asked (askEarly), by command and arguments, each taken once. */
const early = new Map<string, { answer: Promise<unknown>; at: number }>();
let askingEarly = false;

/**
 * Runs `ask` (one call of a method of `api`, or of a function that calls one) so that its command
 * goes to the core now, and the first `send` of the same command with the same arguments within
 * EARLY_FOR_MS takes that answer instead of asking again. The main window's start asks its first
 * questions this way as its script starts, rather than one level of the page after another, each
 * waiting for the answer above it.
 */
export function askEarly(ask: () => Promise<unknown>): void {
  askingEarly = true;
  try {
    void ask().catch(() => {});
  } finally {
    askingEarly = false;
  }
}

/** Sends a command whose argument record is shaped at run time (the methods table). */
export async function send(cmd: CommandName, args: object): Promise<unknown> {
  const key = `${cmd} ${JSON.stringify(args)}`;
  // (Before any await: askEarly's flag holds only while its method runs.)
  if (askingEarly) {
    const answer = ask(cmd, args);
    early.set(key, { answer, at: Date.now() });
    return answer;
  }
  const asked = early.get(key);
  if (asked) early.delete(key);
  const taken = asked && Date.now() - asked.at <= EARLY_FOR_MS ? asked.answer : null;
  const hold = held;
  if (!taken && hold && !hold.pass.has(cmd)) await hold.released;
  try {
    return await (taken ?? ask(cmd, args));
  } catch (failure) {
    throw toCommandError(failure);
  } finally {
    for (const a of [...awaited]) {
      if (!a.cmds.has(cmd)) continue;
      awaited.delete(a);
      a.done();
    }
  }
}

function ask(cmd: CommandName, args: object): Promise<unknown> {
  return bridge ? bridge.invoke("call", { cmd, args }) : overHttp(cmd, args);
}

async function overHttp(cmd: string, args: object): Promise<unknown> {
  const response = await fetch("/api/call", {
    method: "POST",
    headers: { "content-type": "application/json", "x-tobri": "1" },
    body: JSON.stringify({ cmd, args }),
  });
  if (response.status === 401) {
    navigation.go("/sign-in");
    throw new CommandError("signed_out", "Sign in to keep going.");
  }
  const body: unknown = await response.json();
  if (response.status < 200 || response.status > 299) throw body;
  return body;
}
